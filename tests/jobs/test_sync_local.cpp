// Synchronizing two local trees end to end: compare, run the ticked actions, keep the
// state, and compare again.
#include "jobs/sync/compare_job.h"
#include "jobs/sync/sync_run_job.h"

#include "../support/temp_dir.h"
#include "../support/sync_plan_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;
using namespace qvl::sync;

namespace {

// ASSERT_EQ leaves only this helper when it fails; the calling test is marked as failed but goes
// on.
void set_time(const fs::path& path, std::time_t seconds)
{
    // The first value is the access time, the second the modification time, both in whole seconds.
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Two folders and the state of their pair, synchronized as the dialog does.
class SyncPair : public ::testing::Test {
protected:
    // Builds the request anew from `options` and `walk` on each call, so a test changes those
    // members between calls to get a different comparison.
    CompareResult compare()
    {
        CompareRequest request;
        request.left = {left.str(), std::nullopt, left.str()};
        request.right = {right.str(), std::nullopt, right.str()};
        request.options = options;
        request.walk = walk;
        // sync() saves under a path made from the same three values. If the two differed, the next
        // comparison would not find the state that sync() kept.
        request.state_file = sync_state_path(state.path(), left.str(), right.str());
        CompareJob job(request);
        job.run();
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(job.failures().empty()) << job.failures().front().reason;
        return job.result();
    }
    // Runs the ticked actions and keeps the state; returns the plan it ran.
    SyncPlan sync()
    {
        // The comparison sees the trees before the run; its listings are needed again below to
        // work out the state.
        const CompareResult result = compare();
        std::vector<SyncAction> ticked;
        for (const SyncAction& action : result.plan.actions)
            if (action.checked)
                ticked.push_back(action);
        SyncRunJob run({left.str(), std::nullopt, left.str()}, {right.str(), std::nullopt, right.str()}, ticked);
        run.run();
        // Failures of single entries are reported without stopping, so the state is still saved
        // and the plan returned.
        for (const auto& failure : run.failures())
            ADD_FAILURE() << failure.entry << ": " << failure.reason;
        // The state is derived from both listings, the whole plan and the previous state, not from
        // the ticked actions alone. A later both-ways comparison relies on it to tell a deletion
        // from a new file.
        EXPECT_TRUE(save_sync_state(sync_state_path(state.path(), left.str(), right.str()), left.str(), right.str(),
                                    state_after(result.left, result.right, result.plan, result.last)));
        return result.plan;
    }

    TempDir left;
    TempDir right;
    // A folder apart from the two trees, so the state file does not turn up in the comparison.
    TempDir state;
    SyncOptions options;
    WalkOptions walk;
};

} // namespace

TEST_F(SyncPair, FirstRunMakesThemEqualSecondHasNothingToDo)
{
    left.file("index.html", "<html>");
    left.file("img/logo.png", std::string(5000, 'x'));
    left.dir("empty");
    left.file(std::string("caf\xe9.txt"), "latin-1 name"); // not valid UTF-8
    right.file("index.html", "old");
    // Gives the right copy a modification time far from that of the left one, which was written
    // just now.
    set_time(right / "index.html", 1'000'000'000);

    // The second round starts from trees the first has already made equal, so it checks that
    // changing to both ways, with the state kept so far, finds nothing to do.
    for (const auto direction : {SyncDirection::left_to_right, SyncDirection::both_ways}) {
        options.direction = direction;
        sync();
        EXPECT_EQ(read_file(right / "index.html"), "<html>");
        EXPECT_EQ(read_file(right / "img/logo.png"), std::string(5000, 'x'));
        EXPECT_TRUE(fs::is_directory(right / "empty"));
        EXPECT_EQ(read_file(right / std::string("caf\xe9.txt")), "latin-1 name");
        const SyncPlan second = compare().plan;
        EXPECT_TRUE(second.actions.empty()) << summary(second).front();
    }

    // Three files changed: exactly three copies, and then nothing again.
    left.file("index.html", "<html>v2");
    left.file("img/logo.png", "new logo");
    left.file(std::string("caf\xe9.txt"), "changed");
    options.direction = SyncDirection::left_to_right;
    EXPECT_EQ(summary(sync()), (Lines{std::string("copy → caf\xe9.txt *"), "copy → img/logo.png *",
                                      "copy → index.html *"}));
    EXPECT_TRUE(compare().plan.actions.empty());
}

TEST_F(SyncPair, CaseOnlyRenameDeletesNothing)
{
    left.file("Report.txt", "q3");
    options.delete_extras = true;
    sync();
    // The right side still has the old spelling. Taken as two unrelated names, this would be a new
    // file on the left and an extra one on the right, which delete_extras would remove.
    fs::rename(left / "Report.txt", left / "report.txt");
    for (const auto direction : {SyncDirection::left_to_right, SyncDirection::both_ways}) {
        options.direction = direction;
        const SyncPlan plan = sync();
        // Both spellings are held back as conflicts, and because nothing is carried out the second
        // direction meets the same situation.
        EXPECT_EQ(summary(plan), (Lines{"conflict Report.txt", "conflict report.txt"}));
        EXPECT_EQ(read_file(right / "Report.txt"), "q3");
        EXPECT_EQ(read_file(left / "report.txt"), "q3");
    }
}

TEST_F(SyncPair, DeleteRemovesExactlyWhatWasListed)
{
    left.file("keep", "k");
    right.file("keep", "k");
    right.file("extra.txt", "e");
    right.file("old/a", "a");
    right.file("old/b", "b");

    EXPECT_EQ(summary(sync()), (Lines{"skip extra.txt", "skip old", "skip old/a", "skip old/b"}))
        << "without delete, extra files are only shown";
    EXPECT_TRUE(fs::exists(right / "extra.txt"));

    options.delete_extras = true;
    // Compares and runs by hand instead of through sync(), which would compare afresh and see the
    // late file, and would also turn the expected failure into a test failure.
    const CompareResult result = compare();
    // The folder now comes after its contents, unlike in the list above, since it can be removed
    // only once it is empty.
    EXPECT_EQ(summary(result.plan),
              (Lines{"delete right extra.txt *", "delete right old/a *", "delete right old/b *", "delete right old *"}));
    // A file that appears after the preview was shown is not deleted, nor its folder.
    right.file("old/late", "arrived after the comparison");
    std::vector<SyncAction> ticked = result.plan.actions;
    SyncRunJob run({left.str(), std::nullopt, left.str()}, {right.str(), std::nullopt, right.str()}, ticked);
    run.run();
    EXPECT_FALSE(fs::exists(right / "extra.txt"));
    EXPECT_FALSE(fs::exists(right / "old/a"));
    EXPECT_EQ(read_file(right / "old/late"), "arrived after the comparison");
    // "old" still holds the late file, so removing the folder fails, and that is the only failure:
    // the listed files inside it are gone.
    ASSERT_EQ(run.failures().size(), 1u);
    EXPECT_EQ(run.failures().front().entry, "old");
    EXPECT_TRUE(fs::exists(right / "keep"));
}

TEST_F(SyncPair, BothWaysChangeOnBothSidesIsAConflict)
{
    left.file("notes.txt", "v1");
    options.direction = SyncDirection::both_ways;
    // This first run copies v1 to the right and records it, which gives the edits below a common
    // starting point. Against it both sides have changed, so neither may overwrite the other.
    sync();
    left.file("notes.txt", "left edit");
    right.file("notes.txt", "right's edit");
    left.file("only-left-new", "n");
    EXPECT_EQ(summary(sync()), (Lines{"conflict notes.txt", "copy → only-left-new *"}));
    EXPECT_EQ(read_file(left / "notes.txt"), "left edit");
    EXPECT_EQ(read_file(right / "notes.txt"), "right's edit");
    EXPECT_EQ(summary(sync()), (Lines{"conflict notes.txt"})) << "the time the copy got is learnt";
    // A deletion on one side is told from a new file on the other.
    fs::remove(right / "only-left-new");
    options.delete_extras = true;
    // The state remembers that both sides had the file, so its absence on the right means it was
    // deleted there. The first time, without that record, the same picture led to a copy to the
    // right.
    EXPECT_EQ(summary(sync()), (Lines{"conflict notes.txt", "delete left only-left-new *"}));
    EXPECT_FALSE(fs::exists(left / "only-left-new"));
}

TEST_F(SyncPair, MasksAndContent)
{
    left.file("a.html", "same");
    left.file("b.html", "left");
    left.file("skip.log", "log");
    left.file("cache/x.html", "c");
    right.file("a.html", "same");
    // Four bytes, like "left", and given the same time below, so size and time cannot tell the two
    // apart and only reading them can.
    right.file("b.html", "rght");
    set_time(left / "a.html", 1'000'000'000);
    // The reverse case: the times are 500 seconds apart but the contents are equal, so a.html must
    // not appear in the plan.
    set_time(right / "a.html", 1'000'000'500);
    set_time(left / "b.html", 1'000'000'000);
    set_time(right / "b.html", 1'000'000'000);
    walk.include = "*.html";
    // cache/x.html fits the include mask, so it is this exclusion that keeps it out; skip.log is
    // left out by the include mask.
    walk.exclude = "cache";
    options.criterion = SyncCriterion::content;
    const CompareResult result = compare();
    EXPECT_EQ(summary(result.plan), (Lines{"copy → b.html *"}));
    ASSERT_FALSE(result.notes.empty());
    EXPECT_EQ(result.notes.back(), "Contents compared by reading both files (SHA-256).");
}

TEST_F(SyncPair, AMissingFolderFailsTheComparison)
{
    // Built by hand because compare() treats any failure as a test failure.
    CompareRequest request;
    request.left = {(left / "gone").string(), std::nullopt, "gone"};
    request.right = {right.str(), std::nullopt, right.str()};
    CompareJob job(request);
    job.run();
    ASSERT_EQ(job.failures().size(), 1u);
    // The failure is listed under the third field of the side, "gone", and not under the full
    // path.
    EXPECT_EQ(job.failures().front().entry, "gone");
}
