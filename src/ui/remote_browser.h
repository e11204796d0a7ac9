#pragma once
// RemoteBrowser: one open remote connection for the right panel. The RemoteConnection
// lives on a worker thread of its own, so a slow or dead server never freezes the
// window: requests are queued to the worker, and their results come back on the GUI
// thread through callbacks. A host key the client does not know yet is asked on the
// GUI thread while the worker waits for the answer.

#include "core/remote_connection.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RemoteBrowser : public QObject {
    Q_OBJECT
public:
    struct ListResult {
        bool ok = false;
        std::vector<FileInfo> records;
        std::string error;
    };
    struct ConnectResult {
        bool ok = false;
        std::string home;  // the folder the session starts in
        std::string error;
    };

    // `ask_host_key` runs on the GUI thread.
    RemoteBrowser(ConnectionInfo info, HostKeyQuestion ask_host_key, QObject* parent = nullptr);
    ~RemoteBrowser() override;

    const ConnectionInfo& info() const { return info_; }
    std::string display_name() const;  // "{username}@{host}"

    // Each callback runs later on the GUI thread, unless cancel() came first or this
    // object is gone by then.
    void open(std::function<void(ConnectResult)> done);
    void list(std::string path, std::function<void(ListResult)> done);

    // Drops the answers of the requests made so far and ends the network call in
    // progress at once (an SFTP session is lost by it and reports so next time).
    void cancel();
    bool busy() const { return pending_ > 0; }

    // Closes the session: ends the call in progress, waits briefly for the worker.
    void disconnect();

Q_SIGNALS:
    void busy_changed(bool busy);

private:
    struct Worker;
    void post(std::function<void()> task);
    void finished_one();

    ConnectionInfo info_;
    std::shared_ptr<Worker> worker_;
    unsigned generation_ = 0;
    int pending_ = 0;
};
