#include "core/platform/sparse_copy.h"

#include "core/platform/posix_error.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace qvl::platform {
namespace {

// Copies [offset, end) between the same offsets of the two files; copy_file_range where
// the file systems allow it, pread/pwrite otherwise. Stops early at the source's end.
std::error_code copy_region(int in, int out, off_t offset, off_t end, std::size_t chunk, bool& use_copy_range,
                            const std::function<bool(std::uint64_t)>& report, off_t& reached, bool& cancelled)
{
    std::unique_ptr<char[]> buffer;
    off_t in_offset = offset;
    off_t out_offset = offset;
    while (in_offset < end) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(chunk), end - in_offset));
        ssize_t n;
        if (use_copy_range) {
            n = ::copy_file_range(in, &in_offset, out, &out_offset, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                use_copy_range = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer = std::make_unique<char[]>(chunk);
            n = ::pread(in, buffer.get(), want, in_offset);
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::pwrite(out, buffer.get() + written, static_cast<std::size_t>(n - written),
                                           out_offset + written);
                if (w < 0 && errno != EINTR)
                    return last_error();
                written += std::max<ssize_t>(w, 0);
            }
            if (n > 0) {
                in_offset += n;
                out_offset += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (n == 0)
            break; // the source ended early
        reached = in_offset;
        if (!report(static_cast<std::uint64_t>(n))) {
            cancelled = true;
            return {};
        }
    }
    reached = in_offset;
    return {};
}

} // namespace

bool has_holes(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
        && static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

std::error_code copy_keeping_holes(int in, int out, std::uint64_t size, std::size_t chunk,
                                   const std::function<bool(std::uint64_t)>& progress, std::uint64_t& copied,
                                   bool& cancelled)
{
    copied = 0;
    cancelled = false;
    auto end = static_cast<off_t>(size);
    bool use_copy_range = true;
    off_t position = 0;
    const auto report = [&](std::uint64_t bytes) { return !progress || progress(bytes); };
    while (position < end) {
        off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                return last_error();
            // Nothing but a hole up to the end, or the file shrank to `position`.
            struct stat st {};
            if (::fstat(in, &st) != 0)
                return last_error();
            end = std::clamp<off_t>(st.st_size, position, end);
            data = end;
        }
        data = std::min(data, end);
        off_t hole = data < end ? ::lseek(in, data, SEEK_HOLE) : end;
        if (hole < 0)
            return last_error();
        hole = std::min(hole, end);
        if (data > position && !report(static_cast<std::uint64_t>(data - position))) {
            cancelled = true;
            return {};
        }
        position = data;
        if (data == hole)
            continue;
        off_t reached = data;
        if (auto error = copy_region(in, out, data, hole, chunk, use_copy_range, report, reached, cancelled))
            return error;
        position = reached;
        if (cancelled)
            return {};
        if (reached < hole)
            break; // the source shrank
    }
    // The length, and with it a hole at the end, comes from the truncation.
    if (::ftruncate(out, position) != 0)
        return last_error();
    copied = static_cast<std::uint64_t>(position);
    return {};
}

} // namespace qvl::platform
