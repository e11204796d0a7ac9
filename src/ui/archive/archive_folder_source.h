#pragma once
// ArchiveFolderSource: the folders inside an archive as a panel shows them, answered
// from the archive's member table (read once when the archive was entered, and again
// only when the file has changed since). The panel's paths go on through the archive:
// "/data/photos.tar.gz/2023/june". Nothing inside can be changed: New Folder, Rename
// and Delete are refused with one message.

#include "jobs/archive/archive_catalog.h"
#include "ui/panel/folder_source.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvl::ui {

// What every refused change inside an archive says.
inline constexpr const char* archive_read_only_text = "The archive is read-only.";

class ArchiveFolderSource : public FolderSource {
public:
    // The archive at `location` (the panel's path of the archive file: a local path, or
    // a path on the server), read into `catalog` from a file on this machine (the
    // archive itself, or its downloaded copy, which `keep` holds while the source lives).
    // `location_prefix` stands before a path in location_text(): "user@host:" on a server.
    ArchiveFolderSource(std::string location, std::shared_ptr<const archive::ArchiveCatalog> catalog,
                        std::string location_prefix = {}, std::shared_ptr<void> keep = {});
    ~ArchiveFolderSource() override;

    void list(const std::string& path, ListDone done) override;
    void stat(const std::string& path, KindDone done) override;
    void make_folder(const std::string& path, Done done) override;
    void rename(const std::string& from, const std::string& to, Done done) override;
    std::shared_ptr<jobs::Job> removal_job(std::vector<RemovalEntry> entries,
                                           std::function<void(const std::string&)> after_entry) const override;
    std::string location_text(const std::string& path) const override { return prefix_ + path; }
    std::string home() const override { return location_; }
    const ConnectionInfo* server() const override { return nullptr; }

    // The panel's path of the archive file.
    const std::string& location() const { return location_; }
    std::shared_ptr<const archive::ArchiveCatalog> catalog() const { return catalog_; }
    // The path in the archive of the panel path `path` ("" for the archive's root);
    // nothing for a path outside the archive.
    std::optional<std::string> member_of(const std::string& path) const;

private:
    SourceListing listing_of(const std::string& member) const;
    void reread(std::function<void()> then);

    std::string location_;
    std::shared_ptr<const archive::ArchiveCatalog> catalog_;
    std::string prefix_;
    std::shared_ptr<void> keep_;
    // A changed archive is read again on a thread of its own; the answers wait for it.
    QObject guard_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::function<void()>> waiting_;
    bool rereading_ = false;
};

} // namespace qvl::ui
