// Search: name patterns, case folding, content across block boundaries, hidden entries,
// links and loops, names that are not UTF-8, streaming and Stop.

#include <algorithm>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "jobs/name_matcher.h"
#include "jobs/search_job.h"
#include "jobs/job.h"
#include "temp_dir.h"
#include "wait.h"

using namespace qvl::jobs;

namespace {

// Checks name matching through a table of patterns, then runs whole searches over small trees
// built in a temporary folder. In most tests search() fills the options, run_search() runs the job
// to its end, and found_paths() turns the results into a set of full paths, so the order in which
// the walk meets entries does not matter. The streaming test and the runner test hand their jobs
// to a JobRunner instead, because they have to watch or cancel a job while it is still running.
struct MatchCase {
    const char* patterns;
    bool case_sensitive;
    const char* name;
    bool expected;
};

class NameMatcherTable : public ::testing::TestWithParam<MatchCase> {};

// A fresh matcher is built for each row, so no row depends on another. The message repeats
// patterns and name because gtest would print a plain struct only as raw bytes.
TEST_P(NameMatcherTable, Matches)
{
    const auto& c = GetParam();
    EXPECT_EQ(NameMatcher(c.patterns, c.case_sensitive).matches(c.name), c.expected)
        << "patterns '" << c.patterns << "' name '" << c.name << "'";
}

// A pattern without wildcards matches anywhere in the name, as "report" does in "Old-REPORT.pdf",
// while one with a wildcard must cover the whole name: "rep*" refuses "a-report". Blanks around a
// pattern do not count, a backslash makes the next character literal, and a bracket that is never
// closed stands for itself. "*a*b*c*" needs its letters in that order, so "xxaxxcxxbxx" fails for
// want of a "c" after the "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, NameMatcherTable,
    ::testing::Values(
        MatchCase{"*.txt;*.md", false, "notes.TXT", true}, MatchCase{"*.txt;*.md", false, "README.md", true},
        MatchCase{"*.txt;*.md", false, "notes.txt.bak", false}, MatchCase{"*.txt", true, "notes.TXT", false},
        MatchCase{" *.txt ; ", false, "a.txt", true}, MatchCase{"", false, "anything", true},
        MatchCase{"*", false, ".hidden", true}, MatchCase{"report", false, "Old-REPORT.pdf", true},
        MatchCase{"rep*", false, "report.pdf", true}, MatchCase{"rep*", false, "a-report", false},
        MatchCase{"a?c", false, "abc", true}, MatchCase{"a?c", false, "ac", false},
        // '?' takes one character, however many bytes it has in UTF-8.
        MatchCase{"a?c", false, "a\xc3\xa9" "c", true},
        MatchCase{"[a-c]*.log", false, "B1.log", true}, MatchCase{"[!a-c]*.log", false, "d.log", true},
        MatchCase{"[!a-c]*.log", false, "a.log", false}, MatchCase{"*.[ch]", true, "x.h", true},
        MatchCase{"a\\*b", true, "a*b", true}, MatchCase{"a\\*b", true, "axb", false},
        MatchCase{"[unclosed", false, "[unclosed", true}, MatchCase{"*a*b*c*", false, "xxaxxbxxcxx", true},
        MatchCase{"*a*b*c*", false, "xxaxxcxxbxx", false},
        // Full Unicode case folding for valid UTF-8 names.
        MatchCase{"*\xc3\xa4rger*", false, "\xc3\x84RGER.txt", true},
        MatchCase{"stra\xc3\x9f" "e", false, "STRASSE", true},
        MatchCase{"*\xc3\xa4rger*", true, "\xc3\x84RGER.txt", false},
        // A name that is not UTF-8 still has its ASCII letters folded.
        MatchCase{"*.txt", false, "bad\xff.TXT", true}, MatchCase{"bad?.txt", false, "bad\xff.txt", true}));

// Options not given here keep their defaults, and a test that needs hidden entries, followed links
// or small blocks sets them on the returned value. Leaving out the text makes it a search by name
// alone.
SearchOptions search(std::string start, std::string patterns, std::string text = {})
{
    SearchOptions options;
    options.start_folder = std::move(start);
    options.name_patterns = std::move(patterns);
    options.contained_text = std::move(text);
    return options;
}

// Results and failures are complete once this returns. The options come by value, so a caller can
// change one field of its own copy and search again.
std::shared_ptr<SearchJob> run_search(SearchOptions options)
{
    auto job = std::make_shared<SearchJob>(std::move(options));
    job->run();
    return job;
}

// A set would fold an entry reported twice into one, so a duplicate shows only where a test
// compares found_count() as well.
std::set<std::string> found_paths(SearchJob& job)
{
    std::set<std::string> paths;
    for (const auto& result : job.results().take())
        paths.insert(result.folder + "/" + result.name);
    return paths;
}

class SearchJobTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the trees of two tests never mix.
    TempDir dir;
    std::string root() const { return dir.str(); }
    // Joined with a single slash just as found_paths() joins folder and name, so the two can be
    // compared as text.
    std::string at(const std::string& relative) const { return dir.str() + "/" + relative; }
};

TEST_F(SearchJobTest, FindsNamesByPatternThroughTheTreeWithSizes)
{
    dir.file("a.txt", "12345");
    dir.file("sub/b.TXT", "1");
    dir.file("sub/deeper/c.md", "");
    dir.file("sub/deeper/d.png", "");
    // A folder whose own name fits the pattern is a result too, which makes four with the three
    // files; d.png fits neither pattern.
    dir.dir("docs.txt");
    auto job = run_search(search(root(), "*.txt;*.md"));

    EXPECT_EQ(found_paths(*job), (std::set<std::string>{at("a.txt"), at("sub/b.TXT"), at("sub/deeper/c.md"),
                                                         at("docs.txt")}));
    EXPECT_EQ(job->found_count(), 4u);
    EXPECT_TRUE(job->failures().empty());
}

TEST_F(SearchJobTest, ResultRecordsCarrySizeTimeAndKind)
{
    dir.file("a.txt", "12345");
    dir.dir("folder.txt");
    auto job = run_search(search(root(), "*.txt"));
    auto results = job->results().take();
    ASSERT_EQ(results.size(), 2u);
    // The walk promises no order here, so sorting by name puts "a.txt" at index 0 and "folder.txt"
    // at index 1 before they are checked.
    std::sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(results[0].name, "a.txt");
    EXPECT_EQ(results[0].folder, root());
    EXPECT_FALSE(results[0].is_dir);
    EXPECT_TRUE(results[1].is_dir);
    // A name search leaves size and time to be read on demand.
    EXPECT_FALSE(results[0].details_known);
    ASSERT_TRUE(load_details(results[0]));
    EXPECT_EQ(results[0].size, 5u);
    EXPECT_GT(results[0].modified_ns, 0);
    std::filesystem::remove(dir / "a.txt");
    // The copy still names the removed file but is marked as not yet read, so load_details() is
    // asked for details that the disk can no longer give and must report failure.
    SearchResult gone = results[0];
    gone.details_known = false;
    EXPECT_FALSE(load_details(gone));
}

TEST_F(SearchJobTest, ContentMatchAcrossBlockBoundaryAndCase)
{
    // With 8-byte blocks the needle "needle" starts at byte 6 and spans two blocks.
    dir.file("split.txt", "xxxxxxneedlexxxxxx");
    dir.file("upper.txt", "some NEEDLE here");
    // Has the needle's letters in order but with a blank among them, so it must not match.
    dir.file("none.txt", "needl e");
    dir.file("empty.txt", "");
    SearchOptions options = search(root(), "*.txt", "needle");
    // The first block ends after byte 7, between "ne" and "edle". A block larger than the 18 bytes
    // of split.txt would never cut the needle.
    options.content_block_size = 8;
    auto insensitive = run_search(options);
    EXPECT_EQ(found_paths(*insensitive), (std::set<std::string>{at("split.txt"), at("upper.txt")}));

    // Case now counts for the content, which drops upper.txt. It counts for names as well, but
    // these all end in a lower-case ".txt" and still fit.
    options.case_sensitive = true;
    auto sensitive = run_search(options);
    EXPECT_EQ(found_paths(*sensitive), (std::set<std::string>{at("split.txt")}));
}

TEST_F(SearchJobTest, ContentMatchAtEveryOffsetAroundTheBoundary)
{
    // The needle placed at each offset across two block boundaries.
    const std::string needle = "abcdef";
    for (std::size_t offset = 0; offset < 20; ++offset) {
        std::string content(24, '.');
        // At offset 19 only five dots are left to replace, so that file grows to 25 bytes and
        // still holds the whole needle.
        content.replace(offset, needle.size(), needle);
        dir.file("f" + std::to_string(offset) + ".bin", content);
    }
    SearchOptions options = search(root(), "", needle);
    // Blocks of 7 end after bytes 6, 13 and 20. The six-byte needle fits inside one block only at
    // offsets 0, 1, 7, 8, 14 and 15; the other fourteen files have it cut at different places, and
    // a count below 20 means that one of them was missed.
    options.content_block_size = 7;
    auto job = run_search(options);
    EXPECT_EQ(job->found_count(), 20u);
}

TEST_F(SearchJobTest, HiddenEntriesOnlyWhenAsked)
{
    dir.file(".secret.txt");
    // The file's own name is not hidden. The folder above it is, so this checks that hidden
    // folders are not entered, besides hidden names being left out.
    dir.file(".hidden/inside.txt");
    dir.file("shown.txt");
    EXPECT_EQ(found_paths(*run_search(search(root(), "*.txt"))), (std::set<std::string>{at("shown.txt")}));

    SearchOptions options = search(root(), "*.txt");
    options.include_hidden = true;
    EXPECT_EQ(found_paths(*run_search(options)),
              (std::set<std::string>{at("shown.txt"), at(".secret.txt"), at(".hidden/inside.txt")}));
}

