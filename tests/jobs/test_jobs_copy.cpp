// Copy and move jobs: conflict answers, merging, cancelling without partial files,
// links and special files, folders into themselves, moves within and across file
// systems (a tmpfs mounted by the test when it runs as root).

#include <deque>
#include <set>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "jobs/copy_job.h"
#include "file_status.h"
#include "jobs/job.h"
#include "second_file_system.h"
#include "sparse_file.h"
#include "temp_dir.h"

using namespace qvl::jobs;
namespace fs = std::filesystem;

namespace {

// Drives CopyJob on real files and then compares the disk, the failure list, the progress counters
// and the recorded questions with what each case expects. A test lays out its sources and
// destination in a temporary folder, queues answers in ScriptedQuestions, and either calls run()
// or fills CopyOptions itself when it needs a chunk size, a name or a hook. The job asks back
// through ScriptedQuestions while it works, and after_chunk lets a test step in part-way through a
// copy. Answers must be queued before the job starts. One ScriptedQuestions serves every job of a
// test, so questions from an earlier job stay recorded until cleared.
ConflictAnswer answer(ConflictChoice choice, std::string new_name = {}, bool apply_to_all = false)
{
    return ConflictAnswer{choice, std::move(new_name), apply_to_all};
}

// Answers questions from lists prepared by the test and records what was asked.
class ScriptedQuestions : public JobQuestions {
public:
    // Used up from the front, one per question asked, so the order must match the order in which
    // the job meets its conflicts. An answer with apply_to_all set is queued once, however many
    // conflicts it settles.
    std::deque<ConflictAnswer> conflict_answers;
    // May run empty: the job is then told to skip. An empty conflict_answers, by contrast, fails
    // the test.
    std::deque<ErrorChoice> error_answers;
    std::vector<ConflictQuestion> conflicts;
    std::vector<ErrorQuestion> errors;
    // Runs after the error is recorded and before its answer is chosen, so a test can change the
    // disk before a retry takes place.
    std::function<void()> on_error;

