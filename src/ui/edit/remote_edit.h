#pragma once
// RemoteEdit: one server file opened for editing. It is downloaded into a private folder,
// opened in the editor, and watched: each save, once the file has settled, is uploaded
// back through the transfer queue (partial name, then rename, as every queued upload),
// after a question when the file changed on the server since it was downloaded. It ends
// once the editor has closed and nothing is left to upload; its folder goes with it.
#include "core/remote/connection_info.h"
#include "core/remote/remote_session.h"
#include "ui/widgets/command_host.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>


namespace qvl::queue {
struct QueueItem;
}

namespace qvl::ui {

class RemoteFileFetch;
class TransferQueueHost;
class UserPrompts;

class RemoteEdit : public QObject {
    Q_OBJECT
public:
    struct Host : CommandHost {
        std::function<TransferQueueHost*()> queue;
        std::function<std::string()> editor_command;
    };

    RemoteEdit(ConnectionInfo server, std::string remote_path, Host host, QObject* parent = nullptr);
    ~RemoteEdit() override;

    const std::string& remote_path() const { return remote_path_; }
    // The downloaded copy the editor works on; empty until it has arrived.
    std::string local_path() const;
    // Uploads done since the file was opened.
    int uploads() const { return uploads_; }
    // Checks the local copy now (the edit also does so every second).
    void check_now();

Q_SIGNALS:
    // The edit is over (the editor closed and everything is uploaded, or it failed).
    void ended();

private:
    void fetched(const QString& error);
    void check();
    void upload_checked(const std::optional<RemoteEntryStatus>& now);
    void watch_upload();
    void finish_if_done();
    std::future<std::optional<RemoteEntryStatus>> stat_on_server() const;

    ConnectionInfo server_;
    std::string remote_path_;
    std::string name_;
    Host host_;
    RemoteFileFetch* fetch_ = nullptr; // made once the server's state is noted
    bool fetched_ = false;
    std::optional<std::int64_t> editor_pid_; // none: the desktop's opener, which does not tell
    bool editor_closed_ = false;
    QTimer watch_;
    // The local copy as last uploaded (or downloaded), and as seen at the last look.
    std::optional<std::pair<std::uint64_t, std::int64_t>> uploaded_state_;
    std::optional<std::pair<std::uint64_t, std::int64_t>> last_seen_;
    std::pair<std::uint64_t, std::int64_t> to_upload_{};
    // The server's file as it was after our download or our last upload.
    std::optional<RemoteEntryStatus> server_state_;
    std::future<std::optional<RemoteEntryStatus>> pending_stat_;
    enum class StatFor { none, baseline, upload } stat_for_ = StatFor::none;
    std::int64_t queued_item_ = 0;
    int uploads_ = 0;
};

} // namespace qvl::ui
