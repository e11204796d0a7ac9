// The Rename Many job in a real folder: swaps, cycles and chains through temporary
// names, names that are not UTF-8, failures midway (each entry ends with its old or its
// new name and the failure is listed), a conflict that arose after the preview, and
// undo with the same job.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/temp_name.h"
#include "jobs/rename/rename_many_job.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl::jobs;

// The folder as name -> content ("<dir>" for a folder), by the exact bytes of each name.
std::map<std::string, std::string> contents(const TempDir& dir)
{
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            result[name] = "<dir>";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        result[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return result;
}

std::shared_ptr<RenameManyJob> run(const TempDir& dir, std::vector<RenamePair> renames,
                                   RenameManyJob::StepHook after_step = {})
{
    RenameManyOptions options;
    options.folder = dir.str();
    options.renames = std::move(renames);
    auto job = std::make_shared<RenameManyJob>(std::move(options), std::move(after_step));
    job->run();
    return job;
}

std::string failure_text(const RenameManyJob& job)
{
    std::string text;
    for (const auto& failure : job.failures())
        text += failure.entry + ": " + failure.reason + "\n";
    return text;
}

bool any_temporary(const std::map<std::string, std::string>& folder)
{
    for (const auto& [name, content] : folder)
        if (qvl::is_temporary_name(name))
            return true;
    return false;
}

TEST(RenameManyLocal, SwapCycleAndChainThenUndo)
{
    TempDir dir;
    for (const char* name : {"a", "b", "x", "y", "z", "1", "2", "3", "other"})
        dir.file(name, std::string("content of ") + name);
    dir.dir("folder");
    const auto before = contents(dir);

    const std::vector<RenamePair> renames{{"a", "b"}, {"b", "a"},                        // a swap
                                          {"x", "y"}, {"y", "z"}, {"z", "x"},            // a 3-cycle
                                          {"1", "2"}, {"2", "3"}, {"3", "4"},            // a chain
                                          {"folder", "renamed folder"}};
    const auto job = run(dir, renames);
    EXPECT_TRUE(job->failures().empty()) << failure_text(*job);
    auto expected = before;
    for (const auto& pair : renames)
        expected.erase(pair.from);
    for (const auto& pair : renames)
        expected[pair.to] = before.at(pair.from);
    EXPECT_EQ(contents(dir), expected);
    EXPECT_EQ(job->progress().files_done, renames.size());
    EXPECT_EQ(job->progress().files_total, renames.size());
    for (const auto& outcome : job->outcomes())
        EXPECT_TRUE(outcome.renamed) << outcome.names.from;

    const auto undo = run(dir, job->undo_renames());
    EXPECT_TRUE(undo->failures().empty()) << failure_text(*undo);
    EXPECT_EQ(contents(dir), before);
}

TEST(RenameManyLocal, NamesThatAreNotUtf8KeepTheirBytes)
{
    TempDir dir;
    const std::string latin1 = "caf\xE9";
    const std::string broken = "\xFF\xFEname";
    dir.file(latin1 + ".txt", "1");
    dir.file(broken, "2");
    const auto job = run(dir, {{latin1 + ".txt", broken}, {broken, latin1 + ".md"}});
    EXPECT_TRUE(job->failures().empty()) << failure_text(*job);
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{broken, "1"}, {latin1 + ".md", "2"}}));
}

struct MidwayCase {
    const char* label;
    std::vector<RenamePair> renames;
    std::string vanish_after; // the step (by its new name) after which...
    std::string vanishing;    // ...this file is removed, so a later step fails
    std::map<std::string, std::string> expected; // name -> whose content
    std::vector<std::string> failed;             // old names with a failure listed
};

void PrintTo(const MidwayCase& c, std::ostream* out)
{
    *out << c.label;
}

class RenameManyMidway : public testing::TestWithParam<MidwayCase> {};

