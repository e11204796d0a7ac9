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
    // `done` gets the local copy's path, or an empty path and the reason.
    RemoteFileFetch(const ConnectionInfo& server, std::string remote_path,
                    std::function<void(const std::string& text)> set_status, QObject* parent = nullptr);
    ~RemoteFileFetch() override;

    const std::string& local_path() const { return local_path_; }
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

// A new private folder for downloaded copies: $XDG_CACHE_HOME/qvl/<what>/<random>
// (~/.cache when unset), every folder made mode 0700. Empty after a failure.
std::string private_cache_folder(const std::string& what);

} // namespace qvl::ui
