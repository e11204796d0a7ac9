#pragma once
// QueueCredentials: what the transfer queue's own connections log in with, found from
// its queue threads. A connection the panel used comes with its password; otherwise the
// saved connection of that name, its password from the secret store or, where the store
// has none, asked of the user once on the GUI thread and kept in memory for the queue's
// later connections. A question declined is not asked again until the user starts or
// retries transfers. Nothing asked here is written anywhere.

#include "core/remote/connection_info.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace qvl::ui {

class PasswordStore;
class UserPrompts;

class QueueCredentials : public QObject {
    Q_OBJECT
public:
    // Made on the GUI thread. Saved connections are read from `connections_file`; the
    // password question opens over `window` through `prompts` (read at each question).
    QueueCredentials(std::filesystem::path connections_file, std::function<UserPrompts&()> prompts,
                     QPointer<QWidget> window, QObject* parent = nullptr);
    ~QueueCredentials() override;

    // From any thread except the GUI thread: `remembered` when given, else the saved
    // connection named `name` with its password; nothing, with `failure` saying why,
    // when there is no such connection or the user gave no password.
    std::optional<ConnectionInfo> connection_for(const std::optional<ConnectionInfo>& remembered,
                                                 const std::string& name, std::string& failure);

    // The user started or retried transfers: a password declined may be asked again.
    void forget_refusals();

    // From now on nothing is asked, and a thread waiting for an answer gets none: the
    // queue is closing and its threads must end.
    void close();
    const std::atomic<bool>& closed() const { return closed_; }

    // From a queue thread: runs `work` on the GUI thread and waits for it; false, with
    // `work` not run, once close() has been called.
    bool run_on_gui_thread(const std::function<void()>& work);

private:
    // On the GUI thread: the stored password, else the user's; nothing when refused.
    std::optional<std::string> password_on_gui_thread(const ConnectionInfo& saved);

    std::filesystem::path connections_file_;
    std::function<UserPrompts&()> prompts_;
    QPointer<QWidget> window_;
    PasswordStore* passwords_ = nullptr; // a child, on the GUI thread
    std::atomic<bool> closed_{false};

    std::mutex asking_; // one question at a time; later threads find its answer
    std::map<std::string, std::string> known_;
    std::set<std::string> refused_;
};

} // namespace qvl::ui
