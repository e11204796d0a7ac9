#pragma once
// Where a cut transfer goes on. The bytes already in the partial file are trusted only
// after its last checkpoint (by default the last MiB) has been compared with the same
// range of the source: a partial file changed behind our back, or a source that changed
// since, starts the file over, with the reason for the row.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qvl::queue {

inline constexpr std::int64_t default_checkpoint_size = 1024 * 1024;

// Reads what stands for a range of a file: its bytes, or a digest of them when both sides
// can give the same digest (a server's range hash and ours). nullopt when it cannot.
using RangeReader = std::function<std::optional<std::string>(std::int64_t offset, std::int64_t length)>;

struct ResumePoint {
    std::int64_t offset = 0; // where the transfer goes on; 0 starts over
    std::string reason;      // why it starts over; empty when it resumes or had nothing
};

ResumePoint find_resume_point(std::int64_t partial_size, std::int64_t source_size, const RangeReader& partial,
                              const RangeReader& source, std::int64_t checkpoint = default_checkpoint_size);

} // namespace qvl::queue