    ConflictAnswer ask_conflict(const ConflictQuestion& question) override
    {
        conflicts.push_back(question);
        // front() on an empty deque is undefined, so this case must be caught first. The test is
        // marked as failed, but the job still gets an answer and can run to its end.
        if (conflict_answers.empty()) {
            ADD_FAILURE() << "unexpected conflict for " << question.target;
            return answer(ConflictChoice::skip);
        }
        // The local hides the helper answer() from here on; the call in the block above still
        // reaches the function.
        auto answer = conflict_answers.front();
        conflict_answers.pop_front();
        return answer;
    }
    ErrorChoice ask_error(const ErrorQuestion& question) override
    {
        errors.push_back(question);
        if (on_error)
            on_error();
        if (error_answers.empty())
            return ErrorChoice::skip;
        auto answer = error_answers.front();
        error_answers.pop_front();
        return answer;
    }
};

// Sets access and modification time alike, and stamps a link itself instead of what it points to.
// Call it on a folder only after its entries are made, since adding an entry changes the folder's
// time. The ASSERT leaves only this helper, so the calling test continues after a failure.
void set_mtime(const fs::path& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class CopyJobTest : public ::testing::Test {
protected:
    // Runs the job to its end on the calling thread and hands it back, so failures and progress
    // can be read at once. Options not set here keep their defaults.
    std::shared_ptr<CopyJob> run(std::vector<std::string> sources, const fs::path& destination, bool move = false)
    {
        CopyOptions options;
        options.sources = std::move(sources);
        options.destination = destination.string();
        options.move = move;
        auto job = std::make_shared<CopyJob>(options, questions);
        job->run();
        return job;
    }
    std::string src(const std::string& relative) const { return (dir / ("src/" + relative)).string(); }

    TempDir dir;
    // Must stay declared below dir: members are initialised in order of declaration, and this
    // initialiser uses dir.
    fs::path dst = dir.dir("dst");
    std::shared_ptr<ScriptedQuestions> questions = std::make_shared<ScriptedQuestions>();
};

TEST_F(CopyJobTest, CopiesTreesWithModesTimesAndProgress)
{
    dir.file("src/top/a.txt", "alpha");
    dir.file("src/top/sub/b.bin", std::string(100000, 'b'));
    dir.file("src/single.txt", "single");
    fs::permissions(dir / "src/top/a.txt", fs::perms(0640));
    fs::permissions(dir / "src/top/sub", fs::perms(0750));
    // Times are set last, because writing sub/b.bin would have moved the time of sub again.
    set_mtime(dir / "src/top/a.txt", 1'000'000'000);
    set_mtime(dir / "src/top/sub", 1'100'000'000);

    auto job = run({src("top"), src("single.txt")}, dst);
    EXPECT_TRUE(job->failures().empty());
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"top", "top/a.txt", "top/sub", "top/sub/b.bin", "single.txt"}));
    EXPECT_EQ(read_file(dst / "top/a.txt"), "alpha");
    EXPECT_EQ(read_file(dst / "top/sub/b.bin"), std::string(100000, 'b'));
    EXPECT_EQ(stat_of(dst / "top/a.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(stat_of(dst / "top/a.txt").st_mtime, 1'000'000'000);
    EXPECT_EQ(stat_of(dst / "top/sub").st_mode & 07777, 0750u);
    EXPECT_EQ(stat_of(dst / "top/sub").st_mtime, 1'100'000'000);
    EXPECT_EQ(read_file(src("single.txt")), "single"); // a copy keeps its source

    const auto progress = job->progress();
    // Only files count: the folders top and top/sub are not among the three.
    EXPECT_EQ(progress.files_total, 3u);
    EXPECT_EQ(progress.files_done, 3u);
    // "alpha" is 5 bytes, b.bin 100000 and "single" 6.
    EXPECT_EQ(progress.bytes_total, 5u + 100000 + 6);
    EXPECT_EQ(progress.bytes_done, progress.bytes_total);
    EXPECT_TRUE(questions->conflicts.empty());
}

// One row of the table: the answer given and the state expected afterwards. The copy test and the
// move test both run each row.
struct ConflictCase {
    const char* label;
    ConflictAnswer answer;
    // The source is always stamped 2'000'000'000; the target gets 1'000'000'000 when this is true
    // and 2'100'000'000 when it is false.
    bool target_older;
    const char* expected_target; // content of dst/a.txt afterwards
    // When set, that entry must hold the source's content, "new".
    const char* expected_extra;  // name of an extra entry, or ""
};

class ConflictAnswers : public CopyJobTest, public ::testing::WithParamInterface<ConflictCase> {
protected:
    // A copy and a move settle a conflict through the same loop: the same question, the
    // same outcome; a move leaves at its source only what it did not put in place.
    void check(bool move)
    {
        const auto& c = GetParam();
        dir.file("src/a.txt", "new");
        dir.file("src/b.txt", "b");
        dir.file("dst/a.txt", "old");
        set_mtime(dir / "src/a.txt", 2'000'000'000);
        set_mtime(dst / "a.txt", c.target_older ? 1'000'000'000 : 2'100'000'000);
        // A single answer is enough: b.txt has no counterpart in dst, so only a.txt may lead to a
        // question.
        questions->conflict_answers = {c.answer};

        auto job = run({src("a.txt"), src("b.txt")}, dst, move);
        // Fatal on a mismatch, since the next line reads the first element.
        ASSERT_EQ(questions->conflicts.size(), 1u);
        const auto& asked = questions->conflicts[0];
        EXPECT_EQ(asked.source, src("a.txt"));
        EXPECT_EQ(asked.target, (dst / "a.txt").string());
        // The number goes before the extension, not after the whole name.
        EXPECT_EQ(asked.proposed_name, "a (2).txt");
        EXPECT_EQ(asked.source_size, 3u);
        // Seconds turned into nanoseconds: 2'100'000'000 becomes 2.1e18, which fits a signed
        // 64-bit value (about 9.2e18). The LL suffixes make the product 64 bits wide.
        EXPECT_EQ(asked.target_modified_ns, (c.target_older ? 1'000'000'000LL : 2'100'000'000LL) * 1'000'000'000);

        EXPECT_EQ(read_file(dst / "a.txt"), c.expected_target);
        std::set<std::string> expected{"a.txt"};
        if (*c.expected_extra)
            expected.insert(c.expected_extra);
        // The conflict arises on the first source, so a cancel there means b.txt is not reached:
        // it is missing from dst and, in a move, still in src.
        const bool cancelled = c.answer.choice == ConflictChoice::cancel;
        if (!cancelled)
            expected.insert("b.txt");
        EXPECT_EQ(tree_of(dst), expected);
        if (*c.expected_extra) {
            EXPECT_EQ(read_file(dst / c.expected_extra), "new");
        }
        if (move) {
            std::set<std::string> left;
            // The source stays only if its content went nowhere: the target is still "old" and
            // there is no extra entry. That holds for skip, newer_target_kept and cancel. In the
            // rename rows the target is "old" too, but the extra entry took the source.
            if (std::string(c.expected_target) == "old" && !*c.expected_extra)
                left.insert("a.txt");
            if (cancelled)
                left.insert("b.txt");
            EXPECT_EQ(tree_of(dir / "src"), left);
        }
        // Answering a question with cancel must show up as a cancel request on the job itself, and
        // it is not counted as a failure.
        EXPECT_EQ(job->cancel_requested(), cancelled);
        EXPECT_TRUE(job->failures().empty());
    }
};

TEST_P(ConflictAnswers, EachChoiceDoesWhatItSays)
{
    check(false);
}

TEST_P(ConflictAnswers, EachChoiceDoesWhatItSaysInAMove)
{
    check(true);
}

// The overwrite row has a newer target and the skip row an older one, so both show that the file
// times play no part in these two answers. A rename without a name takes the proposed one. Labels
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Choices, ConflictAnswers,
    ::testing::Values(ConflictCase{"overwrite", answer(ConflictChoice::overwrite), false, "new", ""},
                      ConflictCase{"skip", answer(ConflictChoice::skip), true, "old", ""},
                      ConflictCase{"rename_proposed", answer(ConflictChoice::rename), false, "old", "a (2).txt"},
                      ConflictCase{"rename_edited", answer(ConflictChoice::rename, "mine.txt"), false, "old", "mine.txt"},
                      ConflictCase{"older_target_replaced", answer(ConflictChoice::overwrite_if_older), true, "new", ""},
                      ConflictCase{"newer_target_kept", answer(ConflictChoice::overwrite_if_older), false, "old", ""},
                      ConflictCase{"cancel", answer(ConflictChoice::cancel), false, "old", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CopyJobTest, ApplyToAllAnswersEveryLaterConflict)
{
    for (const char* name : {"a", "b", "c"}) {
        dir.file(std::string("src/") + name, "new");
        dir.file(std::string("dst/") + name, "old");
    }
    // With the name left empty, each later conflict takes its own proposal: "a (2)", "b (2)", "c
    // (2)".
    questions->conflict_answers = {answer(ConflictChoice::rename, "", true)};
    auto job = run({src("a"), src("b"), src("c")}, dst);
    EXPECT_EQ(questions->conflicts.size(), 1u);
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"a", "b", "c", "a (2)", "b (2)", "c (2)"}));
    EXPECT_EQ(read_file(dst / "c (2)"), "new");

    // The second job shares the question object, so the record is cleared before counting again.
    // It must ask once more, because an apply-to-all answer ends with the job it was given to.
    questions->conflicts.clear();
    questions->conflict_answers = {answer(ConflictChoice::overwrite, "", true)};
    run({src("a"), src("b"), src("c")}, dst);
    EXPECT_EQ(questions->conflicts.size(), 1u);
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(read_file(dst / name), "new");
}

TEST_F(CopyJobTest, FolderOntoFolderMergesAndAsksOnlyForFiles)
{
    dir.file("src/d/same.txt", "new");
    dir.file("src/d/fresh.txt", "fresh");
    dir.file("src/d/inner/x", "x");
    dir.file("dst/d/same.txt", "old");
    dir.file("dst/d/keep.txt", "keep");
    dir.file("dst/d/inner/y", "y");
    // Only one answer is queued: d and d/inner exist on both sides and must merge without using it
    // up, which leaves it for same.txt.
    questions->conflict_answers = {answer(ConflictChoice::overwrite)};
    auto job = run({src("d")}, dst);
    ASSERT_EQ(questions->conflicts.size(), 1u);
    EXPECT_EQ(questions->conflicts[0].target, (dst / "d/same.txt").string());
    EXPECT_EQ(tree_of(dst / "d"), (std::set<std::string>{"same.txt", "fresh.txt", "keep.txt", "inner", "inner/x", "inner/y"}));
    EXPECT_EQ(read_file(dst / "d/same.txt"), "new");
    EXPECT_TRUE(job->failures().empty());
}

TEST_F(CopyJobTest, OverwriteNeverReplacesAFolderWithAFileOrTheReverse)
{
    dir.file("src/x", "file");
    dir.file("dst/x/inside", "kept");
    dir.file("src/y/inner", "folder");
    dir.file("dst/y", "file");
    // Given at the conflict on x, the answer also covers y, hence one question but two failures.
    // Overwriting applies only between entries of the same kind.
    questions->conflict_answers = {answer(ConflictChoice::overwrite, "", true)};
    auto job = run({src("x"), src("y")}, dst);
    EXPECT_EQ(questions->conflicts.size(), 1u);
    EXPECT_TRUE(questions->conflicts[0].target_is_dir);
    EXPECT_EQ(read_file(dst / "x/inside"), "kept");
    EXPECT_EQ(read_file(dst / "y"), "file");
    const auto failures = job->failures();
    // Failures are listed in the order of the sources, which the two indexed checks below rely on.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].entry, src("x"));
    EXPECT_EQ(failures[1].entry, src("y"));
}

TEST_F(CopyJobTest, CancelMidFileLeavesNoPartialFileAndKeepsTheOldTarget)
{
    const std::string big(64 * 1024 * 1024, 'z');
    dir.file("src/big.bin", big);
    dir.file("src/second.bin", big);
    dir.file("dst/second.bin", "old content");
    // Used in the second pass only: big.bin has no target and so raises no question.
    questions->conflict_answers = {answer(ConflictChoice::overwrite)};

    for (const char* name : {"big.bin", "second.bin"}) {
        SCOPED_TRACE(name);
        // Declared ahead of the options because the hook captures it by reference, and assigned
        // once they are complete. The hook runs only while the job does, so it finds the pointer
        // set. Capturing by reference also keeps the job from owning itself through its own
        // options.
        std::shared_ptr<CopyJob> job;
        CopyOptions options;
        options.sources = {src(name)};
        options.destination = dst.string();
        options.chunk_size = 1024 * 1024;
        // Cancel once a quarter of the file is written: on the worker, at a known point.
        options.after_chunk = [&](std::uint64_t) {
            // A quarter of 64 MiB is 16 MiB, or about 16 chunks of 1 MiB. Some 48 MiB are then
            // still to come, so the copy cannot be finished when the cancel takes effect.
            if (job->progress().bytes_done >= big.size() / 4)
                job->cancel();
        };
        job = std::make_shared<CopyJob>(options, questions);
        JobRunner runner(job);
        runner.wait();
        EXPECT_TRUE(job->cancel_requested());
        EXPECT_LT(job->progress().bytes_done, big.size());
    }
    // Neither a partial big.bin nor a temporary file; second.bin untouched.
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"second.bin"}));
    EXPECT_EQ(read_file(dst / "second.bin"), "old content");
}

TEST_F(CopyJobTest, EntryThatAppearsDuringTheCopyIsAConflictNotOverwritten)
{
    // The new folder holds nothing at first, so the job does not look before copying;
    // a file put in place meanwhile must still be noticed and asked about.
    const std::string data(2 * 1024 * 1024, 'd');
    // Two chunks long, so data is still left to copy when the hook first runs.
    dir.file("src/d/big.bin", data);
    questions->conflict_answers = {answer(ConflictChoice::skip)};
    CopyOptions options;
    options.sources = {src("d")};
    options.destination = dst.string();
    options.chunk_size = 1024 * 1024;
    bool planted = false;
    options.after_chunk = [&](std::uint64_t) {
        // By the first chunk the job has made dst/d, which the stream needs because it creates no
        // folders. The stream is a temporary: it is closed at the end of the statement, so the
        // content is written before the job resumes.
        if (!planted)
            std::ofstream(dst / "d/big.bin") << "intruder";
        planted = true;
    };
    auto job = std::make_shared<CopyJob>(options, questions);
    job->run();
    ASSERT_EQ(questions->conflicts.size(), 1u);
    EXPECT_EQ(questions->conflicts[0].target, (dst / "d/big.bin").string());
    EXPECT_EQ(read_file(dst / "d/big.bin"), "intruder");
    // Also shows that the skipped copy left no temporary file beside the planted one.
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"d", "d/big.bin"}));
    EXPECT_TRUE(job->failures().empty());
}

