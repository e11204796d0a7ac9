// Packing local files into an archive: the archive read back equals the source (links
// stored as links), an existing target is asked about, Cancel leaves nothing.

#include <deque>
#include <filesystem>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "archive_builder.h"
#include "jobs/archive/archive_extract_job.h"
#include "jobs/archive/archive_pack_job.h"
#include "temp_dir.h"

using namespace qvl::archive;
using qvl::jobs::ConflictAnswer;
using qvl::jobs::ConflictChoice;
using qvl::jobs::ConflictQuestion;
using qvl::jobs::ErrorChoice;
using qvl::jobs::ErrorQuestion;
namespace fs = std::filesystem;

namespace {

// Packs small trees with ArchivePackJob and checks what ends up on disk, either by extracting the
// archive again or by looking at the target folder. pack() builds the options, runs the job on the
// calling thread and hands it back finished, so a test can read failures and files straight away.
// Answers stands in for the user: it records conflict questions in asked and replies from the
// front of the answers queue. One Answers object serves several jobs in a row in the last test, so
// what is left in the queue carries over from one job to the next.
class Answers : public qvl::jobs::JobQuestions {
public:
    std::deque<ConflictAnswer> answers;
    std::vector<ConflictQuestion> asked;
    ConflictAnswer ask_conflict(const ConflictQuestion& question) override
    {
        asked.push_back(question);
        // With nothing queued the reply is skip, which the conflict test uses for its first run.
        auto answer = answers.empty() ? ConflictAnswer{ConflictChoice::skip, {}, false} : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    ErrorChoice ask_error(const ErrorQuestion&) override { return ErrorChoice::skip; }
};

// Gives one "entry: reason" line per failure, so a comparison with "" both proves that none
// occurred and prints the reasons when it fails.
std::string failures_text(const qvl::jobs::Job& job)
{
    std::string text;
    for (const auto& failure : job.failures())
        text += failure.entry + ": " + failure.reason + "\n";
    return text;
}

// The sources are fixed, so a caller creates src/project and src/loose.txt first. adjust runs
// after the defaults are set and can therefore override them.
std::shared_ptr<ArchivePackJob> pack(const TempDir& dir, PackFormat format, const std::string& name,
                                     std::shared_ptr<Answers> answers = {}, std::function<void(PackOptions&)> adjust = {})
{
    PackOptions options;
    options.sources = {(dir / "src/project").string(), (dir / "src/loose.txt").string()};
    options.destination = (dir / "dest").string();
    options.name = name;
    options.format = format;
    if (adjust)
        adjust(options);
    auto job = std::make_shared<ArchivePackJob>(options, std::move(answers));
    job->run();
    return job;
}

class PackFormats : public ::testing::TestWithParam<PackFormat> {};

TEST_P(PackFormats, RoundTripEqualsTheSource)
{
    TempDir dir;
    dir.file("src/project/readme.md", "# readme\n");
    dir.file("src/project/data/blob.bin", test_bytes(200'000));
    // The byte 0xEF followed by a plain "v" is not valid UTF-8, so the name has to pass through
    // both jobs as raw bytes.
    dir.file("src/project/" + std::string("na\xefve.txt"), "bytes");
    dir.dir("src/project/empty");
    dir.link("src/project/current", "data/blob.bin");
    dir.file("src/loose.txt", "loose");
    fs::permissions(dir / "src/project/readme.md", fs::perms(0640));
    // The time is set after the content is written, since a write would move it. Only whole
    // seconds are used, and only tv_sec is compared below.
    const timespec times[2] = {{1'234'567'890, 0}, {1'234'567'890, 0}};
    ::utimensat(AT_FDCWD, (dir / "src/project/readme.md").c_str(), times, 0);
    dir.dir("dest");

    const std::string name = std::string("bundle") + std::string(pack_extension(GetParam()));
    const auto job = pack(dir, GetParam(), name);
    ASSERT_EQ(failures_text(*job), "");
    // An exact match of the folder content also shows that no temporary file stayed beside the
    // archive.
    EXPECT_EQ(tree_of(dir / "dest"), std::set<std::string>{name});

    ExtractOptions options;
    options.archive_path = (dir / "dest" / name).string();
    options.members = {"project", "loose.txt"};
    options.destination = dir.dir("back").string();
    ArchiveExtractJob extract(options, nullptr);
    extract.run();
    ASSERT_EQ(failures_text(extract), "");
    EXPECT_EQ(tree_of(dir / "back"), tree_of(dir / "src"));
    EXPECT_EQ(read_file(dir / "back/project/data/blob.bin"), test_bytes(200'000));
    EXPECT_EQ(read_file(dir / "back/project" / std::string("na\xefve.txt")), "bytes");
    EXPECT_EQ(fs::read_symlink(dir / "back/project/current"), "data/blob.bin");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "back/project/readme.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PackFormats,
                         ::testing::Values(PackFormat::zip, PackFormat::tar_gz, PackFormat::tar_xz, PackFormat::tar_zst),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so the
                             // leading dot is cut and inner dots are replaced: ".tar.gz" becomes
                             // "tar_gz".
                             std::string name(pack_extension(info.param).substr(1));
                             for (auto& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

TEST(ArchivePack, AnExistingTargetIsAskedAboutAndCancelLeavesNothing)
{
    TempDir dir;
    // 3 MiB makes 48 chunks of 64 KiB, so the hooks below strike long before the data ends.
    dir.file("src/project/a.txt", test_bytes(3 << 20));
    dir.file("src/loose.txt", "loose");
    dir.file("dest/out.zip", "already here");

    auto answers = std::make_shared<Answers>();
    pack(dir, PackFormat::zip, "out.zip", answers);
    ASSERT_EQ(answers->asked.size(), 1u);
    EXPECT_EQ(read_file(dir / "dest/out.zip"), "already here");

    // out.zip is still there from the first run, so the question comes again and this time takes
    // the queued rename.
    answers->answers = {{ConflictChoice::rename, "renamed.zip", false}};
    EXPECT_EQ(failures_text(*pack(dir, PackFormat::zip, "out.zip", answers)), "");
    EXPECT_TRUE(fs::exists(dir / "dest/renamed.zip"));

    // An exception thrown by the chunk hook must end as a recorded failure, with no partial
    // c.tar.gz left in dest.
    std::shared_ptr<ArchivePackJob> cancelled = pack(dir, PackFormat::tar_gz, "c.tar.gz", answers, [](PackOptions& options) {
        options.chunk_size = 64 * 1024;
        options.after_chunk = [](std::uint64_t) { throw std::runtime_error("stop"); };
    });
    EXPECT_NE(failures_text(*cancelled), "");
    EXPECT_EQ(tree_of(dir / "dest"), (std::set<std::string>{"out.zip", "renamed.zip"}));

    // Declared before the options because the hook captures this pointer by reference. It is still
    // null when the lambda is made and must be filled before run().
    std::shared_ptr<ArchivePackJob> job;
    PackOptions options;
    options.sources = {(dir / "src/project").string()};
    options.destination = (dir / "dest").string();
    options.name = "c.tar.zst";
    options.format = PackFormat::tar_zst;
    options.chunk_size = 64 * 1024;
    options.after_chunk = [&](std::uint64_t) { job->cancel(); };
    job = std::make_shared<ArchivePackJob>(options, answers);
    job->run();
    EXPECT_TRUE(job->cancel_requested());
    EXPECT_EQ(tree_of(dir / "dest"), (std::set<std::string>{"out.zip", "renamed.zip"}));
}

} // namespace