TEST_F(SearchJobTest, LinksAreEnteredOnlyWhenFollowedAndLoopsEnd)
{
    dir.file("real/target.txt", "x");
    dir.link("outside/to-real", "../real");
    dir.link("real/loop", "..");
    SearchOptions options = search(at("outside"), "*.txt");
    // Without following, to-real is a dead end: nothing is found behind it, and that is no
    // failure.
    auto plain = run_search(options);
    EXPECT_TRUE(found_paths(*plain).empty());
    EXPECT_TRUE(plain->failures().empty());

    options.follow_links = true;
    auto followed = run_search(options);
    const auto paths = found_paths(*followed);
    EXPECT_TRUE(paths.count(at("outside/to-real/target.txt")));
    // real/loop leads back to the root of the walk through outside/to-real: a loop only
    // once it reaches a folder already on the path.
    const auto failures = followed->failures();
    // The number of failures is left open, since both outside and real lie below the folder that
    // loop leads to and each can be met again there.
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().reason.find("loop"), std::string::npos);
    EXPECT_NE(failures.front().entry.find("loop"), std::string::npos);
}

TEST_F(SearchJobTest, LinkToParentIsReportedAsLoopAndSearchEnds)
{
    dir.file("a/b/file.txt");
    // Resolved from a/b, ".." is the folder a, which the walk is already inside. The link is
    // therefore refused at once, and file.txt is found only by its direct path.
    dir.link("a/b/up", "..");
    SearchOptions options = search(root(), "*.txt");
    options.follow_links = true;
    auto job = run_search(options);
    EXPECT_EQ(found_paths(*job), (std::set<std::string>{at("a/b/file.txt")}));
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, at("a/b/up"));
}

TEST_F(SearchJobTest, NameThatIsNotUtf8IsFoundWithItsExactBytes)
{
    // Neither high byte forms valid UTF-8: \xe9 would need continuation bytes but is followed by
    // "-", and \xff never occurs in UTF-8. The name must come back byte for byte, without
    // replacement characters.
    const std::string name = "caf\xe9-\xff.TXT"; // Latin-1 bytes
    dir.file(name, "hello");
    auto job = run_search(search(root(), "*.txt", "hello"));
    const auto results = job->results().take();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].name, name);
    EXPECT_TRUE(results[0].details_known); // the content search opened it anyway
    EXPECT_EQ(results[0].size, 5u);
}

TEST_F(SearchJobTest, UnreadableFolderIsReportedAndTheRestSearched)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    dir.file("locked/x.txt");
    dir.file("open/y.txt");
    // Closed only after x.txt has been made, as nothing could be created in the folder afterwards.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    auto job = run_search(search(root(), "*.txt"));
    EXPECT_EQ(found_paths(*job), (std::set<std::string>{at("open/y.txt")}));
    ASSERT_EQ(job->failures().size(), 1u);
    // The failure names the folder that could not be read; the file inside it is never seen.
    EXPECT_EQ(job->failures()[0].entry, at("locked"));
}

TEST_F(SearchJobTest, ResultsStreamWhileRunningAndStopEndsTheWalk)
{
    for (int i = 0; i < 200; ++i)
        dir.file("d" + std::to_string(i) + "/f.txt");
    auto job = std::make_shared<SearchJob>(search(root(), "*.txt"));
    JobRunner runner(job);
    // Waiting for the first result shows that results are counted before the job is over, or at
    // the latest as it ends.
    ASSERT_TRUE(poll_until([&] { return job->found_count() > 0; }));
    job->cancel();
    runner.wait();
    EXPECT_TRUE(job->finished());
    // Cancel may arrive after the last folder has been searched, so all 200 is a valid outcome.
    // What must hold is that each counted result can also be taken.
    EXPECT_LE(job->found_count(), 200u);
    EXPECT_EQ(job->results().take().size(), job->found_count());
}

// Runs until it is cancelled.
class WaitForCancelJob : public Job {
protected:
    // Looks at the flag about once a millisecond and has no other way out, so a runner that joined
    // without cancelling would hang the test.
    void execute() override
    {
        while (!cancel_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(JobRunner, DestructorCancelsARunningJobAndJoinsButLeavesAFinishedOneAlone)
{
    auto running = std::make_shared<WaitForCancelJob>();
    {
        JobRunner runner(running);
        // The job must really have started, or the destructor at the end of this block would not
        // be tested on a running one.
        ASSERT_TRUE(poll_until([&] { return running->started(); }));
    }
    EXPECT_TRUE(running->cancel_requested());
    EXPECT_TRUE(running->finished());

    TempDir dir;
    auto done = std::make_shared<SearchJob>(search(dir.str(), "*"));
    {
        JobRunner runner(done);
        // Without this wait the destructor could meet a search still under way and cancel it, and
        // the check below would fail.
        runner.wait();
    }
    EXPECT_FALSE(done->cancel_requested());
}

} // namespace
