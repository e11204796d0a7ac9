/*
 * Lists local folders and copies, moves, deletes and creates local entries through the
 * qvl::platform calls. A listing first reads the whole folder into compact entries, sorts their
 * positions, then builds FileInfo records one at a time in that order and hands them to a
 * callback. The helpers return a Failure, and the public operations turn it, or a caught
 * std::exception, into one diagnostic line and a plain result such as false or an empty list. An
 * absent path lists as empty and counts as success for a copy or a delete, whereas a move reports
 * it.
 */
#include "core/file_manager.h"

#include "core/diagnostics.h"
#include "core/name_order.h"
#include "core/platform.h"
#include "core/qvl_config.h"
#include "core/tree_copy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

using qvl::platform::FileStatus;
using qvl::platform::FileType;

namespace {

// Empty when the operation succeeded, else the description for the diagnostic line.
using Failure = std::optional<std::string>;

// Suffixes are stored with their dot and in lower case because the lookup compares them exactly.
// The row count is part of the type, so adding a row means raising it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> icon_map{{
    {".txt", "text"},         {".pdf", "pdf"},          {".doc", "document"}, {".docx", "document"},
    {".xls", "spreadsheet"},  {".xlsx", "spreadsheet"}, {".jpg", "image"},    {".jpeg", "image"},
    {".png", "image"},        {".gif", "image"},        {".mp3", "audio"},    {".wav", "audio"},
    {".mp4", "video"},        {".avi", "video"},        {".zip", "archive"},  {".rar", "archive"},
    {".7z", "archive"},       {".tar", "archive"},      {".py", "code"},      {".js", "code"},
    {".html", "code"},        {".css", "code"},         {".exe", "executable"},
}};

// The text from the last "." to the end, unless that dot is the first or the last
// character of the name.
std::string_view name_suffix(std::string_view name)
{
    const auto dot = name.rfind('.');
    // "archive.tar.gz" gives ".gz", while ".bashrc", "notes." and "README" give an empty view.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot);
}

std::string lower_suffix(std::string_view suffix)
{
    std::string lowered;
    qvl::append_lower(suffix, lowered);
    return lowered;
}

// Expects the suffix lower-cased already and with its dot: ".jpg" gives "image", but ".JPG" would
// fall through to "file". The view returned refers to a string literal, so it stays valid.
std::string_view icon_for_lowered_suffix(std::string_view lowered)
{
    if (!lowered.empty()) {
        for (const auto& [suffix, category] : icon_map) {
            if (suffix == lowered)
                return category;
        }
    }
    return "file";
}

// Bulk listings share modification seconds often; localtime_r is the costly part.
class LocalTimeConverter {
public:
    // Remembers the last second converted, so a run of entries with the same second costs one
    // platform call. The fraction is added afterwards and cut, not rounded: 1999 nanoseconds give
    // 1 microsecond. On failure `out` is left as it was.
    bool convert(std::int64_t seconds, std::uint32_t nanoseconds, LocalDateTime& out)
    {
        // Zero is a real time stamp, so `last_seconds_` alone cannot tell that nothing has been
        // converted yet. Without `valid_`, a first entry at second 0 would receive the blank
        // `last_`.
        if (!valid_ || seconds != last_seconds_) {
            if (!qvl::platform::to_local_time(seconds, 0, last_))
                return false;
            last_seconds_ = seconds;
            valid_ = true;
        }
        out = last_;
        out.microsecond = static_cast<int>(nanoseconds / 1000);
        return true;
    }

private:
    bool valid_ = false;
    std::int64_t last_seconds_ = 0;
    LocalDateTime last_;
};