TEST_F(CopyJobTest, FolderIntoItselfIsRefused)
{
    dir.file("src/d/sub/f", "f");
    for (bool move : {false, true}) {
        // Two destinations, the folder itself and one inside it, each tried as a copy and as a
        // move.
        for (const auto& destination : {dir / "src/d", dir / "src/d/sub"}) {
            auto job = run({src("d")}, destination, move);
            ASSERT_EQ(job->failures().size(), 1u);
            EXPECT_EQ(job->failures()[0].entry, src("d"));
            EXPECT_NE(job->failures()[0].reason.find("into itself"), std::string::npos);
        }
    }
    // Through a link to the folder, too.
    dir.link("via-link", "src/d/sub");
    // The path of the link does not begin with that of the source, so comparing the two as text
    // would miss that it leads back into src/d.
    auto job = run({src("d")}, dir / "via-link");
    EXPECT_EQ(job->failures().size(), 1u);
    // After all five refused jobs the folder must be just as it was, with no half-made copy
    // inside.
    EXPECT_EQ(tree_of(dir / "src/d"), (std::set<std::string>{"sub", "sub/f"}));
}

TEST_F(CopyJobTest, CopyIntoItsOwnFolderMakesASecondEntry)
{
    dir.file("src/a.txt", "a");
    dir.file("src/d/x", "x");
    // The destination already holds both names, yet no question is expected: a source copied next
    // to itself takes the numbered name directly.
    auto job = run({src("a.txt"), src("d")}, dir / "src");
    EXPECT_TRUE(job->failures().empty());
    EXPECT_EQ(read_file(src("a (2).txt")), "a");
    EXPECT_EQ(read_file(src("d (2)/x")), "x");
    EXPECT_TRUE(questions->conflicts.empty());
}

