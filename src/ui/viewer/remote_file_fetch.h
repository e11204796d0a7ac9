#pragma once
// RemoteFileFetch: a server's file downloaded into a private folder of its own (mode
// 0700 under the user's cache folder) over a connection of its own, so that the viewer
// shows it like a local file. The status line tells the progress of a large one; the
// folder is removed with the object.
#include "core/remote/connection_info.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace qvl::jobs {
class JobRunner;
class RemoteTransferJob;
}

namespace qvl::ui {

class RemoteFileFetch : public QObject {
    Q_OBJECT
public:
    // Downloads into a new private folder of the cache's `kind` ("view", "edit");
    // fetched() says when the copy is at local_path().
    RemoteFileFetch(const ConnectionInfo& server, std::string remote_path, const std::string& kind,
                    std::function<void(const std::string& text)> set_status, QObject* parent = nullptr);
    ~RemoteFileFetch() override;

    const std::string& local_path() const { return local_path_; }
    const std::string& folder() const { return folder_; }
    void cancel();

Q_SIGNALS:
    void fetched(QString error);

private:
    void poll();

    std::string folder_;
    std::string local_path_;
    std::string name_;
    std::function<void(const std::string&)> set_status_;
    std::shared_ptr<jobs::RemoteTransferJob> job_;
    std::unique_ptr<jobs::JobRunner> runner_;
    QTimer poll_;
};

// The cache folder of a kind: $XDG_CACHE_HOME/qvl/<kind> (~/.cache when unset).
std::string cache_folder_of(const std::string& kind);
// A new private folder for downloaded copies in cache_folder_of(kind), every folder made
// mode 0700, holding a file ".owner" with this process's id (so that a later start can
// tell the leftovers of a process that is gone). Empty after a failure.
std::string private_cache_folder(const std::string& kind);
// Removes the folders of `kind` whose owner process is gone.
void remove_stale_cache_folders(const std::string& kind);

} // namespace qvl::ui
