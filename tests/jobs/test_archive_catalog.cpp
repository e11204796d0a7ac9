// The member table of an archive: every format read, folders implied by paths, members
// left out for leaving the archive, duplicates, damaged files, a changed file noticed.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive_builder.h"
#include "jobs/archive/archive_catalog.h"
#include "temp_dir.h"

using namespace qvl::archive;
namespace fs = std::filesystem;

namespace {

// Checks what ArchiveCatalog::read reports about an archive: its members, the folders their paths
// imply, and the error for a file it cannot read. A test builds or damages a file in a TempDir,
// reads it into a catalog, then looks members up by path, by folder or by entry position. names_in
// turns a folder's child indexes into names and sorts them, so the expected lists do not depend on
// archive order. A folder the catalog does not know gives the same empty list as one without
// members.
std::vector<std::string> names_in(const ArchiveCatalog& catalog, const std::string& folder)
{
    std::vector<std::string> names;
    if (const auto* children = catalog.children(folder))
        for (const auto index : *children)
            names.emplace_back(catalog.members()[index].name());
    std::sort(names.begin(), names.end());
    return names;
}

class CatalogFormats : public ::testing::TestWithParam<TestFormat> {};

TEST_P(CatalogFormats, ListsMembersWithSizesTimesAndImpliedFolders)
{
    TempDir dir;
    const TestFormat format = GetParam();
    const std::string payload = test_bytes(70'000);
    std::string path;
    // A single-file format has one member, listed under the archive's file name without the
    // suffix, so "notes.txt" is expected and not the "data" given to the builder.
    if (is_single_format(format)) {
        path = (dir / (std::string("notes.txt") + test_format_suffix(format))).string();
        build_archive(path, format, {{"data", payload}});
    } else {
        path = (dir / (std::string("pack") + test_format_suffix(format))).string();
        TestMember top{"top.txt", "hello"};
        top.mode = 0600;
        top.mtime = 1'500'000'000;
        // docs and docs/deep have no entry of their own and exist through the path of blob.bin,
        // while empty/ is stored as a folder. The checks of implied below rest on that difference.
        build_archive(path, format,
                      {top, {"docs/deep/blob.bin", payload}, test_folder("empty/", 1'400'000'000)});
    }
    std::string error;
    const auto catalog = ArchiveCatalog::read(path, error);
    ASSERT_TRUE(catalog) << error;
    EXPECT_FALSE(catalog->stale());
    if (is_single_format(format)) {
        EXPECT_EQ(names_in(*catalog, ""), std::vector<std::string>{"notes.txt"});
        const auto* member = catalog->find("notes.txt");
        ASSERT_TRUE(member);
        EXPECT_EQ(member->size, payload.size());
        // For a single-file format the member's time is expected to be the modification time of
        // the archive file itself, to the nanosecond.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(member->modified_ns, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        return;
    }
    EXPECT_EQ(names_in(*catalog, ""), (std::vector<std::string>{"docs", "empty", "top.txt"}));
    EXPECT_EQ(names_in(*catalog, "docs"), std::vector<std::string>{"deep"});
    EXPECT_EQ(names_in(*catalog, "docs/deep"), std::vector<std::string>{"blob.bin"});
    EXPECT_TRUE(catalog->is_folder("docs/deep"));
    EXPECT_TRUE(catalog->find("docs")->implied);
    EXPECT_FALSE(catalog->find("empty")->implied);
    EXPECT_TRUE(catalog->children("empty")->empty());
    const auto* top = catalog->find("top.txt");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->size, 5u);
    EXPECT_EQ(top->modified_ns, 1'500'000'000'000'000'000);
    if (format != TestFormat::seven_zip) {
        EXPECT_EQ(top->mode, 0600u);
    }
    EXPECT_EQ(catalog->find("docs/deep/blob.bin")->size, payload.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, CatalogFormats,
                         ::testing::Values(TestFormat::zip, TestFormat::seven_zip, TestFormat::tar, TestFormat::tar_gz,
                                           TestFormat::tar_bz2, TestFormat::tar_xz, TestFormat::tar_zst, TestFormat::gz,
                                           TestFormat::xz, TestFormat::zst),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so the leading dot is skipped and the others replaced: ".tar.gz"
                             // becomes "tar_gz".
                             std::string name = test_format_suffix(info.param) + 1;
                             for (auto& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

TEST(ArchiveCatalog, PathsAreMadeRelativeAndThoseLeavingTheArchiveLeftOut)
{
    TempDir dir;
    const std::string path = (dir / "hostile.tar").string();
    // The leading slash goes, giving etc/abs.txt, and "./dot//twice.txt" becomes dot/twice.txt.
    // "../up.txt" and "safe/../../x" climb above the root and are left out, which matches the two
    // notes expected below. The byte \xe9 is not valid UTF-8 here and must come back unchanged.
    build_archive(path, TestFormat::tar,
                  {{"/etc/abs.txt", "a"}, {"../up.txt", "u"}, {"safe/../../x", "x"}, {"./dot//twice.txt", "t"},
                   {"dup.txt", "first"}, {"dup.txt", "second!"}, {std::string("caf\xe9.txt"), "latin1"}});
    std::string error;
    const auto catalog = ArchiveCatalog::read(path, error);
    ASSERT_TRUE(catalog) << error;
    EXPECT_EQ(names_in(*catalog, ""), (std::vector<std::string>{std::string("caf\xe9.txt"), "dot", "dup.txt", "etc"}));
    EXPECT_EQ(names_in(*catalog, "etc"), std::vector<std::string>{"abs.txt"});
    EXPECT_EQ(names_in(*catalog, "dot"), std::vector<std::string>{"twice.txt"});
    EXPECT_EQ(catalog->find("dup.txt")->size, 7u); // the later entry wins
    EXPECT_EQ(catalog->notes().size(), 2u);
    // Left-out and replaced entries still count, so positions match the archive: 0 is abs.txt, 1
    // and 2 are left out, 3 is twice.txt, 4 and 5 are dup.txt.
    EXPECT_EQ(catalog->entry_count(), 7u);
    EXPECT_EQ(catalog->member_at(4), nullptr); // the first dup.txt
    EXPECT_EQ(catalog->member_at(5), catalog->find("dup.txt"));
}

TEST(ArchiveCatalog, DamagedOrForeignFilesGiveAnError)
{
    TempDir dir;
    std::string error;
    const auto junk = dir.file("junk.zip", test_bytes(5000));
    EXPECT_FALSE(ArchiveCatalog::read(junk.string(), error));
    EXPECT_FALSE(error.empty());

    // A tarball cut in the middle of a member.
    const std::string whole = (dir / "whole.tar").string();
    build_archive(whole, TestFormat::tar, {{"a.bin", test_bytes(100'000)}, {"b.txt", "b"}});
    std::string bytes = read_file(whole);
    // Byte 50'000 lies inside the data of a.bin, so its header is intact and the damage shows only
    // when the data runs out.
    const auto cut = dir.file("cut.tar", bytes.substr(0, 50'000));
    // Cleared before each read, so a message left by the previous one cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(ArchiveCatalog::read(cut.string(), error));
    EXPECT_FALSE(error.empty());

    // A file named .gz that is not compressed at all.
    const auto plain = dir.file("plain.gz", "just text\n");
    error.clear();
    EXPECT_FALSE(ArchiveCatalog::read(plain.string(), error));
    EXPECT_FALSE(error.empty());

    error.clear();
    EXPECT_FALSE(ArchiveCatalog::read((dir / "missing.zip").string(), error));
    EXPECT_FALSE(error.empty());
}

TEST(ArchiveCatalog, ACompressedFileIsNotExpandedFurtherThanExtractionWould)
{
    // 1.5 GiB of zeros in about 1.5 MiB: counted up to 1 GiB and no further.
    TempDir dir;
    const std::string path = (dir / "zeros.bin.zst").string();
    struct archive* a = archive_write_new();
    // The raw format stores no headers, just the bytes of one regular file, so the name "data" is
    // not kept and the member is found as zeros.bin.
    archive_write_set_format_raw(a);
    archive_write_add_filter_zstd(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "data");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(a, entry);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 1536; ++i)
        archive_write_data(a, zeros.data(), zeros.size());
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);

    std::string error;
    const auto catalog = ArchiveCatalog::read(path, error);
    ASSERT_TRUE(catalog) << error;
    const auto* member = catalog->find("zeros.bin");
    ASSERT_TRUE(member);
    // The bounds are 1 GiB and the true 1.5 GiB: counting may overshoot the limit a little but
    // must stop before the end, and the member is still listed instead of the read failing.
    EXPECT_GT(member->size, 1ull << 30);
    EXPECT_LT(member->size, 1536ull << 20);
}

TEST(ArchiveCatalog, NoticesWhenTheArchiveFileChanges)
{
    TempDir dir;
    const std::string path = (dir / "a.zip").string();
    build_archive(path, TestFormat::zip, {{"one.txt", "1"}});
    std::string error;
    const auto catalog = ArchiveCatalog::read(path, error);
    ASSERT_TRUE(catalog) << error;
    EXPECT_FALSE(catalog->stale());
    // The new archive is built beside the old one and renamed over it, so the path leads to a
    // different file while the catalog still describes the first.
    build_archive(path + ".new", TestFormat::zip, {{"one.txt", "1"}, {"two.txt", "2"}});
    fs::rename(path + ".new", path);
    EXPECT_TRUE(catalog->stale());
}

TEST(ArchiveCatalog, KindsByName)
{
    EXPECT_EQ(archive_kind("x.TAR.GZ"), ArchiveKind::tar);
    EXPECT_EQ(archive_kind("x.tgz"), ArchiveKind::tar);
    EXPECT_EQ(archive_kind("x.jar"), ArchiveKind::zip);
    EXPECT_EQ(archive_kind("x.7z"), ArchiveKind::seven_zip);
    EXPECT_EQ(archive_kind("x.bz2"), ArchiveKind::single);
    EXPECT_FALSE(archive_kind("x.txt"));
    // A bare suffix leaves no member name, so it is not taken for an archive.
    EXPECT_FALSE(archive_kind(".gz"));
    EXPECT_EQ(single_member_name("report.pdf.xz"), "report.pdf");
}

} // namespace