TEST_F(CopyJobTest, LinksAreFollowedLoopsFailAndSpecialFilesAreLeftOut)
{
    dir.file("target.txt", "through link");
    dir.file("linked-dir/inside", "in");
    dir.file("src/d/plain", "p");
    // Link targets are relative to src/d, so "../../" leads up to the temporary folder.
    dir.link("src/d/to-file", "../../target.txt");
    dir.link("src/d/to-dir", "../../linked-dir");
    dir.link("src/d/dangling", "nowhere");
    // Leads back to the folder that holds it, so following it would descend without end; "self"
    // below names itself and cannot be resolved at all.
    dir.link("src/d/loop", "../d");
    dir.link("src/d/self", "self");
    ASSERT_EQ(::mkfifo(src("d/fifo").c_str(), 0600), 0);

    auto job = run({src("d")}, dst);
    EXPECT_EQ(read_file(dst / "d/to-file"), "through link");
    EXPECT_FALSE(fs::is_symlink(dst / "d/to-file"));
    EXPECT_EQ(read_file(dst / "d/to-dir/inside"), "in");
    // symlink_status looks at the entry itself. A plain exists() would follow a copied dangling
    // link and report false, so the check would pass even if the link had been copied.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "d/dangling")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "d/fifo")));
    const auto failures = job->failures();
    // Only loop and self are failures. The dangling link and the fifo are left out without being
    // reported.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].entry, src("d/loop"));
    EXPECT_NE(failures[0].reason.find("loop"), std::string::npos);
    EXPECT_EQ(failures[1].entry, src("d/self"));
}

