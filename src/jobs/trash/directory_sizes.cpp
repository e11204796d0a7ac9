/*
 * Keeps a cache of folder sizes in a text file of the trash, keyed by folder name and checked
 * against the time of the folder's info file. directory_size answers from a map filled by
 * read_directory_sizes and measures the folder only when its record does not fit; its caller
 * writes the map back when `changed` was set. record_directory_size and forget_directory_size each
 * do the whole round of reading, altering and writing for one name.
 */
#include "jobs/trash/directory_sizes.h"

#include <charconv>
#include <exception>
#include <string_view>

#include "core/platform/atomic_file.h"
#include "core/platform/file_systems.h"
#include "core/platform/platform.h"
#include "jobs/trash/trash_info.h"

namespace qvl::trash {
namespace {

std::string sizes_file(const TrashDirectory& trash)
{
    return platform::join_path(trash.path, "directorysizes");
}

template <typename Number>
bool parse_number(std::string_view text, Number& value)
{
    // The whole text must be the number: "12x" stops before the end and fails, and so does an
    // empty text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool info_modified(const TrashDirectory& trash, const std::string& name, std::int64_t& seconds)
{
    platform::FileStatus st;
    if (platform::status(info_file_path(trash, name), st))
        return false;
    seconds = st.mtime_seconds;
    return true;
}

} // namespace

DirectorySizes read_directory_sizes(const TrashDirectory& trash)
{
    DirectorySizes sizes;
    std::string text;
    try {
        text = files::read_whole_file(sizes_file(trash));
    } catch (const std::exception&) {
        // An unreadable or absent file gives an empty map, so the sizes are simply measured again.
        return sizes;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // When the last line has no newline, `end` is npos and substr takes all that is left.
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto first = line.find(' ');
        // In "4096 1700000000 docs" the spaces are at 4 and 15, so the time is the 10 characters
        // from 5 and the name starts at 16. A line with fewer than two spaces is skipped.
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos)
            continue;
        DirectorySize size;
        auto name = percent_decode(line.substr(second + 1));
        if (!parse_number(line.substr(0, first), size.bytes)
            || !parse_number(line.substr(first + 1, second - first - 1), size.info_modified) || !name
            || name->empty())
            continue;
        sizes[std::move(*name)] = size;
    }
    return sizes;
}

bool write_directory_sizes(const TrashDirectory& trash, const DirectorySizes& sizes)
{
    std::string text;
    for (const auto& [name, size] : sizes)
        text += std::to_string(size.bytes) + " " + std::to_string(size.info_modified) + " " + percent_encode(name)
            + "\n";
    try {
        files::replace_file_atomically(sizes_file(trash), text, 0600);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::uint64_t directory_size(const TrashDirectory& trash, const std::string& name, DirectorySizes& sizes,
                             bool& changed, const std::function<bool()>& stop)
{
    std::int64_t modified = 0;
    const bool have_time = info_modified(trash, name, modified);
    if (const auto found = sizes.find(name); found != sizes.end() && have_time
        && found->second.info_modified == modified)
        return found->second.bytes;
    std::uint64_t bytes = 0;
    // A size whose measuring failed or was stopped is returned but not recorded, so an incomplete
    // figure is not reused. Without the info file's time, a record could not be checked later.
    if (platform::disk_usage(platform::join_path(trash.files_folder(), name), bytes, stop) || !have_time)
        return bytes;
    sizes[name] = {bytes, modified};
    changed = true;
    return bytes;
}

void record_directory_size(const TrashDirectory& trash, const std::string& name, const std::function<bool()>& stop)
{
    auto sizes = read_directory_sizes(trash);
    // A record left by an earlier folder of this name may carry the same second.
    sizes.erase(name);
    bool changed = false;
    directory_size(trash, name, sizes, changed, stop);
    if (changed)
        write_directory_sizes(trash, sizes);
}

void forget_directory_size(const TrashDirectory& trash, const std::string& name)
{
    auto sizes = read_directory_sizes(trash);
    // erase returns 0 for a name without a record, and the file is then left untouched.
    if (sizes.erase(name))
        write_directory_sizes(trash, sizes);
}

} // namespace qvl::trash
