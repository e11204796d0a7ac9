// Checksums: known vectors, agreement with coreutils on the same files (escaped names
// too), line parsing, and verification with modified, missing and malformed entries.

#include <memory>

#include <gtest/gtest.h>

#include "jobs/checksum_format.h"
#include "jobs/checksum_job.h"
#include "jobs/hashing.h"
#include "jobs_test_util.h"
#include "temp_dir.h"

using namespace qvl::jobs;

namespace {

// One row per algorithm: the expected lowercase hex digests of "abc" and of empty input, and the
// command line program whose output the job tests compare against.
struct Vector {
    HashAlgorithm algorithm;
    const char* abc;
    const char* empty;
    const char* tool;
};

// The order of the rows matters: HasherIsReusableAcrossFiles takes vectors[2] as the SHA-256 row,
// so a new algorithm belongs at the end.
const Vector vectors[] = {
    {HashAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e", "md5sum"},
    {HashAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "sha1sum"},
    {HashAlgorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "sha256sum"},
    {HashAlgorithm::sha512,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
     "sha512sum"},
    {HashAlgorithm::blake2b_512,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923",
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce",
     "b2sum"},
};

TEST(Hashing, KnownVectorsForEveryAlgorithm)
{
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::string(hash_info(v.algorithm).label));
        EXPECT_EQ(hash_hex(v.algorithm, "abc"), v.abc);
        EXPECT_EQ(hash_hex(v.algorithm, ""), v.empty);
        // Ties the stated hex length to a real digest, for example 32 digits for MD5 and 128 for
        // both SHA-512 and BLAKE2b.
        EXPECT_EQ(std::string(v.abc).size(), hash_info(v.algorithm).hex_length);
    }
}

TEST(Hashing, HasherIsReusableAcrossFiles)
{
    TempDir dir;
    dir.file("abc", "abc");
    dir.file("empty", "");
    // One Hasher serves all three calls. If state from "abc" leaked into the next file, the digest
    // of the empty file would come out wrong.
    Hasher hasher(HashAlgorithm::sha256);
    std::string error;
    EXPECT_EQ(hasher.hash_file(dir.str() + "/abc", nullptr, {}, error), vectors[2].abc);
    EXPECT_EQ(hasher.hash_file(dir.str() + "/empty", nullptr, {}, error), vectors[2].empty);
    // A file that can't be opened gives no digest, and the reason arrives through the error
    // argument.
    EXPECT_FALSE(hasher.hash_file(dir.str() + "/missing", nullptr, {}, error));
    EXPECT_FALSE(error.empty());
}

TEST(ChecksumFormat, EscapesLikeCoreutilsAndParsesBack)
{
    struct Case {
        std::string name;
        std::string line;
    };
    // A backslash, newline or carriage return in the name is written as a two-character escape,
    // and the whole line then starts with a backslash to announce it. So a\b becomes \abcd, two
    // spaces, a\\b, while a plain space needs no escape.
    const Case cases[] = {
        {"plain.txt", "abcd  plain.txt\n"},
        {"with space", "abcd  with space\n"},
        {"a\\b", "\\abcd  a\\\\b\n"},
        {"new\nline", "\\abcd  new\\nline\n"},
        {"cr\rname", "\\abcd  cr\\rname\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_checksum_line("abcd", c.name), c.line);
        // The formatter ends its line with a newline but the parser is given a line without one,
        // so the last character is cut off first.
        auto parsed = parse_checksum_line(std::string_view(c.line).substr(0, c.line.size() - 1));
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->hex, "abcd");
        EXPECT_FALSE(parsed->binary);
    }
}

TEST(ChecksumFormat, ParsesBinaryMarkerTaggedLinesAndRejectsJunk)
{
    // Three tolerances in one line: uppercase hex is returned in lowercase, the asterisk sets the
    // binary flag without becoming part of the name, and a trailing carriage return is dropped.
    auto binary = parse_checksum_line("ABCD *file.bin\r");
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->binary);
    EXPECT_EQ(binary->hex, "abcd");
    EXPECT_EQ(binary->name, "file.bin");

    // The name itself holds parentheses. Ending it at the first closing one would give "name (1"
    // instead of "name (1).txt".
    auto tagged = parse_checksum_line("SHA256 (name (1).txt) = abcd");
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->name, "name (1).txt");
    EXPECT_EQ(tagged->algorithm, HashAlgorithm::sha256);
    // The tag alone decides the algorithm here: four hex digits are accepted, so the parser
    // doesn't hold the digest to the length of a BLAKE2b hash.
    auto blake = parse_checksum_line("BLAKE2b (x) = 00ff");
    ASSERT_TRUE(blake);
    EXPECT_EQ(blake->algorithm, HashAlgorithm::blake2b_512);

    // In order: an empty line, a first word that isn't hex, one space where two are needed, an
    // empty name, an unknown escape \e in an escaped line, and a tab as separator.
    for (const char* junk : {"", "nothex  name", "abcd name", "abcd  ", "\\abcd  bad\\escape", "abcd\tname"})
        EXPECT_FALSE(parse_checksum_line(junk)) << junk;
}

