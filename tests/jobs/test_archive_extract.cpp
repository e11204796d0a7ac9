// Extracting members of an archive into a local folder: every format byte-exact with
// times, hostile members that must not write outside, the output limit against
// decompression bombs, damaged data, encrypted zips, conflicts and Cancel.

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "archive_builder.h"
#include "file_status.h"
#include "jobs/archive/archive_extract_job.h"
#include "temp_dir.h"

using namespace qvl::archive;
using qvl::jobs::ConflictAnswer;
using qvl::jobs::ConflictChoice;
using qvl::jobs::ConflictQuestion;
using qvl::jobs::ErrorChoice;
using qvl::jobs::ErrorQuestion;
using qvl::jobs::JobQuestions;
namespace fs = std::filesystem;

namespace {

// Runs ArchiveExtractJob on small archives made for each case and checks the files, times,
// failures and questions that result. The ArchiveExtract fixture holds a temporary folder, a
// destination inside it and a ScriptedQuestions that stands in for the user. Its extract() fills
// the options, lets the test adjust them, runs the job to its end on the calling thread and
// returns the job with its failures as text. ScriptedQuestions records the questions it gets,
// answers conflicts from a queue that must be filled before the run, and answers errors with skip.
// A conflict without a queued answer fails the test.
class ScriptedQuestions : public JobQuestions {
public:
    std::deque<ConflictAnswer> conflict_answers;
    std::vector<ConflictQuestion> conflicts;
    std::vector<ErrorQuestion> errors;

    ConflictAnswer ask_conflict(const ConflictQuestion& question) override
    {
        conflicts.push_back(question);
        if (conflict_answers.empty()) {
            ADD_FAILURE() << "unexpected conflict for " << question.target;
            return {ConflictChoice::skip, {}, false};
        }
        auto answer = conflict_answers.front();
        conflict_answers.pop_front();
        return answer;
    }
    ErrorChoice ask_error(const ErrorQuestion& question) override
    {
        errors.push_back(question);
        return ErrorChoice::skip;
    }
};

// One "entry: reason" line per failure. An empty text means that nothing failed, so tests compare
// with "" or search for part of a reason.
std::string failures_text(const qvl::jobs::Job& job)
{
    std::string text;
    for (const auto& failure : job.failures())
        text += failure.entry + ": " + failure.reason + "\n";
    return text;
}

// Whole seconds only; the nanoseconds are dropped, which suits the whole-second times given to the
// members.
std::int64_t mtime_of(const fs::path& path)
{
    const struct stat st = stat_of(path);
    return st.st_mtim.tv_sec;
}

// Keeps the finished job alive, so a test can still ask for its progress or whether it was
// cancelled.
struct Extraction {
    std::shared_ptr<ArchiveExtractJob> job;
    std::string failures;
};

class ArchiveExtract : public ::testing::Test {
protected:
    // folder is the archive folder the members are taken relative to; empty means the root. adjust
    // runs last, before the job is made from the options, so it can set limits, callbacks or a
    // catalog and override what was filled in here.
    Extraction extract(const std::string& archive, std::vector<std::string> members, const fs::path& destination,
                       std::string folder = {}, std::function<void(ExtractOptions&)> adjust = {})
    {
        ExtractOptions options;
        options.archive_path = archive;
        options.folder = std::move(folder);
        options.members = std::move(members);
        options.destination = destination.string();
        if (adjust)
            adjust(options);
        auto job = std::make_shared<ArchiveExtractJob>(options, questions);
        job->run();
        return {job, failures_text(*job)};
    }

    TempDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this one
    // calls dir.
    fs::path out = dir.dir("out");
    std::shared_ptr<ScriptedQuestions> questions = std::make_shared<ScriptedQuestions>();
};

class ExtractFormats : public ArchiveExtract, public ::testing::WithParamInterface<TestFormat> {};

TEST_P(ExtractFormats, WritesMembersByteExactWithTimesAndModes)
{
    const TestFormat format = GetParam();
    const std::string payload = test_bytes(300'000, 7);
    if (is_single_format(format)) {
        const std::string path = (dir / (std::string("log.txt") + test_format_suffix(format))).string();
        build_archive(path, format, {{"data", payload}});
        const auto result = extract(path, {"log.txt"}, out);
        EXPECT_EQ(result.failures, "");
        EXPECT_EQ(read_file(out / "log.txt"), payload);
        EXPECT_EQ(tree_of(out), std::set<std::string>{"log.txt"});
        return;
    }
    const std::string path = (dir / (std::string("a") + test_format_suffix(format))).string();
    TestMember script{"bin/run.sh", "#!/bin/sh\n", AE_IFREG};
    script.mode = 0750;
    script.mtime = 1'300'000'000;
    // bin and docs/sub have no entries of their own, so extraction has to create them from the
    // paths of their members.
    build_archive(path, format,
                  {test_folder("docs/", 1'200'000'000), {"docs/big.bin", payload}, {"docs/sub/note.txt", "note"},
                   script, {"top.txt", "top"}, test_folder("empty/", 1'100'000'000)});
    const auto result = extract(path, {"docs", "bin", "top.txt", "empty"}, out);
    EXPECT_EQ(result.failures, "");
    EXPECT_EQ(tree_of(out), (std::set<std::string>{"docs", "docs/big.bin", "docs/sub", "docs/sub/note.txt", "bin",
                                                    "bin/run.sh", "top.txt", "empty"}));
    EXPECT_EQ(read_file(out / "docs/big.bin"), payload);
    EXPECT_EQ(read_file(out / "docs/sub/note.txt"), "note");
    EXPECT_EQ(mtime_of(out / "docs/big.bin"), 1'600'000'000);
    EXPECT_EQ(mtime_of(out / "bin/run.sh"), 1'300'000'000);
    // Creating big.bin and sub inside docs changes the folder's time on disk, so this holds only
    // if folder times are set after their contents are written.
    EXPECT_EQ(mtime_of(out / "docs"), 1'200'000'000);
    EXPECT_EQ(mtime_of(out / "empty"), 1'100'000'000);
    if (format != TestFormat::seven_zip) {
        EXPECT_EQ(stat_of(out / "bin/run.sh").st_mode & 07777, 0750u);
    }
    const auto progress = result.job->progress();
    EXPECT_EQ(progress.files_done, progress.files_total);
    // The payload, then "note" (4), the script (10) and "top" (3): 300'017 bytes. Folders add
    // nothing.
    EXPECT_EQ(progress.bytes_done, payload.size() + 4 + 10 + 3);

    // A folder below the root: its members land without the folders above it.
    const auto sub = dir.dir("sub");
    EXPECT_EQ(extract(path, {"docs/sub"}, sub, "docs").failures, "");
    EXPECT_EQ(tree_of(sub), (std::set<std::string>{"sub", "sub/note.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractFormats,
                         ::testing::Values(TestFormat::zip, TestFormat::seven_zip, TestFormat::tar, TestFormat::tar_gz,
                                           TestFormat::tar_bz2, TestFormat::tar_xz, TestFormat::tar_zst, TestFormat::gz,
                                           TestFormat::xz, TestFormat::zst),
                         [](const auto& info) {
                             // Test names may not contain dots, so ".tar.xz" becomes "tar_xz".
                             std::string name = test_format_suffix(info.param) + 1;
                             for (auto& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

TEST_F(ArchiveExtract, HostileMembersNeverWriteOutside)
{
    // A sibling of out, so a "../outside" that is followed from the destination's root would
    // really land here and be seen.
    const auto outside = dir.dir("outside");
    const std::string path = (dir / "hostile.tar").string();
    TestMember device{"dev/tty0", "", AE_IFCHR};
    TestMember fifo{"dev/pipe", "", AE_IFIFO};
    TestMember hard_in{"hard_in"};
    hard_in.hardlink = "etc/abs.txt";
    TestMember hard_out{"hard_out"};
    hard_out.hardlink = "../outside/victim";
    // Link targets count from the folder holding the link. links/ok goes up once and stays inside
    // at etc/abs.txt. links/tricky enters inner, then goes up three times: to links, to the root
    // and above it, so it is refused although it begins inside.
    build_archive(path, TestFormat::tar,
                  {{"/etc/abs.txt", "absolute"},
                   {"../outside/up.txt", "up"},
                   {"safe/../../outside/x", "x"},
                   test_symlink("esc_abs", "/etc/passwd"),
                   test_symlink("links/esc_up", "../../outside"),
                   test_symlink("links/tricky", "inner/../../.."),
                   test_symlink("links/ok", "../etc/abs.txt"),
                   test_symlink("linkdir", "../outside"),
                   {"dup.txt", "first"},
                   {"dup.txt", "second"},
                   {std::string("caf\xe9.txt"), "latin1"},
                   device,
                   fifo,
                   hard_in,
                   hard_out});
    // A link the user has in the destination, to a folder elsewhere: not followed.
    fs::create_directory_symlink(outside, out / "etc");

    // etc is now the user's link to outside, so following it would write abs.txt there. hard_in
    // points to that same member and cannot be made either.
    const auto result = extract(path,
                                {"etc", "esc_abs", "links", "linkdir", "dup.txt", std::string("caf\xe9.txt"), "dev",
                                 "hard_in", "hard_out"},
                                out);
    EXPECT_TRUE(fs::is_empty(outside)) << "written outside";
    EXPECT_FALSE(fs::exists(dir / "up.txt"));
    EXPECT_EQ(read_file(out / "dup.txt"), "second");
    EXPECT_EQ(read_file(out / std::string("caf\xe9.txt")), "latin1");
    EXPECT_EQ(fs::read_symlink(out / "links/ok"), "../etc/abs.txt");
    // symlink_status looks at the link itself. Plain exists() would follow it and miss a link
    // whose target is absent.
    for (const char* skipped : {"esc_abs", "links/esc_up", "links/tricky", "linkdir", "dev/tty0", "dev/pipe",
                                "hard_in", "hard_out"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(out / skipped))) << skipped;
    for (const char* reason : {"link leads outside", "device files", "not followed", "not among the members",
                               "hard link leads outside"})
        EXPECT_NE(result.failures.find(reason), std::string::npos) << reason << " in\n" << result.failures;
    // The mark of a file still being written; none may remain after the run.
    for (const auto& name : tree_of(out))
        EXPECT_EQ(name.find(".qvl-part"), std::string::npos) << name;
}

TEST_F(ArchiveExtract, HardLinksInsideAreMadeAsLinks)
{
    const std::string path = (dir / "links.tar.gz").string();
    TestMember hard{"b/again.txt"};
    hard.hardlink = "a/data.txt";
    build_archive(path, TestFormat::tar_gz, {{"a/data.txt", "shared"}, hard});
    const auto result = extract(path, {"a", "b"}, out);
    EXPECT_EQ(result.failures, "");
    EXPECT_EQ(read_file(out / "b/again.txt"), "shared");
    // Equal inode numbers prove one file with two names; a copy would have the same content but
    // its own inode.
    EXPECT_EQ(stat_of(out / "b/again.txt").st_ino, stat_of(out / "a/data.txt").st_ino);
}

TEST_F(ArchiveExtract, OutputLimitStopsABombAndLeavesNothingHalfWritten)
{
    const std::string path = (dir / "bomb.tar.gz").string();
    // 8 MiB of zeros pack into very little, and the 1 MiB limit is crossed inside zeros.bin.
    // first.txt was finished before that and stays, the partial zeros.bin is removed, and
    // after.txt is not reached because the whole job stops.
    build_archive(path, TestFormat::tar_gz,
                  {{"first.txt", "small"}, {"zeros.bin", std::string(8 << 20, '\0')}, {"after.txt", "after"}});
    ASSERT_LT(fs::file_size(path), 100'000u);
    const auto result = extract(path, {"first.txt", "zeros.bin", "after.txt"}, out, {},
                                [](ExtractOptions& options) { options.limits.max_output = 1 << 20; });
    EXPECT_NE(result.failures.find("Extraction stopped"), std::string::npos) << result.failures;
    EXPECT_EQ(tree_of(out), std::set<std::string>{"first.txt"});

    // The ratio limit: 1000 times a tiny archive, at least the floor.
    const auto ratio = dir.dir("ratio");
    // The archive is under 100'000 bytes, so ten times its size is below 1'000'000. Whether that
    // or the 64 KiB floor applies, the 8 MiB member goes over.
    const auto by_ratio = extract(path, {"zeros.bin"}, ratio, {}, [](ExtractOptions& options) {
        options.limits.ratio = 10;
        options.limits.ratio_floor = 64 * 1024;
    });
    EXPECT_NE(by_ratio.failures.find("Extraction stopped"), std::string::npos) << by_ratio.failures;
    EXPECT_TRUE(fs::is_empty(ratio));
}

TEST_F(ArchiveExtract, DamagedDataIsAnErrorAndLeavesNoFile)
{
    // A zip whose member declares more data than it holds: the sizes in the central
    // directory, the local header and the data descriptor are raised together.
    const std::string path = (dir / "short.zip").string();
    build_archive(path, TestFormat::zip, {{"ok.txt", "fine"}, {"short.txt", std::string(1000, 'x')}});
    std::string bytes = read_file(path);
    // Checks that the offset really holds the size 1000 before writing 2000, so a wrong offset is
    // reported and leaves the bytes alone.
    const auto patch = [&](std::size_t at) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at, 4);
        ASSERT_EQ(size, 1000u);
        size = 2000;
        std::memcpy(bytes.data() + at, &size, 4);
    };
    const std::string central("PK\x01\x02", 4);
    // Searching from just past the first signature finds the second record, which belongs to
    // short.txt. In a central directory record the uncompressed size is at offset 24.
    const auto second = bytes.find(central, bytes.find(central) + 4);
    ASSERT_NE(second, std::string::npos);
    patch(second + 24);
    const std::string descriptor("PK\x07\x08", 4);
    const auto second_descriptor = bytes.find(descriptor, bytes.find(descriptor) + 4);
    ASSERT_NE(second_descriptor, std::string::npos);
    // After the signature come the checksum and the compressed size, 4 bytes each, so the
    // uncompressed size is at offset 12.
    patch(second_descriptor + 12);
    // Starting at 4 skips the local header of ok.txt at the start of the file. The uncompressed
    // size is at offset 22 of a local header.
    patch(bytes.find("PK\x03\x04", 4) + 22);
    // The temporary stream closes at the end of this statement, so the patched bytes are on disk
    // before the extraction reads them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    const auto result = extract(path, {"ok.txt", "short.txt"}, out);
    EXPECT_NE(result.failures, "");
    EXPECT_FALSE(fs::exists(out / "short.txt"));
    for (const auto& name : tree_of(out))
        EXPECT_EQ(name.find(".qvl-part"), std::string::npos) << name;

    // A file that is no archive at all.
    const auto junk = dir.file("junk.tar.xz", test_bytes(3000));
    const auto broken = extract(junk.string(), {"x"}, out);
    EXPECT_NE(broken.failures, "");
}

TEST_F(ArchiveExtract, EncryptedZipAsksForThePasswordOnce)
{
    const std::string path = (dir / "secret.zip").string();
    build_archive(path, TestFormat::zip, {{"one.txt", "first secret"}, {"two.txt", test_bytes(50'000)}},
                  {.passphrase = "opensesame"});
    std::vector<PasswordRequest> asked;
    const auto result = extract(path, {"one.txt", "two.txt"}, out, {}, [&](ExtractOptions& options) {
        // The first answer is wrong and later ones are right. The job has to ask again with retry
        // set, then use the accepted password for two.txt without a third question.
        options.ask_password = [&](const PasswordRequest& request) -> std::optional<std::string> {
            asked.push_back(request);
            return asked.size() == 1 ? "wrong" : "opensesame";
        };
    });
    EXPECT_EQ(result.failures, "");
    EXPECT_EQ(read_file(out / "one.txt"), "first secret");
    EXPECT_EQ(read_file(out / "two.txt"), test_bytes(50'000));
    ASSERT_EQ(asked.size(), 2u); // once, and once more after the wrong one
    EXPECT_FALSE(asked[0].retry);
    EXPECT_TRUE(asked[1].retry);
    EXPECT_EQ(asked[0].member, "one.txt");

    // No answer cancels, and leaves nothing.
    const auto refused_dir = dir.dir("refused");
    // An empty optional means the user gave no password. The job counts as cancelled, which is
    // different from a failed member.
    const auto refused = extract(path, {"one.txt", "two.txt"}, refused_dir, {}, [](ExtractOptions& options) {
        options.ask_password = [](const PasswordRequest&) { return std::optional<std::string>(); };
    });
    EXPECT_TRUE(refused.job->cancel_requested());
    EXPECT_TRUE(fs::is_empty(refused_dir));
}

TEST_F(ArchiveExtract, AFewMembersOfABigZipAreReadWhereTheyAre)
{
    // Enough members that a few are read straight from the zip's directory; stored and
    // deflated members, and an encrypted zip whose password is still asked once.
    for (const bool encrypted : {false, true}) {
        for (const bool store : {false, true}) {
            const std::string path = (dir / ("many" + std::to_string(encrypted) + std::to_string(store) + ".zip")).string();
            std::vector<TestMember> members;
            // The index decides the folder, size, content and time of a member, so a mix-up
            // between members would show. m13 and m37 both fall in dir1, as 13 % 4 and 37 % 4 are
            // 1; m13 has 1000 + 13 * 37 = 1481 bytes.
            for (int i = 0; i < 40; ++i) {
                TestMember member{"dir" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".bin",
                                  test_bytes(1000 + i * 37, i + 1)};
                member.mtime = 1'400'000'000 + i;
                members.push_back(member);
            }
            build_archive(path, TestFormat::zip, members, {.passphrase = encrypted ? "pw" : "", .store = store});
            // A new folder for each of the four combinations, since files from an earlier round
            // would raise conflicts.
            const auto target = dir.dir("few" + std::to_string(encrypted) + std::to_string(store));
            int asked = 0;
            const auto result = extract(path, {"dir1/m13.bin", "dir1/m37.bin"}, target, "dir1", [&](ExtractOptions& options) {
                options.ask_password = [&](const PasswordRequest&) -> std::optional<std::string> {
                    ++asked;
                    return "pw";
                };
            });
            EXPECT_EQ(result.failures, "");
            EXPECT_EQ(tree_of(target), (std::set<std::string>{"m13.bin", "m37.bin"}));
            EXPECT_EQ(read_file(target / "m13.bin"), test_bytes(1000 + 13 * 37, 14));
            EXPECT_EQ(read_file(target / "m37.bin"), test_bytes(1000 + 37 * 37, 38));
            EXPECT_EQ(mtime_of(target / "m37.bin"), 1'400'000'037);
            // Two members are extracted, yet the password is asked for once; a plain zip must not
            // ask at all.
            EXPECT_EQ(asked, encrypted ? 1 : 0);
        }
    }
}

TEST_F(ArchiveExtract, ConflictsAreAskedLikeACopy)
{
    const std::string path = (dir / "c.tar.xz").string();
    TestMember newer{"a.txt", "archive a"};
    newer.mtime = 1'700'000'000;
    TestMember older{"b.txt", "archive b"};
    older.mtime = 1'000'000'000;
    build_archive(path, TestFormat::tar_xz, {newer, older, {"c.txt", "archive c"}, {"dir/d.txt", "archive d"}});
    dir.file("out/a.txt", "local a");
    dir.file("out/b.txt", "local b");
    dir.file("out/c.txt", "local c");
    // A file has the name of the folder to be created, which raises a conflict for the folder
    // itself.
    dir.file("out/dir", "a file where the folder goes");
    // The first value is the access time, the second the modification time. It lies between the
    // times of the two archive members, so the same answer has opposite results for a.txt and
    // b.txt.
    const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    for (const char* name : {"a.txt", "b.txt"})
        ::utimensat(AT_FDCWD, (out / name).c_str(), times, 0);

    // Taken in the order asked. a.txt: local 1'500'000'000 is older than 1'700'000'000, so it is
    // replaced. b.txt: local is newer than 1'000'000'000, so it stays. The folder dir goes to
    // dir2, and d.txt has to follow it there.
    questions->conflict_answers = {{ConflictChoice::overwrite_if_older, {}, false},
                                   {ConflictChoice::overwrite_if_older, {}, false},
                                   {ConflictChoice::rename, "dir2", false}};
    const auto result = extract(path, {"a.txt", "b.txt", "dir"}, out);
    EXPECT_EQ(result.failures, "");
    EXPECT_EQ(read_file(out / "a.txt"), "archive a"); // the local one was older
    EXPECT_EQ(read_file(out / "b.txt"), "local b");
    EXPECT_EQ(read_file(out / "dir2/d.txt"), "archive d");
    ASSERT_EQ(questions->conflicts.size(), 3u);
    // The source is shown as the archive's path followed by the member's path.
    EXPECT_EQ(questions->conflicts[0].source, path + "/a.txt");
    EXPECT_EQ(questions->conflicts[0].source_size, 9u);
    EXPECT_EQ(questions->conflicts[0].source_modified_ns, 1'700'000'000'000'000'000);
    EXPECT_TRUE(questions->conflicts[2].source_is_dir);

    // The first run used up its three answers, and c.txt was not among its members, so one new
    // answer is enough.
    questions->conflict_answers = {{ConflictChoice::overwrite, {}, false}};
    EXPECT_EQ(extract(path, {"c.txt"}, out).failures, "");
    EXPECT_EQ(read_file(out / "c.txt"), "archive c");
}

TEST_F(ArchiveExtract, CancelLeavesNoPartialFile)
{
    const std::string path = (dir / "big.zip").string();
    build_archive(path, TestFormat::zip, {{"done.txt", "done"}, {"big.bin", test_bytes(4 << 20)}});
    std::shared_ptr<ArchiveExtractJob> job;
    ExtractOptions options;
    options.archive_path = path;
    options.members = {"done.txt", "big.bin"};
    options.destination = out.string();
    // Waiting for done.txt to exist under its final name makes the cancel fall after the first
    // member, while big.bin is being extracted. The lambda holds job by reference because it is
    // still null here; it is set before run() starts.
    options.after_chunk = [&](std::uint64_t) {
        if (fs::exists(out / "done.txt"))
            job->cancel();
    };
    job = std::make_shared<ArchiveExtractJob>(options, questions);
    job->run();
    EXPECT_TRUE(job->cancel_requested());
    // The finished member stays and nothing of big.bin remains, under its own name or a temporary
    // one.
    EXPECT_EQ(tree_of(out), std::set<std::string>{"done.txt"});
}

TEST_F(ArchiveExtract, UsesTheCatalogGivenAndRereadsAChangedArchive)
{
    const std::string path = (dir / "r.tar").string();
    build_archive(path, TestFormat::tar, {{"x.txt", "old"}});
    std::string error;
    const auto catalog = ArchiveCatalog::read(path, error);
    ASSERT_TRUE(catalog);
    // pad.txt moves x.txt from entry 0 to entry 1 and its content changes too, so using the old
    // catalog's positions or sizes would give a wrong result. The job has to read the table again.
    build_archive(path + ".new", TestFormat::tar, {{"pad.txt", "padding"}, {"x.txt", "new content"}});
    fs::rename(path + ".new", path);
    const auto result = extract(path, {"x.txt"}, out, {}, [&](ExtractOptions& options) { options.catalog = catalog; });
    EXPECT_EQ(result.failures, "");
    EXPECT_EQ(read_file(out / "x.txt"), "new content");
}

} // namespace
