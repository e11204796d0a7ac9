// Copy, search and checksums of a tree deeper than the open-file limit and the path
// length limit: each job goes as deep as paths allow, fails once for the first folder
// beyond, names it shortened, and ends with no descriptor more open than it began.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "deep_tree.h"
#include "jobs/checksum_job.h"
#include "jobs/copy_job.h"
#include "jobs/search_job.h"
#include "temp_dir.h"

using namespace qvl::jobs;

namespace {

constexpr int depth = 450;          // 10-byte names: about 4,950 bytes of path
constexpr char level_name[] = "level-name";

class DeepTreeJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(source.c_str(), 0755);
        ::mkdir(copy.c_str(), 0755);
        make_deep_tree(source, depth, level_name, "file");
    }
    void TearDown() override
    {
        remove_deep_tree(source);
        remove_deep_tree(copy);
    }

    // Runs `job` with at most 32 descriptors; none may stay open after it.
    void run_limited(Job& job)
    {
        const int before = open_descriptor_count();
        OpenFileLimit limit(32);
        job.run();
        EXPECT_EQ(open_descriptor_count(), before);
    }

    // Each failure is about a path beyond the limit, shown shortened.
    static void expect_too_deep_failures(const Job& job, std::size_t at_most)
    {
        const auto failures = job.failures();
        ASSERT_GE(failures.size(), 1u);
        EXPECT_LE(failures.size(), at_most);
        for (const auto& failure : failures) {
            EXPECT_LE(failure.entry.size(), 260u) << failure.entry;
            EXPECT_NE(failure.entry.find("/\u2026/"), std::string::npos) << failure.entry;
            EXPECT_TRUE(failure.entry.ends_with(level_name) || failure.entry.ends_with("file")) << failure.entry;
            EXPECT_NE(failure.reason.find("File name too long"), std::string::npos) << failure.reason;
            EXPECT_LE(failure.reason.size(), 400u) << failure.reason;
        }
    }

    TempDir dir;
    // Equal lengths, so the copy's paths reach the limit where the source's do.
    std::string source = (dir / "s").string();
    std::string copy = (dir / "c").string();
};

TEST_F(DeepTreeJobs, CopyGoesAsDeepAsPathsAllow)
{
    CopyOptions options;
    options.sources = {source};
    options.destination = copy;
    CopyJob job(options, nullptr);
    run_limited(job);

    // Folder and file at the last level within the limit may each fail once.
    expect_too_deep_failures(job, 2);
    EXPECT_GT(deep_tree_depth(copy + "/s", level_name), 350);
}

TEST_F(DeepTreeJobs, SearchGoesAsDeepAsPathsAllow)
{
    SearchOptions options;
    options.start_folder = source;
    options.name_patterns = "file";
    SearchJob job(options);
    run_limited(job);

    expect_too_deep_failures(job, 1);
    EXPECT_GT(job.found_count(), 350u);
}

TEST_F(DeepTreeJobs, ChecksumsGoAsDeepAsPathsAllow)
{
    ChecksumOptions options;
    options.base_folder = dir.str();
    options.sources = {source};
    ChecksumJob job(options);
    run_limited(job);

    expect_too_deep_failures(job, 1);
    EXPECT_GT(job.entries().size(), 350u);
}

} // namespace
