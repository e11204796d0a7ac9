// Permission bits and owners of local entries, and the names of users and groups.

#include "core/platform/platform.h"

#include "core/platform/posix_error.h"

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvl::platform {
namespace {

// The permission bits with setuid, setgid and sticky. File type bits of a full st_mode are cut
// off: 0100644 becomes 0644.
constexpr std::uint32_t mode_bits = 07777;

// getpwent and getgrent walk one process-wide cursor.
std::mutex& database_mutex()
{
    // One mutex serves both the user and the group walk, so the two also wait for each other.
    static std::mutex mutex;
    return mutex;
}

// The buffer size the reentrant look-ups ask for, with a floor for systems that do
// not say.
std::size_t lookup_buffer_size(int which)
{
    // sysconf gives -1 when the system names no size, and the floor is used then.
    const long size = ::sysconf(which);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{16384};
}

// Retries a reentrant look-up with a larger buffer while it says ERANGE.
template <typename Record, typename Lookup>
bool look_up(int size_hint, Record& record, std::string& buffer, Lookup&& lookup)
{
    // The record's strings point into this buffer, so the caller owns it and must keep it
    // unchanged while reading them.
    buffer.resize(lookup_buffer_size(size_hint));
    for (;;) {
        Record* found = nullptr;
        const int error = lookup(&record, buffer.data(), buffer.size(), &found);
        // Doubling stops at 16 MiB: from 16384 bytes that is ten doublings, after which ERANGE
        // counts as a failed look-up.
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing entry is reported as success with a null `found`, so both have to be checked.
        // Callers cannot tell a missing entry from a failed look-up.
        return error == 0 && found;
    }
}

std::vector<std::string> sorted_unique(std::vector<std::string> names)
{
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

uid_t user_or_unchanged(std::optional<std::uint32_t> user)
{
    // An id of -1 tells fchownat to leave that owner as it is, so user and group can be changed
    // separately.
    return user ? static_cast<uid_t>(*user) : static_cast<uid_t>(-1);
}

gid_t group_or_unchanged(std::optional<std::uint32_t> group)
{
    return group ? static_cast<gid_t>(*group) : static_cast<gid_t>(-1);
}

} // namespace

std::error_code set_permissions(const std::string& path, std::uint32_t mode)
{
    // Without AT_SYMLINK_NOFOLLOW a link is followed and its target's mode changes, unlike in
    // set_permissions_at.
    if (::fchmodat(AT_FDCWD, openable_path(path).c_str(), static_cast<mode_t>(mode & mode_bits), 0) != 0)
        return last_error();
    return {};
}

std::error_code set_permissions_at(int folder_fd, const std::string& name, std::uint32_t mode)
{
    // The C library refuses a link here (EOPNOTSUPP) rather than changing its target.
    if (::fchmodat(folder_fd, name.c_str(), static_cast<mode_t>(mode & mode_bits), AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    return {};
}

std::error_code set_permissions_of(int fd, std::uint32_t mode)
{
    // Works on the open file itself, so a rename or replacement under its name cannot redirect the
    // change.
    if (::fchmod(fd, static_cast<mode_t>(mode & mode_bits)) != 0)
        return last_error();
    return {};
}

std::error_code set_owner(const std::string& path, std::optional<std::uint32_t> user,
                          std::optional<std::uint32_t> group)
{
    // AT_FDCWD resolves a relative path from the working directory; an absolute one ignores the
    // descriptor.
    return set_owner_at(AT_FDCWD, openable_path(path), user, group);
}

std::error_code set_owner_at(int folder_fd, const std::string& name, std::optional<std::uint32_t> user,
                             std::optional<std::uint32_t> group)
{
    // A link's own owner changes, not its target's. Changing the owner can clear the setuid and
    // setgid bits, so a caller setting both must set the mode afterwards.
    if (::fchownat(folder_fd, name.c_str(), user_or_unchanged(user), group_or_unchanged(group), AT_SYMLINK_NOFOLLOW)
        != 0)
        return last_error();
    return {};
}

std::error_code entry_owner(const std::string& path, EntryOwner& out)
{
    struct stat st;
    if (::lstat(openable_path(path).c_str(), &st) != 0)
        return last_error();
    out.user = static_cast<std::uint32_t>(st.st_uid);
    out.group = static_cast<std::uint32_t>(st.st_gid);
    return {};
}

std::optional<std::string> user_name(std::uint32_t user)
{
    passwd record{};
    std::string buffer;
    if (!look_up(_SC_GETPW_R_SIZE_MAX, record, buffer, [user](passwd* r, char* b, std::size_t n, passwd** found) {
            return ::getpwuid_r(static_cast<uid_t>(user), r, b, n, found);
        }))
        return std::nullopt;
    // Copied into a string of its own because pw_name points into `buffer`, which ends with this
    // function.
    return std::string(record.pw_name);
}

std::optional<std::string> group_name(std::uint32_t group)
{
    struct group record {};
    std::string buffer;
    if (!look_up(_SC_GETGR_R_SIZE_MAX, record, buffer,
                 [group](struct group* r, char* b, std::size_t n, struct group** found) {
                     return ::getgrgid_r(static_cast<gid_t>(group), r, b, n, found);
                 }))
        return std::nullopt;
    return std::string(record.gr_name);
}

std::optional<std::uint32_t> user_id(const std::string& name)
{
    passwd record{};
    std::string buffer;
    // The text is looked up purely as a name: "1000" is not read as a number.
    if (!look_up(_SC_GETPW_R_SIZE_MAX, record, buffer, [&name](passwd* r, char* b, std::size_t n, passwd** found) {
            return ::getpwnam_r(name.c_str(), r, b, n, found);
        }))
        return std::nullopt;
    return static_cast<std::uint32_t>(record.pw_uid);
}

std::optional<std::uint32_t> group_id(const std::string& name)
{
    struct group record {};
    std::string buffer;
    if (!look_up(_SC_GETGR_R_SIZE_MAX, record, buffer,
                 [&name](struct group* r, char* b, std::size_t n, struct group** found) {
                     return ::getgrnam_r(name.c_str(), r, b, n, found);
                 }))
        return std::nullopt;
    return static_cast<std::uint32_t>(record.gr_gid);
}

std::vector<std::string> user_names()
{
    std::vector<std::string> names;
    // Held from the rewind to the close, since another walk in between would move the shared
    // cursor and make this one skip or repeat entries.
    const std::lock_guard lock(database_mutex());
    ::setpwent();
    // The entry lies in static storage that the next call may overwrite, so its name is copied at
    // once.
    while (const passwd* entry = ::getpwent())
        names.emplace_back(entry->pw_name);
    ::endpwent();
    return sorted_unique(std::move(names));
}

std::vector<std::string> group_names()
{
    std::vector<std::string> names;
    const std::lock_guard lock(database_mutex());
    ::setgrent();
    while (const group* entry = ::getgrent())
        names.emplace_back(entry->gr_name);
    ::endgrent();
    return sorted_unique(std::move(names));
}

std::error_code read_link(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    const std::string link = openable_path(path);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return last_error();
        // readlink cuts a long target without saying so and adds no null byte, so a full buffer
        // may mean a cut one. A target of 255 bytes is accepted at once; one of 256 fills the
        // buffer and is read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace qvl::platform
