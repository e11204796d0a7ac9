#pragma once
// FolderSource: where a panel's rows come from and where its file commands act: a
// local folder or a folder on a server. The panel talks only to this interface and
// never asks which kind it has. Every answer arrives through a callback on the GUI
// thread: the local source answers before the call returns, the remote one later,
// from its worker thread.

#include "core/listing/listing.h"
#include "core/remote/connection_info.h"
#include "ui/panel/file_list_model.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvl::jobs {
class Job;
} // namespace qvl::jobs

namespace qvl::ui {

enum class EntryKind { directory, regular_file, other };

// A listing as every source hands it to the panel: the core's Listing, made of the
// panel's rows.
using SourceListing = Listing<PanelRow>;

// One selected entry to remove, as the panel's rows show it.
struct RemovalEntry {
    std::string path;
    bool is_dir = false;
};

struct SourceResult {
    bool ok = false;
    std::string error;
    bool connection_lost = false;
};

class FolderSource {
public:
    using ListDone = std::function<void(SourceListing)>;
    using KindDone = std::function<void(EntryKind)>;
    using Done = std::function<void(SourceResult)>;

    virtual ~FolderSource() = default;

    virtual void list(const std::string& path, ListDone done) = 0;
    // What `path` is, links followed.
    virtual void stat(const std::string& path, KindDone done) = 0;
    // Creates `path` (with its missing parents where the source can); an existing
    // folder is success, anything else standing there a failure.
    virtual void make_folder(const std::string& path, Done done) = 0;
    // Renames `from` to `to` in one step; an entry at `to` is never replaced.
    virtual void rename(const std::string& from, const std::string& to, Done done) = 0;
    // A job that removes `entries` (files, and folders with everything in them), for
    // the job engine to run on its own thread. `after_entry`, when given, runs on the
    // worker after each entry removed (tests hold the job there).
    virtual std::shared_ptr<jobs::Job> removal_job(std::vector<RemovalEntry> entries,
                                                   std::function<void(const std::string&)> after_entry) const = 0;

    // The path text shown for `path`, such as "user@host:/path" for a server.
    virtual std::string location_text(const std::string& path) const = 0;
    // Where Home goes.
    virtual std::string home() const = 0;
    // The server behind a remote folder; nullptr for a local one. Copy and Move need it to
    // choose between a copy and an upload or download.
    virtual const ConnectionInfo* server() const = 0;
    // Local folders have a folder chooser and open files in their applications.
    virtual bool has_folder_chooser() const { return false; }
    virtual bool can_open_files() const { return false; }
    // True when the panel can watch its folders for changes on disk.
    virtual bool can_watch() const { return false; }
    // The free space of the file system that holds `path`, where the source knows it.
    virtual std::optional<std::uint64_t> free_space(const std::string&) const { return std::nullopt; }
    // False while the source cannot take a command (a server still connecting).
    virtual bool ready() const { return true; }
    // Drops the answers still to come (Cancel of a slow server).
    virtual void cancel() {}
};

} // namespace qvl::ui