TEST_F(CopyJobTest, ALinkIntoAFolderBeingMergedIntoFailsAndTheRestIsCopied)
{
    dir.file("src/d/a.txt", "a");
    dir.dir("dst/d");
    // Points from the source into the target. Followed, it would copy dst/d into dst/d/back while
    // the job is still filling dst/d.
    dir.link("src/d/back", (dst / "d").string());
    auto job = run({src("d")}, dst);
    const auto failures = job->failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].entry, src("d/back"));
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"d", "d/a.txt"}));
}

TEST_F(CopyJobTest, AFolderMergedIntoKeepsItsModeAndTimesUnlessStamped)
{
    dir.file("src/d/a.txt", "a");
    fs::permissions(dir / "src/d", fs::perms(0750));
    set_mtime(dir / "src/d", 1'100'000'000);
    for (const bool stamp : {false, true}) {
        SCOPED_TRACE(stamp);
        const fs::path into = dir.dir(stamp ? "stamped" : "plain");
        dir.file((stamp ? "stamped" : "plain") + std::string("/d/b.txt"), "b");
        fs::permissions(into / "d", fs::perms(0755));
        // Set after b.txt is in place, and different from the 1'100'000'000 of the source folder,
        // so the two can be told apart.
        set_mtime(into / "d", 1'200'000'000);
        CopyOptions options;
        options.sources = {src("d")};
        options.destination = into.string();
        options.stamp_merged_folders = stamp;
        CopyJob job(options, questions);
        job.run();
        EXPECT_TRUE(job.failures().empty());
        EXPECT_EQ(read_file(into / "d/a.txt"), "a");
        EXPECT_EQ(stat_of(into / "d").st_mode & 07777, stamp ? 0750u : 0755u);
        // Putting a.txt into the folder changes its time anyway, so without stamping the earlier
        // value cannot be expected either; the check only rules out the source's time.
        if (stamp)
            EXPECT_EQ(stat_of(into / "d").st_mtime, 1'100'000'000);
        else
            EXPECT_NE(stat_of(into / "d").st_mtime, 1'100'000'000);
    }
}

TEST_F(CopyJobTest, ASourceTakesTheNameGivenForIt)
{
    dir.file("src/a.txt", "a");
    dir.file("src/d/x", "x");
    // Copies come first because the moves take the sources away; after the second pass src must be
    // empty.
    for (const bool move : {false, true}) {
        for (const char* source : {"a.txt", "d"}) {
            CopyOptions options;
            options.sources = {src(source)};
            options.destination = dst.string();
            // Replaces the source's own name at the destination, for a file and for a folder
            // alike; what is inside the folder keeps its names.
            options.name = std::string(move ? "moved-" : "copied-") + source;
            options.move = move;
            CopyJob job(options, questions);
            job.run();
            EXPECT_TRUE(job.failures().empty());
        }
    }
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"copied-a.txt", "copied-d", "copied-d/x", "moved-a.txt", "moved-d",
                                                "moved-d/x"}));
    EXPECT_EQ(tree_of(dir / "src"), std::set<std::string>{});
}

TEST_F(CopyJobTest, FileThatReportsNoSizeIsCopiedToItsEnd)
{
    // procfs files report size 0 yet have content, as some device-backed files do.
    if (!fs::exists("/proc/self/status"))
        GTEST_SKIP() << "no procfs";
    auto job = run({"/proc/self/status"}, dst);
    EXPECT_TRUE(job->failures().empty());
    // The content describes the running process and may differ from one read to the next, so the
    // check looks for a known field instead of comparing whole texts.
    EXPECT_NE(read_file(dst / "status").find("Name:"), std::string::npos);
}

TEST_F(CopyJobTest, FailuresNameTheirEntriesAndTheJobGoesOn)
{
    dir.file("src/good.txt", "good");
    auto job = run({src("missing.txt"), src("good.txt")}, dst);
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, src("missing.txt"));
    EXPECT_EQ(read_file(dst / "good.txt"), "good");

    // A missing destination gives one failure that names the destination, not the source, and the
    // folder is not created.
    auto no_folder = run({src("good.txt")}, dir / "no-such-folder");
    ASSERT_EQ(no_folder->failures().size(), 1u);
    EXPECT_EQ(no_folder->failures()[0].entry, (dir / "no-such-folder").string());
}

