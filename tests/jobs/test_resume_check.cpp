// Where a cut transfer goes on: only after the partial file's last checkpoint matches the source.

#include "jobs/queue/resume_check.h"

#include <gtest/gtest.h>

using namespace qvl::queue;

namespace {

// Stands in for a file. The lambda keeps plain pointers, so the string and the counter must
// outlive the reader. A null `bytes` plays a file that cannot be read, and `reads` counts failed
// attempts as well.
RangeReader reader_of(const std::string* bytes, int* reads = nullptr)
{
    return [bytes, reads](std::int64_t offset, std::int64_t length) -> std::optional<std::string> {
        if (reads)
            ++*reads;
        // A range that goes past the end fails as a whole instead of coming back shortened, so a
        // wrong offset or length shows up as a read error.
        if (!bytes || offset < 0 || offset + length > static_cast<std::int64_t>(bytes->size()))
            return std::nullopt;
        return bytes->substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    };
}

} // namespace

TEST(ResumeCheckTest, ResumesOnlyWhereTheLastCheckpointMatches)
{
    const std::string source = "0123456789abcdefghij";
    struct Case {
        const char* name;
        std::string partial;
        std::int64_t source_size;
        bool source_readable;
        // Zero means starting over, and any other value equals the size of the partial file.
        std::int64_t expected_offset;
        const char* reason_part;
    };
    // With a checkpoint of 4, the 12 bytes of "0123456789ab" are checked at offsets 8 to 11,
    // "89ab". The flipped X sits at offset 11 and is found. "012" has just 3 bytes to compare.
    const Case cases[] = {
        {"nothing there yet", "", 20, true, 0, ""},
        {"a good prefix", "0123456789ab", 20, true, 12, ""},
        {"a good prefix shorter than a checkpoint", "012", 20, true, 3, ""},
        {"the whole file, not yet renamed", source, 20, true, 20, ""},
        {"a flipped byte inside the checkpoint", "0123456789aX", 20, true, 0, "last 4 bytes differ"},
        {"longer than the source", source + "more", 20, true, 0, "longer than the source"},
        {"a source that cannot be read", "0123", 20, false, 0, "source could not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResumePoint point = find_resume_point(static_cast<std::int64_t>(c.partial.size()), c.source_size,
                                                    reader_of(&c.partial), reader_of(c.source_readable ? &source : nullptr),
                                                    4);
        EXPECT_EQ(point.offset, c.expected_offset);
        // An empty reason_part is found in any text, so this line proves nothing for the good
        // rows; the check below demands an empty reason whenever the transfer resumes.
        EXPECT_NE(point.reason.find(c.reason_part), std::string::npos) << point.reason;
        if (c.expected_offset > 0) {
            EXPECT_TRUE(point.reason.empty()) << point.reason;
        }
    }
}

// Only the checkpoint is compared: a flipped byte before it is not looked for, so the
// check costs one checkpoint of reading, never the whole prefix.
TEST(ResumeCheckTest, ReadsOneCheckpointFromEachSide)
{
    const std::string source(100, 'a');
    std::string partial(60, 'a');
    // The checkpoint of 16 covers bytes 44 to 59, so this difference at byte 0 stays unseen and
    // the offset is still 60.
    partial[0] = 'b';
    int partial_reads = 0;
    int source_reads = 0;
    std::int64_t asked_length = 0;
    // Wraps reader_of to note the length asked for; a single read could otherwise still be one of
    // the whole prefix.
    RangeReader source_reader = [&](std::int64_t offset, std::int64_t length) {
        asked_length = length;
        return reader_of(&source, &source_reads)(offset, length);
    };
    const ResumePoint point = find_resume_point(60, 100, reader_of(&partial, &partial_reads), source_reader, 16);
    EXPECT_EQ(point.offset, 60);
    EXPECT_EQ(partial_reads, 1);
    EXPECT_EQ(source_reads, 1);
    EXPECT_EQ(asked_length, 16);
}
