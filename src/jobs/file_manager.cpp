/*
 * Turns folder listings into FileInfo records and runs copies, moves, deletes and folder creation
 * for callers that want a plain result. Listings go through list_reporting, which keeps errors of
 * the listing apart from exceptions of the caller's visitor. The operations that change files go
 * through report(), which runs a helper returning a Failure and turns a filled one into a printed
 * line and false. Copies and moves first settle the target path, then run a CopyJob synchronously
 * with fixed answers.
 */
#include "jobs/file_manager.h"

#include "core/platform/diagnostics.h"
#include "core/listing/local_listing.h"
#include "core/listing/name_order.h"
#include "core/platform/platform.h"
#include "core/config/qvl_config.h"
#include "jobs/copy_job.h"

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

// Keys are lowercase and start with the dot, because the lookup compares them exactly with a
// lowered suffix. The size is part of the type, so adding a row means raising 23 as well.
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
    // "report.tar.gz" gives ".gz", while ".bashrc", "name." and "README" give an empty suffix.
    const auto dot = name.rfind('.');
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

// Fills `info` from a listed entry: every field, so nothing of the previous record stays.
void fill_record(const qvl::LocalEntry& entry, const std::string& prefix, FileInfo& info)
{
    info.name.assign(entry.name);
    info.path.reserve(prefix.size() + entry.name.size()); // exact, for a record moved out
    info.path.assign(prefix);
    info.path.append(entry.name);
    info.is_dir = entry.is_dir();
    info.size = entry.size;
    info.modified = entry.modified;
    // Each octal digit is three mode bits: mode 0644 gives 6, 4 and 4, so "644". Higher bits, such
    // as setuid, are dropped.
    const char permissions[3] = {static_cast<char>('0' + ((entry.mode >> 6) & 7)),
                                 static_cast<char>('0' + ((entry.mode >> 3) & 7)),
                                 static_cast<char>('0' + (entry.mode & 7))};
    info.permissions.assign(permissions, 3);
    info.extension.clear();
    const std::string_view suffix = name_suffix(entry.name);
    // The extension is stored for regular files only: a pipe named "a.txt" gets the icon "text"
    // but an empty extension, and a folder named "a.zip" gets "folder" and an empty one.
    if (info.is_dir) {
        info.icon = "folder";
    } else if (entry.type == FileType::regular) {
        qvl::append_lower(suffix, info.extension);
        info.icon = icon_for_lowered_suffix(info.extension);
    } else {
        info.icon = icon_for_lowered_suffix(lower_suffix(suffix));
    }
    info.remote = false;
}

// Lists the folder and prints the diagnostic line of a failure, returning false then.
// An exception thrown while `in_caller` is set comes from the caller's own code and
// passes through unreported.
bool list_reporting(const QVLConfig& config, const std::string& path, const bool& in_caller,
                    const std::function<void(std::size_t)>& expect,
                    const std::function<void(const qvl::LocalEntry&)>& visit)
{
    try {
        const bool include_hidden = show_hidden_files(config);
        if (const Failure failure = qvl::list_local_folder(path, include_hidden, expect, visit); failure) {
            qvl::print_diagnostic("Error listing directory " + path + ": " + *failure);
            return false;
        }
    } catch (const std::exception& error) {
        // in_caller is a reference, so it shows the state at the moment of the throw. Without the
        // rethrow a visitor's own exception would be printed as a listing error.
        if (in_caller)
            throw;
        qvl::print_diagnostic("Error listing directory " + path + ": " + error.what());
        return false;
    }
    return true;
}

// The answers FileManager's copies and moves give the job: what stands at the target is
// replaced (a folder is merged into), and a failed entry is reported without a retry.
class ReplacingAnswers final : public qvl::jobs::JobQuestions {
public:
    qvl::jobs::ConflictAnswer ask_conflict(const qvl::jobs::ConflictQuestion&) override
    {
        return {qvl::jobs::ConflictChoice::overwrite, {}, true};
    }
    qvl::jobs::ErrorChoice ask_error(const qvl::jobs::ErrorQuestion&) override { return qvl::jobs::ErrorChoice::skip; }
};