TEST_F(CopyJobTest, MoveWithinOneFileSystemRenamesAndKeepsLinks)
{
    dir.file("src/d/f", "f");
    dir.link("src/d/link", "f");
    dir.file("src/a.txt", "a");
    // Read before the move. Finding the same inode afterwards shows a rename: a copy would have
    // needed a new inode while the source still existed.
    const auto inode = stat_of(src("a.txt")).st_ino;
    auto job = run({src("d"), src("a.txt")}, dst, true);
    EXPECT_TRUE(job->failures().empty());
    EXPECT_EQ(tree_of(dir / "src"), std::set<std::string>{});
    EXPECT_EQ(stat_of(dst / "a.txt").st_ino, inode);
    // Unlike a copy, which follows links, the move keeps the link and its relative text.
    EXPECT_TRUE(fs::is_symlink(dst / "d/link"));
    EXPECT_EQ(fs::read_symlink(dst / "d/link"), "f");
}

// The totals are counted on a second thread while the move renames: every source must
// be counted before it goes, or the finished job shows more done than there was.
TEST_F(CopyJobTest, MoveCountsEverySourceBeforeItGoes)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 400; ++i) {
        dir.file("src/f" + std::to_string(i), "x");
        sources.push_back(src("f" + std::to_string(i)));
    }
    auto job = run(sources, dst, true);
    EXPECT_TRUE(job->failures().empty());
    const auto progress = job->progress();
    // Must be set by the time run() returns, or the comparison of the counters below would mean
    // nothing.
    EXPECT_TRUE(progress.totals_known);
    EXPECT_EQ(progress.files_total, 400u);
    EXPECT_EQ(progress.files_done, progress.files_total);
}

TEST_F(CopyJobTest, MoveConflictsAndMergesKeepSkippedSources)
{
    dir.file("src/d/clash", "new");
    dir.file("src/d/free", "free");
    dir.file("dst/d/clash", "old");
    dir.file("src/top.txt", "new top");
    dir.file("dst/top.txt", "old top");
    // Matched to the sources by order: d/clash is met first and skipped, then top.txt is
    // overwritten. Swapping the sources would swap the answers.
    questions->conflict_answers = {answer(ConflictChoice::skip), answer(ConflictChoice::overwrite)};
    auto job = run({src("d"), src("top.txt")}, dst, true);
    EXPECT_EQ(questions->conflicts.size(), 2u);
    // The skipped file stays, so its folder stays too; everything else moved.
    EXPECT_EQ(tree_of(dir / "src"), (std::set<std::string>{"d", "d/clash"}));
    EXPECT_EQ(tree_of(dst), (std::set<std::string>{"d", "d/clash", "d/free", "top.txt"}));
    EXPECT_EQ(read_file(dst / "d/clash"), "old");
    EXPECT_EQ(read_file(dst / "top.txt"), "new top");
    EXPECT_TRUE(job->failures().empty());
}

class CrossFileSystemTest : public CopyJobTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests below can rely on a
        // mounted file system.
        if (!mount.mounted())
            GTEST_SKIP() << mount.reason();
    }
    // As a member of the derived class it is built after dir and destroyed before it, so the
    // folder it was given outlives it.
    SecondFileSystem mount{dir.path(), "size=2m"}; // small, so that a test can fill it
};

