#pragma once
// LocalFolderSource: a panel on a folder of the local file system, through the file
// component. Every call answers before it returns.

#include "ui/panel/folder_source.h"

class FileManager;

namespace qvl::ui {

class LocalFolderSource : public FolderSource {
public:
    explicit LocalFolderSource(const FileManager& files);

    void list(const std::string& path, ListDone done) override;
    void stat(const std::string& path, KindDone done) override;
    void make_folder(const std::string& path, Done done) override;
    void rename(const std::string& from, const std::string& to, Done done) override;
    std::shared_ptr<jobs::Job> removal_job(std::vector<RemovalEntry> entries,
                                           std::function<void(const std::string&)> after_entry) const override;
    std::string location_text(const std::string& path) const override { return path; }
    std::string home() const override;
    const ConnectionInfo* server() const override { return nullptr; }
    bool has_folder_chooser() const override { return true; }
    bool can_open_files() const override { return true; }
    bool can_watch() const override { return true; }
    std::optional<std::uint64_t> free_space(const std::string& path) const override;

private:
    const FileManager& files_;
};

// Renames `from` to `to` without ever replacing an entry at `to` (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a hard link and an unlink for a
// file). An empty result is success, else the reason.
std::string rename_no_replace(const std::string& from, const std::string& to);

} // namespace qvl::ui
