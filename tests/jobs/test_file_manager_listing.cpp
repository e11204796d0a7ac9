// Listing a folder: the records, the order, hidden entries, links and failures.

#include "test_file_manager_fixture.h"
#include "far_future_folder.h"

#include "core/listing/name_order.h"

#include <climits>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Checks how folder listings are built, ordered and reported. The order, sort key and text tests
// call plain functions on made-up values, and record() fills just the name and the folder flag for
// them. The remaining tests create real entries in the fixture's temporary folder and read them
// back through list_directory, visit_directory or get_file_icon. The two listing calls are held
// against each other, so a change to one that the other does not follow shows up here. Failures
// are judged by the returned value together with the captured standard output.
FileInfo record(const std::string& name, bool is_dir)
{
    FileInfo info;
    info.name = name;
    info.is_dir = is_dir;
    return info;
}

// Sets the access time to the same value as the modification time. The ASSERT leaves only this
// helper when it fails, so the calling test is marked as failed but runs on.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds)
{
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

// Code point order is not numeric order: "10" comes before "9" because "1" is less than "9". The
// place of "_a" depends on lower-casing, since "_" (0x5F) lies after "A" (0x41) but before "a"
// (0x61).
TEST(ListingOrder, FoldersFirstThenLowerCasedNamesByCodePointKeepingDiskOrderForTies)
{
    // The records as the file system returned them.
    std::vector<FileInfo> records;
    for (const char* name : {"Zeta", "alpha"})
        records.push_back(record(name, true));
    for (const char* name : {"b", "_a", "A1", "10", "9", "README", "readme"})
        records.push_back(record(name, false));

    qvl::sort_file_infos(records);

    std::vector<std::string> names;
    for (const auto& info : records)
        names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta", "10", "9", "_a", "A1", "b", "README", "readme"}));

    // Ties keep disk order whichever of the two came first.
    std::vector<FileInfo> reversed{record("readme", false), record("README", false), record("ReadMe", false)};
    // All three names have the key "readme", so an order that is not stable would show up here.
    qvl::sort_file_infos(reversed);
    EXPECT_EQ(reversed[0].name, "readme");
    EXPECT_EQ(reversed[1].name, "README");
    EXPECT_EQ(reversed[2].name, "ReadMe");
}

// Six of the names start with "aa" in lower case and four share sixteen leading bytes and more, so
// a comparison that stops after a fixed prefix would leave them unsorted. A name that is a prefix
// of another comes first, and a16 + "aa" stays ahead of a16 + "aA" because their keys are equal
// and it was first in the input.
TEST(ListingOrder, LongNamesSharingTheirFirstBytesAreOrderedByTheRest)
{
    const std::string a16(16, 'a');
    std::vector<FileInfo> records{record(a16 + "aB", false), record(a16 + "aa", false), record(a16, false),
                                  record("aaa", false),      record(a16 + "A", false),  record("AA", false),
                                  record(a16 + "aA", false)};
    qvl::sort_file_infos(records);
    std::vector<std::string> names;
    for (const auto& info : records)
        names.push_back(info.name);
    EXPECT_EQ(names, (std::vector<std::string>{"AA", "aaa", a16, a16 + "A", a16 + "aa", a16 + "aA", a16 + "aB"}));
}

TEST(ListingOrder, SortKeysUseTheFullUnicodeLowerCaseMapping)
{
    struct Case {
        const char* name;
        const char* key;
    };
    // An undecodable byte b becomes the code point 0xDC00 + b, written as three bytes: 0xE9 gives
    // U+DCE9, which is ED B3 A9. Literals are split where the next letter is a hex digit, because
    // a \x escape takes in all hex digits that follow it.
    const Case cases[] = {
        {"README.TXT", "readme.txt"},
        {"\xC3\x89" "clair", "\xC3\xA9" "clair"},                 // Éclair -> éclair
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                  // İ -> i + combining dot (special casing)
        {"\xE2\x84\xAA" "elvin", "kelvin"},                        // KELVIN SIGN -> k
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"}, // ΣΑΣ -> σας (final sigma)
        {"\xC3\x9F", "\xC3\x9F"},                                  // ß stays ß
        {"caf\xE9", "caf\xED\xB3\xA9"},                            // invalid byte 0xE9 -> U+DCE9
        {"A\xFF" "B", "a\xED\xB3\xBF" "b"},                        // valid parts still lower-cased
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvl::sort_key(c.name), c.key) << c.name;
}

TEST(ListingOrder, NamesThatAreNotUtf8SortDeterministicallyAmongOthers)
{
    // After the common "caf" the keys go on with 7A, C3 A9, ED B3 A9 and EE 80 80, so comparing
    // bytes gives the same order as comparing code points. "CAF" is lower-cased although a bad
    // byte follows, which makes the two 0xE9 names a tie.
    std::vector<FileInfo> records{record("caf\xEE\x80\x80", false), record("caf\xE9", false), record("cafz", false),
                                  record("caf\xC3\xA9", false), record("CAF\xE9", false)};
    qvl::sort_file_infos(records);
    std::vector<std::string> names;
    for (const auto& info : records)
        names.push_back(info.name);
    // z < U+00E9 (é) < U+DCE9 (the undecodable byte, ties in disk order) < U+E000.
    EXPECT_EQ(names, (std::vector<std::string>{"cafz", "caf\xC3\xA9", "caf\xE9", "CAF\xE9", "caf\xEE\x80\x80"}));
}

TEST_F(FileManagerTest, ListsTheExampleFolderInListingOrder)
{
    tmp.dir("Zeta");
    tmp.dir("alpha");
    for (const char* name : {"b", "_a", "A1", "10", "9", "README", "readme"})
        tmp.file(name, "x");
    const auto records = manager.list_directory(tmp.str());
    auto names = names_of(records);
    // README and readme keep disk order, which the test cannot choose: compare the rest
    // and check the pair sits at the end.
    ASSERT_EQ(names.size(), 9u);
    // These seven have keys of their own, so their order does not depend on the file system.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
              (std::vector<std::string>{"alpha", "Zeta", "10", "9", "_a", "A1", "b"}));
    // Sorting just the last two makes the check independent of disk order. Had either name landed
    // earlier, the comparison above would already have failed.
    std::sort(names.begin() + 7, names.end());
    EXPECT_EQ(names[7], "README");
    EXPECT_EQ(names[8], "readme");
    EXPECT_TRUE(records[0].is_dir);
    EXPECT_TRUE(records[1].is_dir);
    EXPECT_FALSE(records[2].is_dir);
}

