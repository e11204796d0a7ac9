#pragma once
// RemoteFolderSource: a panel on a folder of a server, through the panel's
// RemoteBrowser, whose worker thread does every network call.

#include "core/connection/remote_connection.h"
#include "ui/panel/folder_source.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace qvl::ui {

class RemoteBrowser;

class RemoteFolderSource : public FolderSource {
public:
    // `home` is the folder the session starts in, filled in once the session is open
    // (the panel shows the server from the moment it begins to connect); `show_hidden`
    // tells, at each listing, whether names beginning with "." are listed.
    RemoteFolderSource(RemoteBrowser& browser, std::shared_ptr<const std::string> home,
                       std::function<bool()> show_hidden);

    void list(const std::string& path, ListDone done) override;
    void stat(const std::string& path, KindDone done) override;
    void make_folder(const std::string& path, Done done) override;
    void rename(const std::string& from, const std::string& to, Done done) override;
    std::shared_ptr<jobs::Job> removal_job(std::vector<RemovalEntry> entries,
                                           std::function<void(const std::string&)> after_entry) const override;
    std::string location_text(const std::string& path) const override;
    std::string home() const override { return *home_; }
    const ConnectionInfo* server() const override;
    bool ready() const override { return !browser_.isNull(); }
    void cancel() override;

private:
    void run(const std::function<RemoteResult<void>(RemoteConnection&)>& work, Done done);

    QPointer<RemoteBrowser> browser_;
    ConnectionInfo info_;
    std::shared_ptr<const std::string> home_;
    std::function<bool()> show_hidden_;
};

} // namespace qvl::ui
