/*
 * Answers questions about mounts, ownership and disk use through direct system calls. Finding the
 * top of a mount resolves the folder first, matches it against the mount points read from
 * mountinfo, and climbs by device number only when that list gives no answer. Functions that can
 * fail return an error code and hand the result back through a reference.
 */
#include "core/platform/file_systems.h"

#include "core/platform/platform.h"
#include "core/platform/posix_error.h"
#include "core/platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl::platform {
namespace {

// realpath allocates its result with malloc, so it must go back through free rather than delete.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// A mount point as mountinfo writes it: space, tab, line break and backslash as octal
// escapes ("\040").
std::string unescape_mount_point(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Decodes only when three octal digits follow the backslash inside the field; otherwise
        // the backslash is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            // Each digit carries three bits: "\040" gives 0, 4 << 3 and 0, which is 32, a space.
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3)
                                            | (field[i + 3] - '0')));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

std::error_code read_mountinfo(std::string& text)
{
    UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return last_error();
    char buffer[16 * 1024];
    for (;;) {
        std::size_t got = 0;
        if (auto error = read_some(fd.get(), buffer, sizeof buffer, got))
            return error;
        if (got == 0)
            return {};
        text.append(buffer, got);
    }
}

// True when `path` is `top` or lies below it, by the text of both (absolute, resolved).
bool lies_below(std::string_view path, std::string_view top)
{
    // The root already ends in a slash, so the test below would look one character too far: in
    // "/home" it would find 'h'.
    if (top == "/")
        return !path.empty() && path.front() == '/';
    // The character after the prefix must be a slash, or "/mnt/data2" would count as lying below
    // "/mnt/data".
    return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
}

} // namespace

std::error_code mount_points(std::vector<std::string>& points)
{
    points.clear();
    std::string text;
    if (auto error = read_mountinfo(text))
        return error;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = text.size();
        const std::string_view line(text.data() + line_start, line_end - line_start);
        line_start = line_end + 1;
        // The fifth field, separated by single spaces, is the mount point.
        std::size_t field_start = 0;
        // Hops over four spaces: in "36 35 98:0 / /mnt rw" the start ends up at "/mnt". A line
        // with fewer fields leaves npos and is skipped.
        for (int field = 0; field < 4 && field_start != std::string_view::npos; ++field) {
            field_start = line.find(' ', field_start);
            if (field_start != std::string_view::npos)
                ++field_start;
        }
        if (field_start == std::string_view::npos)
            continue;
        const std::size_t field_end = std::min(line.find(' ', field_start), line.size());
        std::string point = unescape_mount_point(line.substr(field_start, field_end - field_start));
        if (point.empty() || point.front() != '/')
            continue;
        // Several mounts can be stacked on one folder, which then appears on several lines; the
        // first keeps its place in the order.
        if (std::find(points.begin(), points.end(), point) == points.end())
            points.push_back(std::move(point));
    }
    return {};
}

std::error_code mount_top_directory(const std::string& folder, std::string& top)
{
    std::string resolved;
    if (auto error = resolved_path(folder, resolved))
        return error;
    std::vector<std::string> points;
    // A mount list that cannot be read is not reported as an error; the climb below takes over.
    if (!mount_points(points)) {
        std::string best;
        // The longest match is the innermost mount: for "/home/docs" with "/" and "/home" listed,
        // "/home" wins.
        for (const auto& point : points)
            if (lies_below(resolved, point) && (best.empty() || point.size() > best.size()))
                best = point;
        if (!best.empty()) {
            top = std::move(best);
            return {};
        }
    }
    // No mount list: climb while the parent is on the same device.
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0)
        return last_error();
    std::string current = resolved;
    while (current != "/") {
        const std::string parent = folder_of(current);
        struct stat parent_st;
        // A parent that cannot be looked at ends the climb just as another device does, and the
        // folder reached so far is the answer.
        if (parent.empty() || ::stat(parent.c_str(), &parent_st) != 0 || parent_st.st_dev != st.st_dev)
            break;
        current = parent;
    }
    top = std::move(current);
    return {};
}

std::error_code resolved_path(const std::string& path, std::string& out)
{
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(openable_path(path).c_str(), nullptr));
    if (!resolved)
        return last_error();
    out = resolved.get();
    return {};
}

std::uint32_t effective_user_id()
{
    return static_cast<std::uint32_t>(::geteuid());
}

std::error_code entry_owner(const std::string& path, std::uint32_t& owner)
{
    struct stat st;
    if (::lstat(openable_path(path).c_str(), &st) != 0)
        return last_error();
    owner = static_cast<std::uint32_t>(st.st_uid);
    return {};
}

std::error_code disk_usage(const std::string& path, std::uint64_t& bytes, const std::function<bool()>& stop)
{
    bytes = 0;
    struct stat st;
    if (::lstat(openable_path(path).c_str(), &st) != 0)
        return last_error();
    // st_blocks counts units of 512 bytes whatever the file system's own block size, so 8 blocks
    // are 4096 bytes. A sparse file therefore counts for less than its length.
    bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (!S_ISDIR(st.st_mode))
        return {};
    // Folders still to read, by path: one handle open at a time whatever the depth. A
    // folder that cannot be read adds only its own blocks.
    std::vector<std::string> pending{openable_path(path)};
    while (!pending.empty()) {
        // Asked once per folder, not per entry; after a stop `bytes` holds the sum so far.
        if (stop && stop())
            return std::make_error_code(std::errc::operation_canceled);
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        // O_NOFOLLOW makes the open fail if the folder has been swapped for a link since it was
        // queued, so the walk does not leave the tree that way.
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            continue;
        DirReader reader(fd.get());
        std::string_view name;
        std::optional<FileType> type;
        while (reader.next(name, type)) {
            // The name is passed on as a C string, so it has to end in a null byte. `st` is reused
            // for each entry.
            if (::fstatat(fd.get(), name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
            if (S_ISDIR(st.st_mode))
                pending.push_back(join_path(folder, name));
        }
    }
    return {};
}

} // namespace qvl::platform