// Bytes stored once and never moved, so views into them stay valid while more arrive
// and a growing listing copies nothing.
class TextArena {
public:
    std::string_view store(std::string_view text)
    {
        // A text that does not fit opens a new block and the rest of the old one stays unused. A
        // text longer than the usual 256 KiB gets a block of exactly its own size, so one text is
        // never split over two blocks.
        if (text.size() > free_) {
            const std::size_t size = std::max(block_size, text.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            next_ = blocks_.back().get();
            free_ = size;
        }
        std::memcpy(next_, text.data(), text.size());
        const std::string_view stored(next_, text.size());
        next_ += text.size();
        free_ -= text.size();
        return stored;
    }

private:
    static constexpr std::size_t block_size = std::size_t(1) << 18;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
};

// A sequence that grows in fixed blocks, never moving what it holds.
template <typename T>
class BlockList {
public:
    void push_back(const T& value)
    {
        // A size that is a multiple of the block length means that there is no block yet or that
        // the last one is full. Index 5000, for example, lies in block 1 at position 904. Indexing
        // does no range check.
        if (size_ % block_elements == 0)
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(block_elements));
        blocks_.back()[size_ % block_elements] = value;
        ++size_;
    }
    const T& operator[](std::size_t index) const { return blocks_[index / block_elements][index % block_elements]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t block_elements = 4096;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// One entry as read from the directory. Its name lives in a TextArena.
struct ScannedEntry {
    // Not NUL-terminated: the arena packs names end to end, so the name must be read together with
    // `name_length`, and only while that arena lives.
    const char* name;
    std::uint64_t size;
    std::int64_t mtime_seconds;
    std::uint32_t name_length;
    std::uint32_t mtime_nanoseconds;
    std::uint32_t mode;
    FileType type;
};

// Positions of the entries in listing order. The items are gone when this returns.
std::vector<std::uint32_t> listing_order(const BlockList<ScannedEntry>& entries,
                                         const BlockList<std::string_view>& keys)
{
    // The two lists run in parallel, `keys[i]` belonging to `entries[i]`. Each item carries its
    // position i through the sort, so the entries themselves stay where they are and only the
    // positions are returned.
    std::vector<qvl::SortItem> items;
    items.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i)
        items.emplace_back(keys[i], i, entries[i].type == FileType::directory);
    qvl::sort_items(items);
    std::vector<std::uint32_t> order;
    order.reserve(items.size());
    for (const auto& item : items)
        order.push_back(item.index);
    return order;
}

// Reads the folder, tells `expect` how many records follow, then hands each one to `emit`
// in listing order. One FileInfo is refilled for every record, so a record lives only
// until `emit` returns and a listing never holds more than one at a time. A failure may
// come after some records were emitted.
template <typename Expect, typename Emit>
Failure list_into(const std::string& path, bool include_hidden, Expect&& expect, Emit&& emit)
{
    // An absent path, or one that is not a folder, ends in success without a call to `expect` or
    // `emit`, so the caller sees an empty listing.
    FileStatus directory;
    if (auto error = qvl::platform::status(path, directory)) {
        if (qvl::platform::is_absent(error))
            return std::nullopt;
        return error.message();
    }
    if (directory.type != FileType::directory)
        return std::nullopt;

    // Has to outlive `entries`, which keeps bare pointers into it; both last until the final
    // record has been emitted.
    TextArena names;
    BlockList<ScannedEntry> entries;
    std::vector<std::uint32_t> order;
    {
        // The sort keys are freed before the caller's records are made, which keeps the
        // peak of a big listing down.
        TextArena key_text;
        BlockList<std::string_view> keys;
        std::string scratch;
        const auto error = qvl::platform::read_directory(
            path, include_hidden, [&](std::string_view name, const FileStatus& status) {
                // The key starts as a view of the stored copy, not of the callback's argument,
                // because it is read only after the whole folder has been scanned.
                const std::string_view stored_name = names.store(name);
                // Lower-case each name once; names already in lower-case ASCII are their own key.
                std::string_view key = stored_name;
                if (!qvl::is_ascii_lower(name)) {
                    scratch.clear();
                    qvl::append_sort_key(name, scratch);
                    // `scratch` is cleared for the next name that needs a key, so the key text is
                    // copied into the arena; a view of `scratch` itself would end up showing
                    // another name's key.
                    key = key_text.store(scratch);
                }
                entries.push_back({stored_name.data(), status.size, status.mtime_seconds,
                                   static_cast<std::uint32_t>(stored_name.size()), status.mtime_nanoseconds,
                                   status.mode, status.type});
                keys.push_back(key);
            });
        if (error)
            return error.message();
        // Has to run inside this block: the keys are views into `key_text`, which goes away at its
        // end. The positions returned are plain numbers and survive it.
        order = listing_order(entries, keys);
    }

    expect(order.size());
    const std::string prefix = qvl::platform::join_path(path, {});
    LocalTimeConverter times;
    FileInfo info;
    for (const std::uint32_t index : order) {
        const auto& entry = entries[index];
        const std::string_view name(entry.name, entry.name_length);
        LocalDateTime modified;
        // One time that cannot be converted ends the whole listing, not just this entry. Records
        // emitted before it have already reached the caller.
        if (!times.convert(entry.mtime_seconds, entry.mtime_nanoseconds, modified))
            return "Modification time of " + std::string(name) + " is out of the supported range";
        // The fields are assigned afresh on each pass, since `info` still holds the previous entry
        // or, if `emit` moved it out, unspecified text.
        info.name.assign(name);
        info.path.reserve(prefix.size() + name.size()); // exact, for a record moved out
        info.path.assign(prefix);
        info.path.append(name);
        info.is_dir = entry.type == FileType::directory;
        // For folders and special entries the size is reported as 0, whatever the file system
        // gave.
        info.size = entry.type == FileType::regular ? entry.size : 0;
        info.modified = modified;
        // The permission bits of owner, group and others as three octal digits: mode 0644 gives
        // "644". Higher bits are masked off, so 04755 gives "755".
        const char permissions[3] = {static_cast<char>('0' + ((entry.mode >> 6) & 7)),
                                     static_cast<char>('0' + ((entry.mode >> 3) & 7)),
                                     static_cast<char>('0' + (entry.mode & 7))};
        info.permissions.assign(permissions, 3);
        // Cleared first because the lower-cased suffix is appended to it. Only regular files get
        // an extension; an entry that is neither a file nor a folder still gets an icon by its
        // suffix, but its extension stays empty.
        info.extension.clear();
        const std::string_view suffix = name_suffix(name);
        if (info.is_dir) {
            info.icon = "folder";
        } else if (entry.type == FileType::regular) {
            qvl::append_lower(suffix, info.extension);
            info.icon = icon_for_lowered_suffix(info.extension);
        } else {
            info.icon = icon_for_lowered_suffix(lower_suffix(suffix));
        }
        info.remote = false;
        emit(info);
    }
    return std::nullopt;
}

// Lists the folder and prints the diagnostic line of a failure, returning false then.
// An exception thrown while `in_caller` is set comes from the caller's own code and
// passes through unreported.
template <typename Expect, typename Emit>
bool list_reporting(const QVLConfig& config, const std::string& path, const bool& in_caller, Expect&& expect,
                    Emit&& emit)
{
    try {
        const bool include_hidden = is_truthy(config.get("show_hidden_files", false));
        if (const Failure failure = list_into(path, include_hidden, expect, emit); failure) {
            qvl::print_diagnostic("Error listing directory " + path + ": " + *failure);
            return false;
        }
    } catch (const std::exception& error) {
        // `in_caller` is a reference, so this sees its value at the moment of the throw: a
        // callback raises the flag before entering the caller's code, and an exception skips the
        // line that lowers it.
        if (in_caller)
            throw;
        qvl::print_diagnostic("Error listing directory " + path + ": " + error.what());
        return false;
    }
    return true;
}

// A file and a folder treat an existing destination folder differently: the file is placed inside
// it under its own name, while the folder's contents go straight into it. Copying the file /a/x to
// /b gives /b/x, and copying the folder /a to /b also puts its x at /b/x, not at /b/a/x.
Failure copy_path(const std::string& source, const std::string& destination)
{
    FileStatus source_status;
    if (auto error = qvl::platform::status(source, source_status)) {
        if (qvl::platform::is_absent(error))
            return std::nullopt;
        return error.message();
    }
    if (source_status.type == FileType::regular) {
        std::string target = destination;
        FileStatus existing;
        if (!qvl::platform::status(destination, existing) && existing.type == FileType::directory)
            target = qvl::platform::join_path(destination, qvl::platform::final_component(source));
        // Compares the two status records, not the path texts, so two spellings of one path are
        // recognised. It uses the final target, after a destination folder has been extended by
        // the file name.
        if (!qvl::platform::status(target, existing) && existing.same_entry(source_status))
            return "Source and destination are the same file";
        if (auto error = qvl::copy_regular_file(source, target))
            return error.message();
        return std::nullopt;
    }
    if (source_status.type == FileType::directory) {
        // Checked before any folder is made, since creating the destination first would already
        // change the source tree.
        if (qvl::platform::lies_within(destination, source_status))
            return "Cannot copy a folder into itself";
        if (auto error = qvl::platform::make_directories(destination))
            return error.message();
        qvl::TreeCopy copy(qvl::LinkHandling::follow);
        copy.copy_contents(source, source_status, destination);
        if (copy.failed())
            return copy.failure_summary();
    }
    return std::nullopt;
}

// The copy and removal a rename cannot do across file systems. `source_status` is the
// status of the source entry itself.
Failure move_across(const std::string& source, const FileStatus& source_status, const std::string& target)
{
    std::error_code error;
    // In each case the source is removed only after the copy has succeeded, so a failed copy
    // leaves it in place. If just the removal fails, the move is reported as failed although the
    // target is complete. Folders return from their own case because they need a tree removal; the
    // other types share the steps after the switch.
    switch (source_status.type) {
    case FileType::directory: {
        if (auto make_error = qvl::platform::make_directory(target))
            return make_error.message();
        // Links inside the tree are made again as links here, whereas copy_path follows them.
        qvl::TreeCopy copy(qvl::LinkHandling::recreate);
        copy.copy_contents(source, source_status, target);
        if (copy.failed())
            return copy.failure_summary() + "; the source was kept";
        std::string failed_entry;
        if (auto remove_error = qvl::platform::remove_tree(source, failed_entry))
            return "Copied, but removing the source failed at " + failed_entry + ": " + remove_error.message();
        return std::nullopt;
    }
    case FileType::regular:
        error = qvl::copy_regular_file(source, target, true);
        break;
    case FileType::symlink:
    case FileType::other:
        error = qvl::platform::copy_node(source, source_status, target, true);
        break;
    }
    if (error)
        return error.message();
    if (auto remove_error = qvl::platform::remove_entry(source))
        return "Copied, but removing the source failed: " + remove_error.message();
    return std::nullopt;
}

// Tries a rename first and falls back to copy and removal only across file systems. The source is
// examined with link_status, so a symbolic link is moved as a link and not as what it leads to.
Failure move_path(const std::string& source, const std::string& destination)
{
    FileStatus source_status;
    if (auto error = qvl::platform::link_status(source, source_status))
        return error.message();

    std::string target = destination;
    FileStatus existing;
    // Moving /a/x to an existing folder /b aims at /b/x, and is refused if that name is taken. A
    // destination that is not a folder goes to the rename as given.
    if (!qvl::platform::status(destination, existing) && existing.type == FileType::directory) {
        target = qvl::platform::join_path(destination, qvl::platform::final_component(source));
        if (!qvl::platform::link_status(target, existing))
            return "Destination path " + target + " already exists";
    }
    // Works on the extended target: moving /a onto itself aims at /a/a, which is caught here.
    if (source_status.type == FileType::directory) {
        if (qvl::platform::lies_within(target, source_status))
            return "Cannot move a folder into itself";
    }
    const auto error = qvl::platform::rename_entry(source, target);
    if (!error)
        return std::nullopt;
    // Any other rename error is final; copying is an answer only to a file system boundary.
    if (error != std::errc::cross_device_link)
        return error.message();
    // Existing destination folders were extended and taken names refused above, so a target found
    // here is not a folder. A folder cannot replace it, and the system's text for ENOTDIR says so
    // before any copying starts.
    if (source_status.type == FileType::directory && !qvl::platform::link_status(target, existing))
        return std::error_code(ENOTDIR, std::generic_category()).message();
    return move_across(source, source_status, target);
}

Failure delete_path(const std::string& path)
{
    FileStatus status;
    if (auto error = qvl::platform::status(path, status)) {
        if (qvl::platform::is_absent(error))
            return std::nullopt;
        return error.message();
    }
    if (status.type == FileType::regular) {
        if (auto error = qvl::platform::remove_entry(path))
            return error.message();
        return std::nullopt;
    }
    if (status.type == FileType::directory) {
        std::string failed_entry;
        if (auto error = qvl::platform::remove_tree(path, failed_entry)) {
            // The failing entry is named only if the removal filled it in; otherwise the message
            // stands alone without a stray ": ".
            if (failed_entry.empty())
                return error.message();
            return failed_entry + ": " + error.message();
        }
    }
    return std::nullopt;
}

// Runs the operation and prints at most one line, the prefix followed by the reason. A
// std::exception, such as one from a failed allocation, is reported like an ordinary Failure
// instead of reaching the caller.
template <typename Operation>
bool report(const std::string& prefix, Operation operation)
{
    try {
        if (const Failure failure = operation(); failure) {
            qvl::print_diagnostic(prefix + *failure);
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        qvl::print_diagnostic(prefix + error.what());
        return false;
    }
}

} // namespace

FileManager::FileManager(const QVLConfig& config) : config(config) {}

// Streams the listing without collecting it. The record passed to `visit` is refilled for the next
// entry, so a visitor that wants to keep it has to copy it. Exceptions from `visit` and `expect`
// reach the caller unreported.
bool FileManager::visit_directory(const std::string& path, const std::function<void(const FileInfo&)>& visit,
                                  const std::function<void(std::size_t)>& expect) const
{
    bool in_caller = false;
    return list_reporting(
        config, path, in_caller,
        [&](std::size_t count) {
            // `expect` may be empty, and calling an empty std::function would throw.
            if (expect) {
                in_caller = true;
                expect(count);
                in_caller = false;
            }
        },
        [&](const FileInfo& info) {
            in_caller = true;
            visit(info);
            in_caller = false;
        });
}

std::vector<FileInfo> FileManager::list_directory(const std::string& path) const
{
    std::vector<FileInfo> records;
    // Stays false because both callbacks below are this method's own code: a std::exception from
    // them is reported and gives an empty list.
    const bool in_caller = false;
    const bool listed = list_reporting(
        config, path, in_caller,
        [&](std::size_t count) {
            // Reserving the exact count up front keeps the records from being moved as the list
            // grows. It has to precede the advice on the next line, which needs the address of the
            // allocated memory.
            records.reserve(count);
            qvl::platform::advise_large_pages(records.data(), records.capacity() * sizeof(FileInfo));
        },
        [&](FileInfo& info) { records.push_back(std::move(info)); });
    // A failure can come midway, so the records gathered so far are dropped and no partial listing
    // is returned.
    if (!listed)
        return {};
    return records;
}

std::string FileManager::get_file_icon(const std::string& path) const
{
    FileStatus status;
    // The folder test comes first, so a folder called "photos.zip" gets "folder" and not
    // "archive". If the status cannot be read, the suffix alone decides.
    if (!qvl::platform::status(path, status) && status.type == FileType::directory)
        return "folder";
    const auto suffix = name_suffix(qvl::platform::final_component(path));
    return std::string(icon_for_lowered_suffix(lower_suffix(suffix)));
}

std::string FileManager::get_file_size_human(std::uint64_t size)
{
    static constexpr std::array<std::string_view, 5> units{"B", "KB", "MB", "GB", "TB"};
    auto value = static_cast<double>(size);
    std::string_view unit = "PB";
    for (const auto candidate : units) {
        // 1536 is divided once and gives "1.5 KB"; 1023 stays "1023.0 B". The unit is chosen
        // before rounding, so 1048575 gives "1024.0 KB". A value still at 1024 or more after
        // terabytes has been divided five times and keeps "PB".
        if (value < 1024.0) {
            unit = candidate;
            break;
        }
        value /= 1024.0;
    }
    // to_chars rounds the exact binary value, ties to even, whatever the C locale says.
    char text[400];
    // to_chars writes no terminating NUL, so the string is built up to `result.ptr`. The largest
    // input comes to 16384.0, which fits the buffer with ample room.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    std::string human(text, result.ptr);
    human += ' ';
    human += unit;
    return human;
}

bool FileManager::copy_file(const std::string& source, const std::string& destination) const
{
    return report("Error copying " + source + " to " + destination + ": ",
                  [&] { return copy_path(source, destination); });
}

bool FileManager::move_file(const std::string& source, const std::string& destination) const
{
    return report("Error moving " + source + " to " + destination + ": ",
                  [&] { return move_path(source, destination); });
}

bool FileManager::delete_file(const std::string& path) const
{
    return report("Error deleting " + path + ": ", [&] { return delete_path(path); });
}

bool FileManager::create_directory(const std::string& path) const
{
    // The return type is spelled out because the two returns, a string and nullopt, would
    // otherwise not agree on one.
    return report("Error creating directory " + path + ": ", [&]() -> Failure {
        if (auto error = qvl::platform::make_directories(path))
            return error.message();
        return std::nullopt;
    });
}
