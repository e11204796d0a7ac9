#include "jobs/queue/resume_check.h"

#include <algorithm>

namespace qvl::queue {

ResumePoint find_resume_point(std::int64_t partial_size, std::int64_t source_size, const RangeReader& partial,
                              const RangeReader& source, std::int64_t checkpoint)
{
    if (partial_size <= 0)
        return {};
    if (source_size >= 0 && partial_size > source_size)
        return {0, "the partial file is longer than the source"};
    const std::int64_t length = std::min(partial_size, std::max<std::int64_t>(checkpoint, 1));
    const std::int64_t offset = partial_size - length;
    const std::optional<std::string> ours = partial(offset, length);
    if (!ours)
        return {0, "the partial file could not be read"};
    const std::optional<std::string> theirs = source(offset, length);
    if (!theirs)
        return {0, "the source could not be read to check the partial file"};
    if (*ours != *theirs)
        return {0, "the partial file's last " + std::to_string(length) + " bytes differ from the source"};
    return {partial_size, {}};
}

} // namespace qvl::queue