TEST_F(FileManagerTest, RecordFieldsOfAFile)
{
    const auto path = tmp.file("Report.PDF", "12345");
    ::chmod(path.c_str(), 0640);
    // Comes after the content is written, because writing would replace the time.
    set_mtime(path, 1614834367, 123456789); // 2021-03-04 05:06:07.123456789 UTC

    const auto records = manager.list_directory(tmp.str());
    ASSERT_EQ(records.size(), 1u);
    const FileInfo& info = records[0];
    EXPECT_EQ(info.name, "Report.PDF");
    EXPECT_EQ(info.path, tmp.str() + "/Report.PDF");
    EXPECT_FALSE(info.is_dir);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.permissions, "640");
    // The extension is lower-cased while the name and path keep their spelling.
    EXPECT_EQ(info.extension, ".pdf");
    EXPECT_EQ(info.icon, "pdf");
    EXPECT_FALSE(info.remote);

    const time_t seconds = 1614834367;
    // The expected value is worked out with the zone of the machine, so the test holds in any time
    // zone.
    tm local{};
    ::localtime_r(&seconds, &local);
    ASSERT_TRUE(info.modified.has_value());
    // Nanoseconds are cut to microseconds, not rounded: 123456789 gives 123456, where rounding
    // would give 123457.
    EXPECT_EQ(*info.modified, (LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                             local.tm_min, local.tm_sec, 123456}));
}

