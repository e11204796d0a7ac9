/*
 * Maps the attributes a server sent for one entry to a FileInfo, with a fixed fallback for each
 * absent one; SftpSession::list calls it again with a link's target attributes.
 */
#include "core/remote/sftp/sftp_entry.h"

#include <limits>

#include "core/platform/platform.h"
#include "core/remote/remote_entry_path.h"

namespace qvl {
namespace {

constexpr std::uint32_t file_type_bits = 0170000;
constexpr std::uint32_t directory_type = 0040000;

std::string octal_permissions(std::uint32_t mode)
{
    // Drops the file type and setuid, setgid and sticky bits: 0100644 becomes 0644, giving "644".
    const std::uint32_t bits = mode & 0777;
    std::string text(3, '0');
    text[0] = static_cast<char>('0' + ((bits >> 6) & 7));
    text[1] = static_cast<char>('0' + ((bits >> 3) & 7));
    text[2] = static_cast<char>('0' + (bits & 7));
    return text;
}

} // namespace

std::optional<LocalDateTime> local_date_time(std::int64_t seconds)
{
    LocalDateTime local;
    if (!platform::to_local_time(seconds, 0, local))
        return std::nullopt;
    return local;
}

FileInfo sftp_file_info(std::string_view directory, const SftpEntryAttributes& entry)
{
    FileInfo info;
    info.name = entry.name;
    info.path = remote_entry_path(directory, entry.name);
    // Compares the whole type field, since a block device (0060000) also has the directory bit
    // set.
    info.is_dir = entry.mode && (*entry.mode & file_type_bits) == directory_type;
    info.size = entry.size.value_or(0);
    // Larger values would not fit the signed parameter, so they leave the time empty.
    if (entry.modified && *entry.modified != 0
        && *entry.modified <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        info.modified = local_date_time(static_cast<std::int64_t>(*entry.modified));
    // A mode of 0100000 is nonzero and yields "000", not "---".
    info.permissions = entry.mode && *entry.mode != 0 ? octal_permissions(*entry.mode) : "---";
    info.remote = true;
    return info;
}

} // namespace qvl