TEST(ChecksumFormat, AlgorithmFromFileName)
{
    // The folder part and letter case play no role, and both a suffix and a whole name such as
    // SHA256SUMS can decide. A name that says nothing gives nullopt, which leaves the choice to
    // the caller.
    EXPECT_EQ(algorithm_for_file_name("/x/list.md5"), HashAlgorithm::md5);
    EXPECT_EQ(algorithm_for_file_name("a.SHA1"), HashAlgorithm::sha1);
    EXPECT_EQ(algorithm_for_file_name("SHA256SUMS"), HashAlgorithm::sha256);
    EXPECT_EQ(algorithm_for_file_name("release.sha512sum"), HashAlgorithm::sha512);
    EXPECT_EQ(algorithm_for_file_name("x.b2"), HashAlgorithm::blake2b_512);
    EXPECT_EQ(algorithm_for_file_name("notes.txt"), std::nullopt);
}

class ChecksumJobTest : public ::testing::Test {
protected:
    // Each test starts from these six files. Their number and exact sizes are repeated in
    // ProgressCountsFilesAndBytes, so adding or changing one means updating the sums there.
    void SetUp() override
    {
        dir.file("abc.txt", "abc");
        // The odd 17 bytes past 3 MiB leave a short rest after any power-of-two read size above 16
        // bytes.
        dir.file("sub/two.bin", std::string(3 * 1024 * 1024 + 17, 'x'));
        dir.file("sub/a\\b", "backslash");
        dir.file("sub/new\nline", "newline");
        dir.file("sub/\xff-latin", "not utf-8");
        dir.file("sub/empty", "");
    }
    // Runs the job to its end on the calling thread. The test folder is passed as the base, so
    // names in the output are relative to it, just as the command line tools print them when
    // started there.
    std::string run(HashAlgorithm algorithm, std::vector<std::string> sources)
    {
        auto job = std::make_shared<ChecksumJob>(ChecksumOptions{dir.str(), std::move(sources), algorithm});
        job->run();
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can't be used in a
        // function that returns a value.
        EXPECT_TRUE(job->failures().empty());
        return job->output_text();
    }
    TempDir dir;
};

TEST_F(ChecksumJobTest, OutputEqualsCoreutilsOnTheSameFiles)
{
    // Names with a backslash and a newline appear escaped, exactly as coreutils writes them.
    const std::vector<std::string> names{"abc.txt", "sub/a\\b", "sub/empty", "sub/new\nline", "sub/two.bin",
                                         "sub/\xff-latin"};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.tool);
        std::vector<std::string> argv{v.tool, "--"};
        argv.insert(argv.end(), names.begin(), names.end());
        const std::string expected = run_program(argv, dir.str());
        ASSERT_FALSE(expected.empty());
        // "sub" is hashed as a folder, its entries in byte order like the list above.
        EXPECT_EQ(run(v.algorithm, {dir.str() + "/abc.txt", dir.str() + "/sub"}), expected);
    }
}

TEST_F(ChecksumJobTest, ManyFilesKeepTheirOrderAndFailuresTheirNames)
{
    // Enough files for two workers; one unreadable entry in the middle.
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Zero padding makes byte order equal to numeric order; without it "f10" would sort before
        // "f9". File i holds i bytes, so the contents all differ and a digest attached to the
        // wrong name would show.
        std::snprintf(name, sizeof name, "many/f%03d", i);
        dir.file(name, std::string(static_cast<std::size_t>(i), 'x'));
        names.push_back(name);
    }
    // Sorts between f150 and f151, so the failure falls amid the good files. It is left out of the
    // sha256sum arguments, which means the job's output must skip it without leaving a trace.
    dir.link("many/f150-dangling", "nowhere");
    std::vector<std::string> argv{"sha256sum", "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    const std::string expected = run_program(argv, dir.str());

    auto job = std::make_shared<ChecksumJob>(ChecksumOptions{dir.str(), {dir.str() + "/many"}, HashAlgorithm::sha256});
    job->run();
    EXPECT_EQ(job->output_text(), expected);
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, dir.str() + "/many/f150-dangling");
    EXPECT_EQ(job->progress().files_done, 300u);
}

