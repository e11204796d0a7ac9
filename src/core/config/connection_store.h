#pragma once
// ConnectionStore: the saved connections in ~/.qvl/connections.json, one JSON array of
// records keyed by their name. Passwords are never written to the file (they belong in
// the system's secret store); the file is replaced atomically and readable by the user
// only, and a damaged file is kept as a backup before a save replaces it. Changes are
// serialized between program instances by a lock on "connections.json.lock" beside the
// file: each change reads the records under the lock, so no instance's record is lost.
// Fields are only ever added, and a reader ignores those it does not know, so files of
// older and newer versions load in either.

#include "core/platform/file_lock.h"
#include "core/remote/connection_info.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The key of a record: its `name`, or "{username}@{host}" when it has none, as the
// connection dialog names connections.
std::string connection_name(const ConnectionInfo& info);

// The name a new record is offered under: the name of a saved record of the same type,
// host, port and user (saving it again is then a replacement), else "{username}@{host}",
// followed by " ({TYPE})", " ({port})" or " ({TYPE} {port})", the first that no record
// in `saved` has, then a counter.
std::string proposed_connection_name(const std::vector<ConnectionInfo>& saved, const ConnectionInfo& record);

class ConnectionStore {
public:
    // `file` is normally QVLConfig::connections_file.
    explicit ConnectionStore(std::filesystem::path file);

    // The saved records in file order, without passwords. No file: an empty list. A
    // damaged file: one line "Error loading connections: {error}" and an empty list.
    std::vector<ConnectionInfo> load() const;

    // Replaces the file with `records`, their passwords left out, mode 0600. A damaged
    // file is first kept as "connections.json.bak-{UTC time}". A failure prints
    // "Error saving connections: {error}", leaves the old file whole and returns false.
    bool save(const std::vector<ConnectionInfo>& records) const;

    enum class AddResult { saved, name_taken, failed };
    // Adds `record` under connection_name(record) unless a record of that name exists
    // (`name_taken`, nothing written); the check and the write hold the lock together.
    AddResult add_new(const ConnectionInfo& record) const;
    // Adds `record` under connection_name(record), replacing a record of that name in
    // its place (and dropping later duplicates), then saves.
    bool add(const ConnectionInfo& record) const;
    // Puts `record` in the place of the record named `old_name` (appended when there is
    // none), dropping every other record of either name, then saves. Renames an edited
    // connection without moving it in the list.
    bool replace(const std::string& old_name, const ConnectionInfo& record) const;
    // Removes every record named `name`, then saves. True also when none was there.
    bool remove(const std::string& name) const;
    // The first record named `name`.
    std::optional<ConnectionInfo> find(const std::string& name) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path lock_file() const;
    // Waits for the lock; null after printing why it cannot be had.
    std::unique_ptr<qvl::files::ExclusiveFileLock> lock() const;
    bool save_locked(const std::vector<ConnectionInfo>& records) const;
    // Runs `change` on the records read under the lock and saves what it returns.
    template <typename Change>
    bool change_records(Change change) const;

    std::filesystem::path file_;
};