TEST_F(FileManagerTest, PathsJoinWithoutDoubledSeparatorsAndEmptyPathMeansCurrentFolder)
{
    tmp.file("a.txt");
    // at(0) throws on an empty list, so a failed listing fails the test instead of reading past
    // the end.
    EXPECT_EQ(manager.list_directory(tmp.str() + "/").at(0).path, tmp.str() + "/a.txt");

    const auto previous = fs::current_path();
    fs::current_path(tmp.path());
    const auto records = manager.list_directory("");
    // The current folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early.
    fs::current_path(previous);
    ASSERT_EQ(records.size(), 1u);
    // An empty folder path adds neither "./" nor a leading slash to the entry's path.
    EXPECT_EQ(records[0].path, "a.txt");
}

TEST_F(FileManagerTest, HiddenEntriesFollowTheSetting)
{
    tmp.file(".profile");
    tmp.file("..x");
    tmp.file("visible");

    // Nothing has been stored under show_hidden_files yet, so this checks the default.
    EXPECT_EQ(names_of(manager.list_directory(tmp.str())), std::vector<std::string>{"visible"});

    config.set("show_hidden_files", true);
    const auto records = manager.list_directory(tmp.str());
    // "..x" precedes ".profile" because the second characters are compared, and "." (0x2E) is less
    // than "p".
    EXPECT_EQ(names_of(records), (std::vector<std::string>{"..x", ".profile", "visible"}));
    const FileInfo* profile = find(records, ".profile");
    ASSERT_NE(profile, nullptr);
    // A leading dot marks a hidden name and does not start an extension.
    EXPECT_EQ(profile->extension, "");
    EXPECT_EQ(profile->icon, "file");

    // Any truthy value counts, any falsy one hides.
    config.set("show_hidden_files", "no");
    // The text "no" is not empty and therefore counts as true; its meaning is not looked at.
    EXPECT_EQ(manager.list_directory(tmp.str()).size(), 3u);
    config.set("show_hidden_files", 0);
    EXPECT_EQ(manager.list_directory(tmp.str()).size(), 1u);
}