// Copies or moves `source` to the path `target` with the copy job, on this thread. A
// failure of the entry itself, or of the folder it goes into, reads as its reason;
// failures inside a folder are listed by path.
Failure copy_with_job(const std::string& source, const std::string& target, bool move)
{
    // name is a view into target, which lets the pointer difference below find where the component
    // ends: in "/a/b/" the name "b" ends at offset 4, so folder_of is given "/a/b". A copy of the
    // name would break that arithmetic.
    const std::string_view name = qvl::platform::final_component(target);
    // The folder the final component lies in, trailing slashes aside; "." for a bare name.
    std::string folder = qvl::platform::folder_of(
        std::string_view(target).substr(0, static_cast<std::size_t>(name.data() + name.size() - target.data())));
    if (folder.empty())
        folder = ".";
    qvl::jobs::CopyOptions options;
    options.sources = {source};
    options.destination = folder;
    options.name = name;
    options.move = move;
    options.stamp_merged_folders = !move;
    qvl::jobs::CopyJob job(std::move(options), std::make_shared<ReplacingAnswers>());
    job.run();

    const auto failures = job.failures();
    if (failures.empty())
        return std::nullopt;
    std::string description;
    std::string inside;
    std::size_t inside_count = 0;
    const auto append = [](std::string& text, const std::string& part) {
        if (!text.empty())
            text += "; ";
        text += part;
    };
    // Failures about the source, its target folder or no entry at all give a bare reason; the
    // others are gathered with their paths. Two of those in a move read "Could not move 2 entries:
    // /s/a (reason); /s/b (reason)".
    for (const auto& failure : failures) {
        if (failure.entry.empty() || failure.entry == source || failure.entry == folder) {
            append(description, failure.reason);
        } else {
            append(inside, failure.entry + " (" + failure.reason + ")");
            ++inside_count;
        }
    }
    if (inside_count > 0)
        append(description, std::string(move ? "Could not move " : "Could not copy ") + std::to_string(inside_count)
                                + (inside_count == 1 ? " entry: " : " entries: ") + inside);
    return description;
}

// Settles the target before the job runs. For a folder, destination is the path of the copy
// itself; for a file, "/a/x.txt" copied to "/b" becomes "/b/x.txt" when "/b" is a folder. The
// status calls return an error code, so a negated call means the entry was found.
Failure copy_path(const std::string& source, const std::string& destination)
{
    FileStatus source_status;
    if (auto error = qvl::platform::status(source, source_status)) {
        if (qvl::platform::is_absent(error))
            return std::nullopt;
        return error.message();
    }
    std::string target = destination;
    if (source_status.type == FileType::directory) {
        // Checked before make_directories: the other way round, a refused copy would already have
        // made folders inside the source.
        if (qvl::platform::lies_within(destination, source_status))
            return "Cannot copy a folder into itself";
        // The destination is the copy itself: made with its parents where missing, and
        // merged into where it stands.
        if (auto error = qvl::platform::make_directories(destination))
            return error.message();
    } else {
        FileStatus existing;
        if (!qvl::platform::status(destination, existing) && existing.type == FileType::directory)
            target = qvl::platform::join_path(destination, qvl::platform::final_component(source));
        // Looked up again because target may have changed just above. The test compares entries
        // rather than path text, so two spellings of one file are caught too.
        if (!qvl::platform::status(target, existing) && existing.same_entry(source_status))
            return "Source and destination are the same file";
    }
    return copy_with_job(source, target, false);
}

// Unlike in copy_path, a missing source is a failure here, and missing parents of the target are
// not made in this function.
Failure move_path(const std::string& source, const std::string& destination)
{
    FileStatus source_status;
    if (auto error = qvl::platform::link_status(source, source_status))
        return error.message();

    std::string target = destination;
    FileStatus existing;
    if (!qvl::platform::status(destination, existing) && existing.type == FileType::directory) {
        target = qvl::platform::join_path(destination, qvl::platform::final_component(source));
        // Refused before the job starts, because ReplacingAnswers would tell it to overwrite what
        // stands there.
        if (!qvl::platform::link_status(target, existing))
            return "Destination path " + target + " already exists";
    }
    const bool occupied = !qvl::platform::link_status(target, existing);
    if (occupied && existing.same_entry(source_status))
        return std::nullopt; // as a rename onto itself: nothing to do
    if (source_status.type == FileType::directory) {
        // Moving a folder "/a" to "/a" ends here when it holds no "a": the destination is a
        // folder, so the target became "/a/a", which lies within the source.
        if (qvl::platform::lies_within(target, source_status))
            return "Cannot move a folder into itself";
        // What stands at the path is no folder (a folder would have been moved into):
        // a folder never replaces it.
        if (occupied)
            return std::error_code(ENOTDIR, std::generic_category()).message();
    }
    return copy_with_job(source, target, true);
}