TEST_F(ChecksumJobTest, ProgressCountsFilesAndBytes)
{
    auto job = std::make_shared<ChecksumJob>(ChecksumOptions{dir.str(), {dir.str()}, HashAlgorithm::md5});
    job->run();
    const auto progress = job->progress();
    EXPECT_TRUE(progress.totals_known);
    EXPECT_EQ(progress.files_done, 6u);
    EXPECT_EQ(progress.files_total, 6u);
    EXPECT_EQ(progress.bytes_done, progress.bytes_total);
    // In order: abc.txt, sub/two.bin, then "backslash", "newline" and "not utf-8"; the empty file
    // adds nothing. The sum is 3145773 bytes.
    EXPECT_EQ(progress.bytes_total, 3u + 3 * 1024 * 1024 + 17 + 9 + 7 + 9);
}

TEST_F(ChecksumJobTest, UnreadableAndLoopingEntriesAreNamedInFailures)
{
    // This link leads from sub back to the top folder, so following it without a check would walk
    // the same tree again and again.
    dir.link("sub/loop", "..");
    dir.link("dangling", "nowhere");
    auto job = std::make_shared<ChecksumJob>(ChecksumOptions{dir.str(), {dir.str()}, HashAlgorithm::sha256});
    job->run();
    const auto failures = job->failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].entry, dir.str() + "/dangling");
    EXPECT_EQ(failures[1].entry, dir.str() + "/sub/loop");
    // Only the six real files get entries; the two links appear in the failures alone.
    EXPECT_EQ(job->entries().size(), 6u);
}

TEST_F(ChecksumJobTest, VerifyReportsOkFailedMissingAndImproperLines)
{
    // The list must be made before the files are changed below, since it records the digests of
    // the original contents.
    const std::string list = run(HashAlgorithm::sha256, {dir.str() + "/abc.txt", dir.str() + "/sub"});
    // A binary-marked copy of one line, a tagged line and a line that is not a checksum.
    const std::string extra = hash_hex(HashAlgorithm::sha256, "abc") + " *abc.txt\n"
        + "SHA1 (abc.txt) = " + hash_hex(HashAlgorithm::sha1, "abc") + "\n# comment\n\ngarbage\n";
    // Stored in the top folder, because the names in the list are relative to it.
    dir.file("list.sha256", list + extra);
    dir.file("sub/empty", "no longer empty");
    std::filesystem::remove(dir / "sub/two.bin");

    auto job = std::make_shared<VerifyJob>(dir.str() + "/list.sha256");
    job->run();
    const auto summary = job->summary();
    // Six lines come from the list; the changed and the removed file leave four OK. The
    // binary-marked and the tagged line for abc.txt make it six, the latter checked as SHA-1
    // despite the .sha256 name.
    EXPECT_EQ(summary.ok, 6u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.missing, 1u);
    // Only "garbage" counts as improper; the comment and the blank line are passed over.
    EXPECT_EQ(summary.improper_lines, 1u);
    EXPECT_FALSE(summary.all_ok());

    const std::string report = job->report_text();
    EXPECT_NE(report.find("abc.txt: OK\n"), std::string::npos);
    EXPECT_NE(report.find("sub/empty: FAILED\n"), std::string::npos);
    EXPECT_NE(report.find("sub/two.bin: missing\n"), std::string::npos);
    // The report escapes names as checksum lines do, so a newline in a name can't split a report
    // line in two.
    EXPECT_NE(report.find("\\sub/new\\nline: OK\n"), std::string::npos);
    EXPECT_NE(report.find("6 OK, 1 FAILED, 1 missing; 1 line is improperly formatted"), std::string::npos);
}

TEST_F(ChecksumJobTest, VerifyAcceptsFilesWrittenByCoreutils)
{
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.tool);
        // No suffix: the algorithm comes from the hash length (b2sum's 128 digits are read
        // as SHA-512 unless the name says otherwise, so it gets a ".b2" name).
        const std::string name = v.algorithm == HashAlgorithm::blake2b_512 ? "list.b2" : "list";
        // With -b the tools put an asterisk before each name, so this covers the binary marker
        // together with escaped names.
        dir.file(name, run_program({v.tool, "-b", "--", "abc.txt", "sub/a\\b", "sub/new\nline"}, dir.str()));
        auto job = std::make_shared<VerifyJob>(dir.str() + "/" + name);
        job->run();
        EXPECT_EQ(job->summary().ok, 3u) << job->report_text();
        EXPECT_TRUE(job->summary().all_ok());
    }
}

TEST(VerifyJob, UnreadableChecksumFileIsAFailure)
{
    auto job = std::make_shared<VerifyJob>("/nonexistent/list.md5");
    job->run();
    // The list itself is named as the failed entry. The size check is fatal because the next line
    // indexes the vector.
    ASSERT_EQ(job->failures().size(), 1u);
    EXPECT_EQ(job->failures()[0].entry, "/nonexistent/list.md5");
}

} // namespace
