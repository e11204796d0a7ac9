// The local delete job: progress over a large tree, Cancel between entries, trees
// deeper than the open-file limit and the path limit, and the link rules of the delete.

#include <atomic>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "deep_tree.h"
#include "jobs/delete_job.h"
#include "jobs/job.h"
#include "temp_dir.h"

using namespace qvl::jobs;
namespace fs = std::filesystem;

namespace {

bool exists_itself(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::size_t entries_below(const fs::path& root)
{
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        ++count;
    return count;
}

class DeleteJobTest : public ::testing::Test {
protected:
    // 20 folders of 99 files each under "big": 2,000 entries below it, 2,001 with it.
    fs::path big_tree()
    {
        for (int folder = 0; folder < 20; ++folder)
            for (int file = 0; file < 99; ++file)
                dir.file("big/d" + std::to_string(folder) + "/f" + std::to_string(file), "data");
        return dir / "big";
    }

    TempDir dir;
};

TEST_F(DeleteJobTest, RemovesATreeOf2000EntriesWithProgress)
{
    const auto tree = big_tree();
    const auto single = dir.file("single.txt", "x");
    ASSERT_EQ(entries_below(tree), 2000u);

    std::vector<JobProgress> seen;
    DeleteJob job({tree.string(), single.string()}, [&](const std::string&) {
        if (seen.size() < 5)
            seen.push_back(job.progress());
    });
    job.run();

    EXPECT_TRUE(job.failures().empty());
    EXPECT_FALSE(exists_itself(tree));
    EXPECT_FALSE(exists_itself(single));
    const auto done = job.progress();
    EXPECT_TRUE(done.totals_known);
    EXPECT_EQ(done.files_total, 2002u);
    EXPECT_EQ(done.files_done, 2002u);
    EXPECT_EQ(done.bytes_total, 0u);
    // The totals are known before the first entry goes, and the count climbs one by one.
    ASSERT_EQ(seen.size(), 5u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].totals_known);
        EXPECT_EQ(seen[i].files_total, 2002u);
        EXPECT_EQ(seen[i].files_done, i + 1);
        EXPECT_TRUE(seen[i].current_file.starts_with(tree.string() + "/d")) << seen[i].current_file;
    }
}

TEST_F(DeleteJobTest, CancelStopsBetweenEntriesAndLeavesTheRestUntouched)
{
    const auto tree = big_tree();
    const auto later = dir.file("later.txt", "kept");
    std::set<std::string> removed;
    std::shared_ptr<DeleteJob> job;
    job = std::make_shared<DeleteJob>(std::vector<std::string>{tree.string(), later.string()},
                                      [&](const std::string& path) {
                                          removed.insert(path);
                                          if (removed.size() == 700)
                                              job->cancel();
                                      });
    job->run();

    EXPECT_TRUE(job->failures().empty()); // a cancel is no failure
    EXPECT_EQ(removed.size(), 700u);
    EXPECT_EQ(job->progress().files_done, 700u);
    // Exactly what was reported removed is gone; everything else is there, whole.
    EXPECT_EQ(entries_below(tree), 2000u - 700u);
    for (const auto& path : removed)
        EXPECT_FALSE(exists_itself(path)) << path;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            EXPECT_EQ(read_file(it->path()), "data");
        }
    }
    EXPECT_EQ(read_file(later), "kept");
}

TEST_F(DeleteJobTest, LinkRules)
{
    dir.file("outside/keep.txt", "keep");
    dir.file("target.txt", "target");
    dir.file("tree/inner/file", "x");
    dir.link("tree/to-outside", (dir / "outside").string());
    dir.link("tree/inner/to-file", (dir / "target.txt").string());
    dir.link("link-to-folder", (dir / "outside").string());
    dir.link("link-to-file", (dir / "target.txt").string());
    dir.link("dangling", (dir / "nothing-here").string());

    DeleteJob job({(dir / "link-to-folder").string(), (dir / "tree").string(), (dir / "link-to-file").string(),
                   (dir / "dangling").string(), (dir / "already-gone").string()});
    job.run();

    // A link to a folder, given itself, fails and removes nothing; the job goes on.
    const auto failures = job.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].entry, (dir / "link-to-folder").string());
    EXPECT_EQ(failures[0].reason, "Is a symbolic link to a directory");
    EXPECT_TRUE(exists_itself(dir / "link-to-folder"));
    // Links inside the tree go as links; what they lead to stays.
    EXPECT_FALSE(exists_itself(dir / "tree"));
    EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");
    // A link to a file goes itself; its target stays.
    EXPECT_FALSE(exists_itself(dir / "link-to-file"));
    EXPECT_EQ(read_file(dir / "target.txt"), "target");
    // A link whose target is missing, and a missing entry, are left alone as done.
    EXPECT_TRUE(exists_itself(dir / "dangling"));
    // Every selected entry but the failed one counts as done.
    EXPECT_EQ(job.progress().files_done + 1, job.progress().files_total);
}

TEST_F(DeleteJobTest, RemovesATreeDeeperThanTheOpenFileAndPathLimits)
{
    // 600 levels of 10-byte names: 6,600 bytes of path, with at most 32 descriptors.
    const std::string top = (dir / "deep").string();
    ::mkdir(top.c_str(), 0755);
    make_deep_tree(top, 600, "level-name", "file");
    const auto outside = dir.file("outside/keep.txt", "keep");

    std::shared_ptr<DeleteJob> job;
    {
        const int before = open_descriptor_count();
        OpenFileLimit limit(32);
        job = std::make_shared<DeleteJob>(std::vector<std::string>{top});
        job->run();
        EXPECT_EQ(open_descriptor_count(), before);
    }
    EXPECT_TRUE(job->failures().empty()) << job->failures().front().entry << ": " << job->failures().front().reason;
    EXPECT_FALSE(exists_itself(top));
    EXPECT_EQ(job->progress().files_total, 1u + 600 + 601);
    EXPECT_EQ(job->progress().files_done, job->progress().files_total);
    EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(DeleteJobTest, AFolderMovedOutOfTheTreeMidWalkStopsTheRemovalThere)
{
    // The walk climbs back through "..": once a folder it is in has been moved out of
    // the tree, ".." is no longer the folder it came from, and nothing outside goes.
    dir.file("tree/a/b/file-1", "1");
    dir.file("tree/a/b/file-2", "2");
    dir.file("tree/a/b/file-3", "3");
    dir.file("elsewhere/keep.txt", "keep");
    bool moved = false;
    DeleteJob job({(dir / "tree").string()}, [&](const std::string&) {
        if (!moved) {
            moved = true;
            fs::rename(dir / "tree/a/b", dir / "elsewhere/b");
        }
    });
    job.run();

    const auto failures = job.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].reason, "The folder was moved elsewhere while it was being removed");
    EXPECT_EQ(read_file(dir / "elsewhere/keep.txt"), "keep");
    EXPECT_TRUE(exists_itself(dir / "tree/a"));
}

} // namespace
