// The synchronization plan on snapshots made by hand: the time rules (precision, clock
// offset, daylight saving), the directions, the state of the last run, case-only names
// and deletes.
#include "jobs/sync/sync_plan.h"
#include "../support/sync_plan_lines.h"

#include <gtest/gtest.h>

#include <map>

using namespace qvl::sync;

namespace {

constexpr std::int64_t noon = 1'700'000'000;

SnapshotEntry file(std::string path, std::uint64_t size, std::int64_t modified, std::int64_t precision = 1)
{
    return {std::move(path), false, false, size, modified, precision};
}

SnapshotEntry folder(std::string path)
{
    return {std::move(path), true, false, 0, noon, 1};
}

FolderSnapshot tree(std::vector<SnapshotEntry> entries)
{
    FolderSnapshot snapshot;
    snapshot.entries = std::move(entries);
    snapshot.sort();
    return snapshot;
}

// "kind path" for every action, ticked ones marked with "*".
} // namespace

TEST(SameTime, PrecisionOffsetAndDaylightSaving)
{
    struct Case {
        const char* label;
        std::int64_t left, right, precision, offset;
        bool same;
    };
    const Case cases[] = {
        {"equal", noon, noon, 1, 0, true},
        {"one second apart", noon, noon + 1, 1, 0, false},
        {"LIST drops the seconds", noon + 59, noon, 60, 0, true},
        {"a minute apart in LIST", noon + 60, noon, 60, 0, false},
        {"FAT rounds to even seconds", noon + 1, noon, 2, 0, true},
        {"server five hours ahead", noon, noon + 5 * 3600, 1, 5 * 3600, true},
        {"offset not applied", noon, noon + 5 * 3600, 1, 0, false},
        {"daylight saving forward", noon, noon + 3600, 1, 0, true},
        {"daylight saving back, minutes", noon + 30, noon - 3600, 60, 0, true},
        {"two hours is an edit", noon, noon + 7200, 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_time(c.left, c.right, c.precision, c.offset), c.same) << c.label;
    EXPECT_FALSE(same_time(std::nullopt, noon, 1)) << "an unknown time is never the same";
}

TEST(OffsetFromPairs, MostFilesOfEqualSizeAgree)
{
    const auto left = tree({file("a", 1, noon), file("b", 2, noon + 10), file("c", 3, noon + 20), file("d", 4, noon)});
    const auto right = tree({file("a", 1, noon + 5 * 3600), file("b", 2, noon + 10 + 5 * 3600 + 30),
                             file("c", 3, noon + 20 + 5 * 3600), file("d", 9, noon)});
    EXPECT_EQ(offset_from_pairs(left, right), 5 * 3600);

    const auto scattered = tree({file("a", 1, noon + 100), file("b", 2, noon + 9000), file("c", 3, noon + 50000)});
    EXPECT_EQ(offset_from_pairs(left, scattered), std::nullopt);
    EXPECT_EQ(offset_from_pairs(left, left), std::nullopt) << "no offset is nothing to apply";
}

TEST(PlanSync, LeftToRight)
{
    const auto left = tree({folder("docs"), file("docs/new.txt", 5, noon), file("same.txt", 3, noon),
                            file("edited.txt", 4, noon + 600), file("older.txt", 4, noon - 600),
                            file("resized.txt", 7, noon)});
    const auto right = tree({file("same.txt", 3, noon), file("edited.txt", 4, noon), file("older.txt", 4, noon),
                             file("resized.txt", 8, noon), folder("extra"), file("extra/x", 1, noon)});
    SyncOptions options;
    SyncPlan plan = plan_sync(left, right, options, {});
    EXPECT_EQ(summary(plan), (Lines{"copy → docs *", "copy → docs/new.txt *", "copy → edited.txt *", "skip extra",
                                    "skip extra/x", "copy → older.txt", "copy → resized.txt *"}));
    EXPECT_EQ(plan.same, 1u);

    options.delete_extras = true;
    plan = plan_sync(left, right, options, {});
    EXPECT_EQ(summary(plan), (Lines{"copy → docs *", "copy → docs/new.txt *", "copy → edited.txt *",
                                    "delete right extra/x *", "delete right extra *", "copy → older.txt",
                                    "copy → resized.txt *"}))
        << "a folder is deleted after what it holds";

    options.direction = SyncDirection::right_to_left;
    options.delete_extras = false;
    plan = plan_sync(left, right, options, {});
    EXPECT_EQ(summary(plan), (Lines{"skip docs", "skip docs/new.txt", "copy ← edited.txt", "copy ← extra *",
                                    "copy ← extra/x *", "copy ← older.txt *", "copy ← resized.txt *"}));
}

TEST(PlanSync, CriteriaSizeAndContent)
{
    const auto left = tree({file("a", 3, noon), file("b", 3, noon + 900), file("c", 3, noon)});
    const auto right = tree({file("a", 3, noon + 900), file("b", 3, noon), file("c", 4, noon)});
    SyncOptions options;
    options.criterion = SyncCriterion::size;
    EXPECT_EQ(summary(plan_sync(left, right, options, {})), (Lines{"copy → c *"}));

    options.criterion = SyncCriterion::content;
    const std::map<std::string, std::optional<bool>> equal{{"a", true}, {"b", false}};
    const ContentCheck content = [&](const std::string& path, std::string& why) -> std::optional<bool> {
        why = "unreadable";
        return equal.at(path);
    };
    EXPECT_EQ(summary(plan_sync(left, right, options, {}, content)), (Lines{"copy → b *", "copy → c *"}));
}

TEST(PlanSync, CaseOnlyNamesAreNeverDeletedNorCopiedOver)
{
    const auto left = tree({file("Readme.md", 3, noon), folder("Docs"), file("Docs/a", 1, noon)});
    const auto right = tree({file("README.md", 3, noon), folder("docs"), file("docs/a", 1, noon)});
    SyncOptions options;
    options.delete_extras = true;
    for (const auto direction : {SyncDirection::left_to_right, SyncDirection::both_ways}) {
        options.direction = direction;
        const SyncPlan plan = plan_sync(left, right, options, {});
        for (const SyncAction& action : plan.actions)
            EXPECT_EQ(action.kind, SyncActionKind::conflict) << action.path << ": " << action.reason;
        EXPECT_EQ(plan.actions.size(), 6u);
    }
    // The same names on both sides are no clash, even when two differ only in case.
    const auto both = tree({file("a", 1, noon), file("A", 1, noon)});
    EXPECT_TRUE(plan_sync(both, both, options, {}).actions.empty());
}

TEST(PlanSync, BothWaysUsesTheLastRun)
{
    // The last run left a, b, c and d the same on both sides.
    SyncState last;
    for (const char* path : {"a", "b", "c", "d", "e"})
        last.entries[path] = {SideRecord{false, 1, noon}, SideRecord{false, 1, noon + 5}};
    const auto left = tree({file("a", 2, noon + 100), file("b", 1, noon), file("c", 2, noon + 50),
                            file("e", 1, noon), file("new-left", 1, noon)});
    const auto right = tree({file("a", 1, noon + 5), file("b", 3, noon + 20), file("c", 3, noon + 60),
                             file("d", 1, noon + 5)});
    SyncOptions options;
    options.direction = SyncDirection::both_ways;
    EXPECT_EQ(summary(plan_sync(left, right, options, last)),
              (Lines{"copy → a *", "copy ← b *", "conflict c", "delete right d", "delete left e",
                     "copy → new-left *"}))
        << "d was deleted on the left, e on the right: shown, ticked only with delete on";
    options.delete_extras = true;
    EXPECT_EQ(summary(plan_sync(left, right, options, last))[3], "delete right d *");

    // Without the last run nothing tells a deletion from a new file: copies, newer wins.
    EXPECT_EQ(summary(plan_sync(left, right, options, {})),
              (Lines{"copy → a *", "copy ← b *", "copy ← c *", "copy ← d *", "copy → e *", "copy → new-left *"}));
}

TEST(PlanSync, SecondRunAfterACopyPlansNothingWhateverTheServerTimes)
{
    // A LIST-only server gives the uploaded file its own time, in minutes.
    const auto left = tree({file("page.html", 10, noon), folder("img"), file("img/a.png", 20, noon - 9000)});
    const auto empty = tree({});
    for (const auto direction : {SyncDirection::left_to_right, SyncDirection::both_ways}) {
        SyncOptions options;
        options.direction = direction;
        const SyncPlan first = plan_sync(left, empty, options, {});
        EXPECT_EQ(first.changes(), 3u);
        const SyncState state = state_after(left, empty, first, {});
        const auto right = tree({file("page.html", 10, noon + 4 * 3600 - 40, 60), folder("img"),
                                 file("img/a.png", 20, noon + 4 * 3600, 60)});
        const SyncPlan second = plan_sync(left, right, options, state);
        EXPECT_TRUE(second.actions.empty()) << summary(second).front();
        // The times learnt now keep the third run quiet too, also across a change of
        // daylight-saving time on the server's side.
        const SyncState learnt = state_after(left, right, second, state);
        ASSERT_TRUE(learnt.find("page.html")->right->modified);
        auto shifted = right;
        for (auto& entry : shifted.entries)
            *entry.modified += 3600;
        EXPECT_TRUE(plan_sync(left, shifted, options, learnt).actions.empty());
    }
}

TEST(PlanSync, ACopyThatNeverArrivedIsCopiedAgainNotDeleted)
{
    const auto left = tree({file("a", 1, noon)});
    SyncOptions options;
    options.direction = SyncDirection::both_ways;
    options.delete_extras = true;
    const SyncPlan first = plan_sync(left, tree({}), options, {});
    const SyncState state = state_after(left, tree({}), first, {});
    EXPECT_EQ(summary(plan_sync(left, tree({}), options, state)), (Lines{"copy → a *"}));
}

TEST(PlanSync, UntickedActionsKeepTheLastAgreedState)
{
    SyncState last;
    last.entries["a"] = {SideRecord{false, 1, noon}, SideRecord{false, 1, noon}};
    const auto left = tree({file("a", 2, noon + 100)});
    const auto right = tree({file("a", 3, noon + 200)});
    SyncOptions options;
    options.direction = SyncDirection::both_ways;
    SyncPlan plan = plan_sync(left, right, options, last);
    ASSERT_EQ(summary(plan), (Lines{"conflict a"}));
    const SyncState after = state_after(left, right, plan, last);
    EXPECT_EQ(after.find("a")->left->size, 1u);
    EXPECT_EQ(summary(plan_sync(left, right, options, after)), (Lines{"conflict a"}));
}

TEST(PlanSync, LinksAreListedNotFollowed)
{
    auto link = file("link", 0, noon);
    link.is_link = true;
    const SyncPlan plan = plan_sync(tree({link}), tree({}), {}, {});
    EXPECT_EQ(summary(plan), (Lines{"skip link"}));
    EXPECT_EQ(plan.changes(), 0u);
}

TEST(PlanSync, NothingHappensBelowAFolderThatCouldNotBeRead)
{
    auto left = tree({folder("a"), folder("b"), file("b/x", 1, noon)});
    left.problems.push_back({"a", "Permission denied"});
    const auto right = tree({folder("a"), file("a/kept", 1, noon), file("a/more", 2, noon), folder("b")});
    SyncOptions options;
    options.delete_extras = true;
    const SyncPlan plan = plan_sync(left, right, options, {});
    EXPECT_EQ(summary(plan), (Lines{"skip a", "skip a/kept", "skip a/more", "copy → b/x *"}));
    EXPECT_EQ(plan.actions[1].reason, "the left folder a could not be read");
}