// Type, size and time come from the target, but name, extension and icon come from the link:
// to-file.mp3 is shown as audio although it leads to a text file. The dangling link and the link
// to itself have no target to read, so they are left out without a failure.
TEST_F(FileManagerTest, LinksAreListedAsWhatTheyLeadTo)
{
    tmp.dir("target-dir");
    const auto file = tmp.file("target-file.txt", "hello world");
    set_mtime(file, 1000000000, 0);
    tmp.link("to-dir", "target-dir");
    tmp.link("to-file.mp3", "target-file.txt");
    tmp.link("dangling.txt", "missing");
    tmp.link("loop", "loop");

    const auto records = manager.list_directory(tmp.str());
    EXPECT_EQ(names_of(records), (std::vector<std::string>{"target-dir", "to-dir", "target-file.txt", "to-file.mp3"}));

    const FileInfo* to_dir = find(records, "to-dir");
    ASSERT_NE(to_dir, nullptr);
    EXPECT_TRUE(to_dir->is_dir);
    EXPECT_EQ(to_dir->size, 0u);
    EXPECT_EQ(to_dir->icon, "folder");
    EXPECT_EQ(to_dir->extension, "");

    const FileInfo* to_file = find(records, "to-file.mp3");
    const FileInfo* target = find(records, "target-file.txt");
    ASSERT_NE(to_file, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(to_file->is_dir);
    // "hello world" has 11 bytes; the size of the link itself would be the length of its text,
    // "target-file.txt", which is 15.
    EXPECT_EQ(to_file->size, 11u);
    EXPECT_EQ(to_file->modified, target->modified);
    EXPECT_EQ(to_file->extension, ".mp3");
    EXPECT_EQ(to_file->icon, "audio");
}

// The text has three digits even for small modes, so 0044 gives "044" and 0 gives "000". The
// sticky and setuid bits are masked away: 01777 gives "777" and 04755 gives "755".
TEST_F(FileManagerTest, PermissionsAreTheNinePermissionBitsAsThreeOctalDigits)
{
    struct Case {
        const char* name;
        bool directory;
        mode_t mode;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", false, 0644, "644"},
        {"sticky", true, 01777, "777"},
        {"others-only", false, 0044, "044"},
        {"setuid", false, 04755, "755"},
        {"none", false, 0, "000"},
    };
    for (const auto& c : cases) {
        const auto path = c.directory ? tmp.dir(c.name) : tmp.file(c.name);
        // chmod sets the mode after creation because the process umask does not apply to it.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    const auto records = manager.list_directory(tmp.str());
    for (const auto& c : cases) {
        const FileInfo* info = find(records, c.name);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->permissions, c.expected) << c.name;
    }
}

// Only the part from the last dot counts, and only if that dot is neither the first nor the last
// character. So "archive.tar.gz" has ".gz", "..config" has ".config", while ".bashrc" and "notes."
// have none. A folder has no extension even when its name looks like one.
TEST_F(FileManagerTest, ExtensionsAndIconsInTheListing)
{
    config.set("show_hidden_files", true);
    tmp.dir("photos.zip");
    tmp.file("PHOTO.JPEG");
    tmp.file("Makefile");
    tmp.file(".bashrc");
    tmp.file("notes.");
    tmp.file("archive.tar.gz");
    tmp.file("..config");
    tmp.file("Sheet.XLSX");
    tmp.file("\xC3\x89T\xC3\x89.TXT"); // ÉTÉ.TXT
    // A pipe without a writer blocks whoever opens it for reading, so this entry also shows that
    // the listing does not open files to describe them.
    ASSERT_EQ(::mkfifo((tmp / "feed.txt").c_str(), 0644), 0);

    struct Case {
        const char* name;
        const char* extension;
        const char* icon;
    };
    const Case cases[] = {
        {"photos.zip", "", "folder"},   {"PHOTO.JPEG", ".jpeg", "image"}, {"Makefile", "", "file"},
        {".bashrc", "", "file"},        {"notes.", "", "file"},           {"archive.tar.gz", ".gz", "file"},
        {"..config", ".config", "file"}, {"Sheet.XLSX", ".xlsx", "spreadsheet"},
        {"\xC3\x89T\xC3\x89.TXT", ".txt", "text"},
        {"feed.txt", "", "text"}, // a pipe: no extension, but the icon goes by the name
    };
    const auto records = manager.list_directory(tmp.str());
    for (const auto& c : cases) {
        const FileInfo* info = find(records, c.name);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->extension, c.extension) << c.name;
        EXPECT_EQ(info->icon, c.icon) << c.name;
    }
    const FileInfo* pipe = find(records, "feed.txt");
    // The loop above has already asserted that feed.txt was found, so the pointer is not null.
    EXPECT_EQ(pipe->size, 0u);
    EXPECT_FALSE(pipe->is_dir);
}

