#pragma once
// RemoteBrowser: one open remote connection for a panel. The RemoteConnection lives on
// a worker thread that this object owns, so a slow or dead server never freezes the
// window: requests are queued to the worker, and their results come back on the GUI
// thread through callbacks. A host key or certificate the client cannot vouch for is
// asked on the GUI thread while the worker waits for the answer. Destroying the browser
// stops the worker and joins it.

#include "core/connection/remote_connection.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qvl::ui {

class RemoteBrowser : public QObject {
    Q_OBJECT
public:
    struct ConnectResult {
        bool ok = false;
        std::string home;  // the folder the session starts in
        std::string error;
    };
    // Runs on the worker with the connection; returns what then runs on the GUI thread.
    using Call = std::function<std::function<void()>(RemoteConnection&)>;

    // `ask_host_key` runs on the GUI thread.
    RemoteBrowser(ConnectionInfo info, HostKeyQuestion ask_host_key, QObject* parent = nullptr);
    ~RemoteBrowser() override;

    const ConnectionInfo& info() const { return info_; }
    std::string display_name() const;  // "{username}@{host}"

    // Each callback runs later on the GUI thread, unless cancel() came first or this
    // object is gone by then.
    void open(std::function<void(ConnectResult)> done);
    void call(Call work);

    // Drops the answers of the requests made so far and ends the network call in
    // progress at once (an SFTP session is lost by it and reports so next time).
    void cancel();
    bool busy() const { return pending_ > 0; }

    // Closes the session and stops the worker: ends the call in progress at once (its
    // sockets are shut down) and waits up to `grace` for the worker. The destructor
    // joins the worker once it has stopped.
    void disconnect(std::chrono::milliseconds grace = std::chrono::seconds(2));

Q_SIGNALS:
    void busy_changed(bool busy);

private:
    struct Worker;
    void post(std::function<void()> task);
    void finished_one();

    ConnectionInfo info_;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
    unsigned generation_ = 0;
    int pending_ = 0;
};

} // namespace qvl::ui
