#include "ui/remote/queue_credentials.h"

#include "core/config/connection_store.h"
#include "core/remote/remote_protocol.h"
#include "ui/remote/password_store.h"
#include "ui/remote/password_question.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QInputDialog>

#include <chrono>
#include <future>
#include <memory>

namespace qvl::ui {
namespace {

bool logs_in_with_keys_only(const ConnectionInfo& info)
{
    return info.keys_only && protocol_of(info) == RemoteProtocol::sftp;
}

} // namespace

QueueCredentials::QueueCredentials(std::filesystem::path connections_file, std::function<UserPrompts&()> prompts,
                                   QPointer<QWidget> window, QObject* parent)
    : QObject(parent)
    , connections_file_(std::move(connections_file))
    , prompts_(std::move(prompts))
    , window_(std::move(window))
    , passwords_(new PasswordStore(this))
{
}

QueueCredentials::~QueueCredentials()
{
    close();
}

void QueueCredentials::forget_refusals()
{
    std::lock_guard lock(asking_);
    refused_.clear();
}

void QueueCredentials::close()
{
    closed_ = true;
}

std::optional<ConnectionInfo> QueueCredentials::connection_for(const std::optional<ConnectionInfo>& remembered,
                                                               const std::string& name, std::string& failure)
{
    if (remembered)
        return remembered;
    std::optional<ConnectionInfo> saved = ConnectionStore(connections_file_).find(name);
    if (!saved) {
        failure = "no saved connection named " + name;
        return std::nullopt;
    }
    if (logs_in_with_keys_only(*saved)) {
        saved->password = std::string();
        return saved;
    }
    // Several connections may open at once: one asks, the others wait for its answer.
    std::lock_guard lock(asking_);
    if (const auto known = known_.find(name); known != known_.end()) {
        saved->password = known->second;
        return saved;
    }
    if (refused_.contains(name)) {
        failure = "no password given";
        return std::nullopt;
    }
    std::optional<std::string> password;
    if (!run_on_gui_thread([&] { password = password_on_gui_thread(*saved); }) || closed_) {
        failure = "the queue is closing";
        return std::nullopt;
    }
    if (!password) {
        refused_.insert(name);
        failure = "no password given";
        return std::nullopt;
    }
    known_[name] = *password;
    saved->password = std::move(password);
    return saved;
}

std::optional<std::string> QueueCredentials::password_on_gui_thread(const ConnectionInfo& saved)
{
    const std::string name = connection_name(saved);
    PasswordStore::Lookup stored = passwords_->read_now(name);
    if (stored.status == PasswordStore::Status::ok)
        return std::move(stored.password);
    // An SFTP connection saved without a password logs in with keys only.
    if (stored.status == PasswordStore::Status::not_found && protocol_of(saved) == RemoteProtocol::sftp)
        return std::string();
    if (closed_)
        return std::nullopt;
    return ask_password(prompts_(), window_, QStringLiteral("Transfers"),
                        QStringLiteral("Password for %1:").arg(to_display(name)));
}

bool QueueCredentials::run_on_gui_thread(const std::function<void()>& work)
{
    enum Phase { waiting, started, abandoned };
    struct Pending {
        std::promise<void> done;
        std::atomic<int> phase{waiting};
    };
    auto pending = std::make_shared<Pending>();
    std::future<void> done = pending->done.get_future();
    // Queued rather than blocking, so that a queue closing on the GUI thread is never
    // stuck waiting for a thread that waits for the GUI thread.
    QMetaObject::invokeMethod(
        this,
        [pending, &work] {
            int expected = waiting;
            if (!pending->phase.compare_exchange_strong(expected, started))
                return; // the asking thread has gone: `work` is no more
            work();
            pending->done.set_value();
        },
        Qt::QueuedConnection);
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        int expected = waiting;
        if (closed_ && pending->phase.compare_exchange_strong(expected, abandoned))
            return false;
        // Once started, the work (a question on the screen) holds `work`: wait for it.
    }
    return true;
}

} // namespace qvl::ui