TEST_F(FileManagerTest, IconOfAPathLooksAtTheFileSystemAndTheFinalComponent)
{
    tmp.dir("photos.zip");
    tmp.dir("docs.d");
    tmp.link("docs-link.pdf", "docs.d");
    struct Case {
        std::string path;
        const char* icon;
    };
    // The names pull against the right answer on purpose: a folder wins over a .zip or .pdf
    // suffix, and the dot in "a.b" or "a.txt" belongs to a parent folder and must not count.
    const Case cases[] = {
        {tmp.str() + "/photos.zip", "folder"},
        {tmp.str() + "/docs-link.pdf", "folder"}, // the directory test follows links
        {tmp.str() + "/missing.MP4", "video"},     // no file needed for the suffix rule
        {"song.WAV", "audio"},
        {"a.b/page.html", "code"},
        {"a.txt/Makefile", "file"},
        {"setup.exe", "executable"},
        {"x.7z", "archive"},
        {".txt", "file"},
        {"notes.", "file"},
        {"", "folder"}, // the current folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.get_file_icon(c.path), c.icon) << c.path;
}

// The unit is fixed by the byte count and stays fixed when rounding reaches 1024: MiB - 1 is
// 1023.999 KB and prints as "1024.0 KB", not "1.0 MB".
TEST(FileSizeText, OneDecimalRoundedHalfToEvenInTheUnitChosenBeforeRounding)
{
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // PiB is the largest unit, so bigger values keep growing in it: UINT64_MAX is just under 2^64,
    // and 2^64 / 2^50 is 16384. The quarters 1.25 and 1.75 are exact in binary, which makes them
    // true ties for the rounding.
    const std::uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB, PiB = TiB * KiB;
    const Case cases[] = {
        {0, "0.0 B"},
        {1, "1.0 B"},
        {1023, "1023.0 B"},
        {KiB, "1.0 KB"},
        {KiB + KiB / 4, "1.2 KB"},     // 1.25: the tie goes to the even digit
        {KiB + KiB / 2, "1.5 KB"},
        {KiB + 3 * KiB / 4, "1.8 KB"}, // 1.75: the tie goes to the even digit
        {MiB - 1, "1024.0 KB"},
        {MiB, "1.0 MB"},
        {GiB, "1.0 GB"},
        {TiB, "1.0 TB"},
        {PiB, "1.0 PB"},
        {1024 * PiB, "1024.0 PB"},
        {UINT64_MAX, "16384.0 PB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileManager::get_file_size_human(c.bytes), c.text) << c.bytes;
}

TEST(ModifiedText, ZeroPaddedMinutesWithoutSeconds)
{
    // The 59 seconds and 999999 microseconds are dropped; rounding would have given 05:07.
    EXPECT_EQ(format_modified({2021, 3, 4, 5, 6, 59, 999999}), "2021-03-04 05:06");
    EXPECT_EQ(format_modified({987, 12, 31, 23, 0, 0, 0}), "0987-12-31 23:00");
}

TEST_F(FileManagerTest, MissingPathOrAFileGivesAnEmptyListSilently)
{
    const auto file = tmp.file("plain.txt");
    // Starts with one record, so the first empty() check proves that the result was really
    // replaced.
    std::vector<FileInfo> records{FileInfo{}};
    EXPECT_EQ(printed([&] { records = manager.list_directory(tmp.str() + "/missing"); }), "");
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(printed([&] { records = manager.list_directory(file.string()); }), "");
    EXPECT_TRUE(records.empty());
    // Here the system reports that a parent is not a folder, a different error from a missing
    // entry, and it has to be just as silent.
    EXPECT_EQ(printed([&] { records = manager.list_directory(file.string() + "/below"); }), "");
    EXPECT_TRUE(records.empty());
}

TEST_F(FileManagerTest, UnreadableFolderPrintsTheLineAndGivesAnEmptyList)
{
    // Root reads any folder, so the check runs in a child that gave up root.
    ::chmod(tmp.path().c_str(), 0755);
    // The chmod to 0755 above lets the child pass through the temporary folder, so the refusal can
    // come only from the locked folder.
    const auto locked = tmp.dir("locked");
    tmp.file("locked/inside");
    ::chmod(locked.c_str(), 0311);
    // Mode 0311 grants nobody the read bit, not even the owner, so opening the folder for listing
    // is refused while passing through it is still allowed.
    const std::string expected = "Error listing directory " + locked.string() + ": Permission denied\n";
    // The parent sees nothing of the child but its exit status, so both conditions are joined into
    // one result: 0 when they hold, 1 when not.
    const int status = run_as_nobody([&] {
        std::vector<FileInfo> records;
        const auto out = printed([&] { records = manager.list_directory(locked.string()); });
        return records.empty() && out == expected;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(FileManagerTest, EntriesWhoseStatusCannotBeReadAreSkippedSilently)
{
    ::chmod(tmp.path().c_str(), 0755);
    const auto outer = tmp.dir("outer");
    tmp.file("outer/readable");
    const auto inner = tmp.dir("outer/inner-locked");
    tmp.file("outer/inner-locked/x");
    tmp.link("outer/through-locked", "inner-locked/x");
    ::chmod(inner.c_str(), 0700); // nobody cannot search it, so the link's target is unreadable
    const int status = run_as_nobody([&] {
        std::vector<FileInfo> records;
        const auto out = printed([&] { records = manager.list_directory(outer.string()); });
        // inner-locked is still listed, since reading its own status needs access to its parent
        // only. The link is dropped because its target lies behind the locked folder.
        return out.empty() && names_of(records) == std::vector<std::string>{"inner-locked", "readable"};
    });
    EXPECT_EQ(status, 0);
}

TEST_F(FileManagerTest, NamesThatAreNotUtf8ListWithTheirExactBytes)
{
    tmp.file("caf\xE9", "latin-1");
    tmp.file("caf\xC3\xA9", "utf-8");
    const auto records = manager.list_directory(tmp.str());
    // The valid name comes first because its key holds U+00E9, while the lone byte sorts as
    // U+DCE9.
    ASSERT_EQ(names_of(records), (std::vector<std::string>{"caf\xC3\xA9", "caf\xE9"}));
    EXPECT_EQ(records[1].path, tmp.str() + "/caf\xE9");
    EXPECT_EQ(read_file(records[1].path), "latin-1");
    EXPECT_EQ(read_file(records[0].path), "utf-8");
}

// One time that cannot be converted costs the whole list: list_directory prints the error and
// returns no records at all, not the ones it could read.
TEST_F(FileManagerTest, ModificationTimeOutsideTheConvertibleRangeAbandonsTheListing)
{
    const FarFutureFolder folder("far-future.txt");
    if (!folder.available())
        GTEST_SKIP() << "no /dev/shm";
    if (!folder.time_stored())
        GTEST_SKIP() << "the file system clamped the time";

    std::vector<FileInfo> records;
    const auto out = printed([&] { records = manager.list_directory(folder.path().string()); });
    EXPECT_TRUE(records.empty());
    // rfind with position 0 can match only at the start, so this tests the prefix. The reason
    // after it is checked in the test of a listing that fails part-way.
    EXPECT_EQ(out.rfind("Error listing directory " + folder.path().string() + ": ", 0), 0u) << out;
}

TEST_F(FileManagerTest, VisitingGivesTheRecordsOfTheListingInTheSameOrder)
{
    config.set("show_hidden_files", true);
    tmp.dir("Zeta");
    tmp.dir("alpha");
    tmp.file("b.TXT", "12345");
    tmp.file(".profile");
    tmp.file("caf\xE9");
    tmp.link("to-alpha", "alpha");
    tmp.link("dangling", "missing");
    ASSERT_EQ(::mkfifo((tmp / "feed.mp3").c_str(), 0600), 0);
    set_mtime(tmp / "b.TXT", 1614834367, 123456789);

    const auto expected = manager.list_directory(tmp.str());
    // Eight entries were made and the dangling one is left out, which leaves seven.
    ASSERT_EQ(expected.size(), 7u);
    std::vector<FileInfo> visited;
    std::vector<std::size_t> counts;
    const auto out = printed([&] {
        // The path ends in a slash here but not in the call above, so equal record paths also
        // prove that the separator is not doubled.
        EXPECT_TRUE(manager.visit_directory(
            tmp.str() + "/", [&](const FileInfo& info) { visited.push_back(info); },
            [&](std::size_t count) {
                EXPECT_TRUE(visited.empty()) << "the count comes before the first record";
                counts.push_back(count);
            }));
    });
    EXPECT_EQ(out, "");
    // Exactly one count is reported, and it covers the records that will be visited, without the
    // dropped link.
    EXPECT_EQ(counts, std::vector<std::size_t>{expected.size()});
    // ASSERT is needed here, since the loop below indexes both lists with the same position.
    ASSERT_EQ(names_of(visited), names_of(expected));
    for (std::size_t i = 0; i < visited.size(); ++i) {
        const FileInfo& a = visited[i];
        const FileInfo& b = expected[i];
        EXPECT_EQ(a.path, b.path) << a.name;
        EXPECT_EQ(a.is_dir, b.is_dir) << a.name;
        EXPECT_EQ(a.size, b.size) << a.name;
        EXPECT_EQ(a.modified, b.modified) << a.name;
        EXPECT_EQ(a.permissions, b.permissions) << a.name;
        EXPECT_EQ(a.extension, b.extension) << a.name;
        EXPECT_EQ(a.icon, b.icon) << a.name;
        EXPECT_EQ(a.remote, b.remote) << a.name;
    }
    // A record refilled after a folder or a file with an extension keeps nothing of it.
    const FileInfo* pipe = find(visited, "feed.mp3");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->extension, "");
    EXPECT_EQ(pipe->icon, "audio");
}

// Nothing to list is not an error, so the call returns true. Both callbacks raise the same
// counter, so zero also shows that no count of 0 was announced.
TEST_F(FileManagerTest, VisitingAMissingPathOrAFileVisitsNothingSilently)
{
    const auto file = tmp.file("plain.txt");
    for (const std::string& path : {tmp.str() + "/missing", file.string()}) {
        int calls = 0;
        bool listed = false;
        const auto out = printed([&] {
            listed = manager.visit_directory(
                path, [&](const FileInfo&) { ++calls; }, [&](std::size_t) { ++calls; });
        });
        EXPECT_TRUE(listed) << path;
        EXPECT_EQ(calls, 0) << path;
        EXPECT_EQ(out, "") << path;
    }
}

// An exception from a callback belongs to the caller, so it must not be turned into an "Error
// listing directory" line or a false result. Both callbacks are tried, the second with an
// exception that comes before any record.
TEST_F(FileManagerTest, ExceptionsOfTheVisitorPassThroughUnreported)
{
    tmp.file("a");
    tmp.file("b");
    int visits = 0;
    const auto out = printed([&] {
        EXPECT_THROW(manager.visit_directory(tmp.str(),
                                             [&](const FileInfo&) {
                                                 ++visits;
                                                 throw std::runtime_error("full");
                                             }),
                     std::runtime_error);
        EXPECT_THROW(manager.visit_directory(
                         tmp.str(), [](const FileInfo&) {}, [](std::size_t) { throw std::length_error("big"); }),
                     std::length_error);
    });
    // The first throw ends the walk, so the second file is not visited.
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(out, "");
}

// The "zz" prefix sorts the bad entry last, so fine.txt is handed over before the failure. Unlike
// list_directory, which drops everything, the visitor keeps what it has received and must look at
// the result to learn that the listing is incomplete.
TEST_F(FileManagerTest, AListingThatFailsPartWayReportsItAfterTheRecordsBefore)
{
    const FarFutureFolder folder("zz-far-future.txt");
    if (!folder.available())
        GTEST_SKIP() << "no /dev/shm";
    if (!folder.time_stored())
        GTEST_SKIP() << "the file system clamped the time";

    std::vector<std::string> visited;
    // Starts as true, so the false checked below has to come from the call.
    bool listed = true;
    const auto out = printed([&] {
        listed = manager.visit_directory(folder.path().string(),
                                         [&](const FileInfo& info) { visited.push_back(info.name); });
    });
    const auto listed_out = printed([&] { EXPECT_TRUE(manager.list_directory(folder.path().string()).empty()); });
    EXPECT_FALSE(listed);
    EXPECT_EQ(visited, std::vector<std::string>{"fine.txt"});
    EXPECT_EQ(out, "Error listing directory " + folder.path().string() +
                       ": Modification time of zz-far-future.txt is out of the supported range\n");
    EXPECT_EQ(listed_out, out);
}