TEST_F(CrossFileSystemTest, MoveCopiesVerifiesAndRemovesTheSource)
{
    dir.file("src/d/f", "content");
    dir.file("src/d/sub/g", std::string(100000, 'g'));
    dir.link("src/d/link", "f");
    ASSERT_EQ(::mkfifo(src("d/fifo").c_str(), 0640), 0);
    fs::permissions(dir / "src/d/sub", fs::perms(0750));
    set_mtime(dir / "src/d/f", 1'000'000'000);
    // Makes sure that two file systems are really involved; otherwise the move could pass by
    // renaming and the copying would go untested.
    ASSERT_NE(stat_of(dir / "src").st_dev, stat_of(mount.path()).st_dev);

    auto job = run({src("d")}, mount.path(), true);
    EXPECT_TRUE(job->failures().empty());
    EXPECT_EQ(tree_of(dir / "src"), std::set<std::string>{});
    const auto moved = mount.path() / "d";
    // A move carries over the link and the fifo as they are, while a copy follows the one and
    // leaves out the other.
    EXPECT_EQ(tree_of(moved), (std::set<std::string>{"f", "sub", "sub/g", "link", "fifo"}));
    EXPECT_EQ(read_file(moved / "sub/g"), std::string(100000, 'g'));
    EXPECT_EQ(stat_of(moved / "f").st_mtime, 1'000'000'000);
    EXPECT_EQ(stat_of(moved / "sub").st_mode & 07777, 0750u);
    EXPECT_TRUE(fs::is_symlink(moved / "link"));
    EXPECT_TRUE(S_ISFIFO(stat_of(moved / "fifo").st_mode));

    // And a plain copy across keeps the source.
    dir.file("src/c.txt", "c");
    auto copy = run({src("c.txt")}, mount.path());
    EXPECT_EQ(read_file(mount.path() / "c.txt"), "c");
    EXPECT_EQ(read_file(src("c.txt")), "c");
}

TEST_F(CrossFileSystemTest, FailedCopyKeepsTheSourceAndLeavesNothingBehind)
{
    // Larger than the 2 MiB file system: the write fails part-way.
    dir.file("src/d/small", "small");
    dir.file("src/d/huge", std::string(3 * 1024 * 1024, 'h'));
    auto job = run({src("d")}, mount.path(), true);
    // No error answer is queued, so the script replies skip; the entry is then recorded as a
    // failure and the job goes on.
    ASSERT_EQ(questions->errors.size(), 1u);
    EXPECT_EQ(questions->errors[0].entry, src("d/huge"));
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, src("d/huge"));
    // "huge" stays at the source with its folder; only the completed file moved.
    EXPECT_EQ(tree_of(dir / "src"), (std::set<std::string>{"d", "d/huge"}));
    EXPECT_EQ(read_file(src("d/huge")).size(), 3u * 1024 * 1024);
    // No part of huge may remain on the full file system, under its own name or a temporary one.
    EXPECT_EQ(tree_of(mount.path()), (std::set<std::string>{"d", "d/small"}));
}

TEST_F(CrossFileSystemTest, RetryAfterTheUserMadeRoom)
{
    // 1.5 MiB of filler plus the 1 MiB file make 2.5 MiB, more than the 2 MiB available; without
    // the filler the file fits.
    dir.file("filler-src", std::string(1536 * 1024, 'f'));
    run({(dir / "filler-src").string()}, mount.path());
    dir.file("src/one.bin", std::string(1024 * 1024, '1'));
    questions->error_answers = {ErrorChoice::retry};
    // Makes room while the job waits for its answer, so the retry that follows can succeed.
    questions->on_error = [&] { fs::remove(mount.path() / "filler-src"); };
    auto job = run({src("one.bin")}, mount.path(), true);
    EXPECT_EQ(questions->errors.size(), 1u);
    EXPECT_TRUE(job->failures().empty());
    EXPECT_EQ(tree_of(mount.path()), (std::set<std::string>{"one.bin"}));
    EXPECT_FALSE(fs::exists(src("one.bin")));
    // What the failed attempt had already written must not be counted a second time.
    EXPECT_EQ(job->progress().bytes_done, job->progress().bytes_total);
}

TEST_F(CrossFileSystemTest, ASparseFileKeepsItsHolesAndFitsWhereItsDataFits)
{
    // 64 MiB long, a few bytes of data: it fits the 2 MiB file system only with its holes.
    const std::string source = (dir / "sparse.img").string();
    make_sparse_file(source);
    auto job = run({source}, mount.path());

    // The message is only evaluated when the check fails, and then the list has an entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(job->failures().empty()) << job->failures().front().reason;
    const std::string copy = (mount.path() / "sparse.img").string();
    EXPECT_TRUE(has_sparse_file_content(copy));
    // The limit is 1 MiB of allocated space for a file 64 MiB long, so a copy with its holes
    // filled in would exceed it.
    EXPECT_LT(allocated_bytes(copy), 1u << 20);
    // Progress counts the full length, holes included; otherwise the finished job would stay far
    // below its total.
    EXPECT_EQ(job->progress().bytes_done, sparse_file_size);
    EXPECT_EQ(job->progress().bytes_total, sparse_file_size);
}

TEST_F(CopyJobTest, CancelInASparseFileLeavesNoPartialFile)
{
    const std::string source = (dir / "src/sparse.img").string();
    // Nothing else in this test creates src, and the sparse file is placed inside it.
    fs::create_directories(dir / "src");
    make_sparse_file(source);
    CopyOptions options;
    options.sources = {source};
    options.destination = dst.string();
    // Tiny because the file holds only a few bytes of data, so that the hook already runs after
    // the first four.
    options.chunk_size = 4;
    std::shared_ptr<CopyJob> job;
    options.after_chunk = [&](std::uint64_t) { job->cancel(); };
    job = std::make_shared<CopyJob>(options, questions);
    job->run();
    // A cancelled job ends without a failure entry, and nothing of the file remains in dst.
    EXPECT_TRUE(job->failures().empty());
    EXPECT_TRUE(tree_of(dst).empty());
}

// The folder swapped for a link while the job fills dst/d/1/.../10: that folder itself,
// or one far above it, deeper than the folders that keep their handles.
struct SwappedFolder {
    const char* label;
    // Relative to dst. It must be the deepest folder or one of its parents, or the swap would not
    // touch the path being filled.
    const char* swapped;
};

class FolderSwappedMidCopy : public CopyJobTest, public testing::WithParamInterface<SwappedFolder> {};

TEST_P(FolderSwappedMidCopy, IsAFailureForTheFilesBelowItNeverWrittenThrough)
{
    // The job makes the folders and is filling the deepest when a folder on the way is
    // moved aside and a link to another folder takes its name: nothing may land in that
    // folder or change its mode, and each entry left is a failure.
    const std::string deepest = "d/1/2/3/4/5/6/7/8/9/10";
    // Two chunks long, so the swap after the first one happens while a.bin is still being copied.
    dir.file("src/" + deepest + "/a.bin", std::string(2 * 1024 * 1024, 'a'));
    dir.file("src/" + deepest + "/b.txt", "b");
    dir.file("src/" + deepest + "/c/e.txt", "e");
    // Walks up from the deepest folder to "d" and stops at the empty path. All the source folders
    // get 0777 while other is set to 0700 below, so a mode applied through the link would show.
    for (fs::path folder = deepest; !folder.empty(); folder = folder.parent_path())
        fs::permissions(dir / ("src/" + folder.string()), fs::perms::all);
    const fs::path other = dir.dir("other");
    fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
    CopyOptions options;
    options.sources = {src("d")};
    options.destination = dst.string();
    options.chunk_size = 1024 * 1024;
    bool swapped = false;
    options.after_chunk = [&](std::uint64_t) {
        if (swapped)
            return;
        swapped = true;
        // A rename within one file system: the moved folder stays the same one, and handles
        // already open on it remain valid. Only the name under dst now leads elsewhere.
        fs::rename(dst / GetParam().swapped, dir / "aside");
        fs::create_directory_symlink(other, dst / GetParam().swapped);
    };
    auto job = std::make_shared<CopyJob>(options, questions);
    job->run();

    // Without the swap, the other folder would stay empty whatever the job did.
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(fs::is_empty(other)) << *tree_of(other).begin();
    EXPECT_EQ(fs::status(other).permissions(), fs::perms::owner_all);
    // Nor may a file remain in the folder that was moved aside: neither a finished copy nor a
    // partial one.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "aside"))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    std::set<std::string> failed;
    for (const auto& failure : job->failures()) {
        failed.insert(fs::path(failure.entry).filename().string());
        EXPECT_NE(failure.reason.find("moved or replaced"), std::string::npos) << failure.reason;
    }
    // The folder c fails as a whole, so e.txt inside it has no entry of its own. Names go into a
    // set, so their order does not matter.
    EXPECT_EQ(failed, (std::set<std::string>{"a.bin", "b.txt", "c"}));
    EXPECT_EQ(job->progress().files_done, 0u);
}

// The second row swaps the top folder, ten levels above the one being filled.
INSTANTIATE_TEST_SUITE_P(Folders, FolderSwappedMidCopy,
                         testing::Values(SwappedFolder{"TheOneBeingFilled", "d/1/2/3/4/5/6/7/8/9/10"},
                                         SwappedFolder{"OneFarAbove", "d"}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