// Removes by type: a regular file as one entry, a directory as a tree. Other kinds, such as pipes,
// reach the last return and count as success although they stay.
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
            // With no failed entry named, the message stands alone, since the prefix that report()
            // prints already holds the path.
            if (failed_entry.empty())
                return error.message();
            return failed_entry + ": " + error.message();
        }
    }
    return std::nullopt;
}

// The operation runs inside the try, so a std::exception from it becomes a printed line and false,
// just like a returned Failure. The prefix is built by the caller beforehand, outside that try.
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

// Keeps a reference, so config must outlive this object. Each listing reads the hidden-files
// setting from it anew.
FileManager::FileManager(const QVLConfig& config) : config(config) {}

bool FileManager::visit_entries(const std::string& path, const std::function<void(const qvl::LocalEntry&)>& visit,
                                const std::function<void(std::size_t)>& expect) const
{
    // Set only around the caller's callbacks. When one throws, the reset after it is skipped, so
    // the handler in list_reporting still sees true and rethrows.
    bool in_caller = false;
    return list_reporting(
        config, path, in_caller,
        [&](std::size_t count) {
            if (expect) {
                in_caller = true;
                expect(count);
                in_caller = false;
            }
        },
        [&](const qvl::LocalEntry& entry) {
            in_caller = true;
            visit(entry);
            in_caller = false;
        });
}

bool FileManager::visit_directory(const std::string& path, const std::function<void(const FileInfo&)>& visit,
                                  const std::function<void(std::size_t)>& expect) const
{
    // One record refilled for every entry: a record lives only during its visit.
    const std::string prefix = qvl::platform::join_path(path, {});
    FileInfo info;
    // fill_record runs inside the visitor given to visit_entries, so an exception while filling a
    // record also counts as the caller's and passes through unreported.
    return visit_entries(
        path,
        [&](const qvl::LocalEntry& entry) {
            fill_record(entry, prefix, info);
            visit(info);
        },
        expect);
}

std::vector<FileInfo> FileManager::list_directory(const std::string& path) const
{
    std::vector<FileInfo> records;
    const std::string prefix = qvl::platform::join_path(path, {});
    // Stays false because the callbacks are this method's own: a std::exception from them, such as
    // std::bad_alloc, is printed and the result is empty.
    const bool in_caller = false;
    const bool listed = list_reporting(
        config, path, in_caller,
        [&](std::size_t count) {
            // Reserving first keeps the vector from moving its records as it grows, and gives the
            // large-page hint the block they will fill. The hint takes bytes, hence the
            // multiplication.
            records.reserve(count);
            qvl::platform::advise_large_pages(records.data(), records.capacity() * sizeof(FileInfo));
        },
        [&](const qvl::LocalEntry& entry) { fill_record(entry, prefix, records.emplace_back()); });
    // Drops the records gathered before a failure, so a partial list is not returned.
    if (!listed)
        return {};
    return records;
}

std::string FileManager::get_file_icon(const std::string& path) const
{
    // A path that cannot be examined is no error here: it goes on to the suffix, so a missing
    // "x.PDF" still gives "pdf".
    FileStatus status;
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
    // Divides by 1024 until the value is below it: 1536 becomes "1.5 KB". After five divisions the
    // unit stays "PB", so the largest 64-bit size reads "16384.0 PB". Rounding comes after the
    // unit is chosen, so 1048575 reads "1024.0 KB".
    for (const auto candidate : units) {
        if (value < 1024.0) {
            unit = candidate;
            break;
        }
        value /= 1024.0;
    }
    // to_chars rounds the exact binary value, ties to even, whatever the C locale says.
    char text[400];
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
    // The return type is spelled out because the two returns, a string and std::nullopt, would
    // deduce different types.
    return report("Error creating directory " + path + ": ", [&]() -> Failure {
        if (auto error = qvl::platform::make_directories(path))
            return error.message();
        return std::nullopt;
    });
}