TEST_P(RenameManyMidway, EveryFileHasItsOldOrNewNameAndTheFailureIsListed)
{
    const MidwayCase& c = GetParam();
    TempDir dir;
    for (const auto& pair : c.renames)
        dir.file(pair.from, pair.from);
    const auto job = run(dir, c.renames, [&](const RenameStep& step) {
        const bool match = c.vanish_after == "temporary" ? step.to_temporary : step.to == c.vanish_after;
        if (match)
            fs::remove(dir / c.vanishing);
    });
    const auto folder = contents(dir);
    EXPECT_FALSE(any_temporary(folder));
    EXPECT_EQ(folder, c.expected);

    std::vector<std::string> failed;
    for (const auto& outcome : job->outcomes()) {
        if (!outcome.error.empty())
            failed.push_back(outcome.names.from);
        // What the outcome says matches the folder.
        const std::string& now = outcome.renamed ? outcome.names.to : outcome.names.from;
        if (outcome.names.from != c.vanishing) {
            EXPECT_EQ(folder.count(now), 1u) << outcome.names.from << " should be at " << now;
        }
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_GE(job->failures().size(), c.failed.size());
    for (const auto& failure : job->failures())
        EXPECT_FALSE(failure.reason.empty());

    // Undo puts back exactly what was renamed.
    const auto undo = run(dir, job->undo_renames());
    EXPECT_TRUE(undo->failures().empty()) << failure_text(*undo);
    for (const auto& [name, content] : contents(dir))
        EXPECT_EQ(name, content);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RenameManyMidway,
    testing::Values(
        // a -> tmp, b -> a fails (b is gone): a gets its name back.
        MidwayCase{"second step of a swap", {{"a", "b"}, {"b", "a"}}, "temporary", "b", {{"a", "a"}}, {"a", "b"}},
        // x -> tmp, z -> x, y -> z fails: z's step is taken back, x gets its name back.
        MidwayCase{"middle of a cycle",
                   {{"x", "y"}, {"y", "z"}, {"z", "x"}},
                   "x",
                   "y",
                   {{"x", "x"}, {"z", "z"}},
                   {"x", "y", "z"}},
        // 3 -> 4, then 2 is gone: 2 -> 3 fails and 1 -> 2 is not tried.
        MidwayCase{"chain", {{"1", "2"}, {"2", "3"}, {"3", "4"}}, "4", "2", {{"1", "1"}, {"4", "3"}}, {"1", "2"}},
        // The failure of one chain leaves the others to run.
        MidwayCase{"independent renames go on",
                   {{"p", "q"}, {"r", "s"}},
                   "q",
                   "r",
                   {{"q", "p"}},
                   {"r"}}),
    [](const testing::TestParamInfo<MidwayCase>& info) {
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(RenameManyLocal, AConflictThatAroseAfterThePreviewRenamesNothing)
{
    TempDir dir;
    dir.file("a", "a");
    dir.file("b", "b");
    dir.file("taken", "outside"); // appeared after the preview
    const auto job = run(dir, {{"a", "a2"}, {"b", "taken"}});
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"a", "a"}, {"b", "b"}, {"taken", "outside"}}));
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, (dir / "b").string());
    EXPECT_EQ(job->failures()[0].reason, "A file of this name already exists in the folder");
    EXPECT_TRUE(job->undo_renames().empty());
}

TEST(RenameManyLocal, AnEntryGoneSinceThePreviewRenamesNothing)
{
    TempDir dir;
    dir.file("a", "a");
    const auto job = run(dir, {{"a", "a2"}, {"gone", "g2"}});
    EXPECT_EQ(contents(dir), (std::map<std::string, std::string>{{"a", "a"}}));
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].reason, "The file is no longer in the folder");
}

TEST(RenameManyLocal, AFolderThatCannotBeReadIsOneFailure)
{
    TempDir dir;
    RenameManyOptions options;
    options.folder = (dir / "missing").string();
    options.renames = {{"a", "b"}};
    RenameManyJob job(std::move(options));
    job.run();
    ASSERT_EQ(job.failures().size(), 1u);
    EXPECT_TRUE(job.failures()[0].reason.starts_with("Cannot read the folder: ")) << job.failures()[0].reason;
}

} // namespace
