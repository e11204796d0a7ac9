// The FTP listing readers on their own: real-world LIST lines (Unix with both date
// forms, links, device nodes, DOS style, names with runs of spaces and leading
// spaces) and MLSD lines, which become records and which are skipped alone.

#include <ostream>

#include <gtest/gtest.h>

#include "core/remote/ftp/ftp_list_parser.h"
#include "core/remote/ftp/ftp_listing_time.h"
#include "core/remote/ftp/ftp_mlsd_parser.h"

namespace {

using qvl::parse_ftp_list_line;
using qvl::parse_ftp_listing;

// 2024-06-15 12:00:00 UTC: dates without a year lie in the twelve months before it.
constexpr std::int64_t now = 1718452800;

// One shape serves both the LIST and the MLSD suite, so both readers are held to the same record
// by expect_record.
struct LineCase {
    const char* label;
    const char* line;
    const char* name; // nullptr: the line is skipped
    bool is_dir;
    // 0 also stands for folders and device nodes, whatever number their line carries.
    std::uint64_t size;
    // Empty when the line gives no mode, as in DOS style or an MLSD line without unix.mode.
    const char* permissions;
    const char* modified; // "%Y-%m-%d %H:%M" in UTC (the tests run with TZ=UTC), or nullptr
    // Names the case in test output instead of dumping its bytes.
    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.label; }
};

// Returns void because the ASSERT macros leave by a plain return. A fatal failure therefore ends
// only this function, which is why both callers have nothing after it.
void expect_record(const LineCase& c, const std::optional<FileInfo>& entry)
{
    // For a skipped line the remaining fields of the case are fillers and are not looked at.
    if (!c.name) {
        EXPECT_FALSE(entry.has_value());
        return;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, c.name);
    // The folder is fixed here, so a test using this helper has to parse with "/dir" as its
    // folder.
    EXPECT_EQ(entry->path, std::string("/dir/") + c.name);
    EXPECT_EQ(entry->is_dir, c.is_dir);
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->permissions, c.permissions);
    // The text stops at minutes, so seconds go unchecked: 20210304050607 is compared as 2021-03-04
    // 05:06.
    if (c.modified) {
        ASSERT_TRUE(entry->modified.has_value());
        EXPECT_EQ(format_modified(*entry->modified), c.modified);
    } else {
        // A nullptr demands that the record has no time; it does not merely leave the time
        // unchecked.
        EXPECT_FALSE(entry->modified.has_value());
    }
    EXPECT_TRUE(entry->remote);
}

class FtpListLine : public testing::TestWithParam<LineCase> {};

TEST_P(FtpListLine, BecomesTheExpectedRecord)
{
    // Passing a fixed now keeps the guessed years the same on whatever day the tests run.
    expect_record(GetParam(), parse_ftp_list_line(GetParam().line, "/dir", now));
}

// With now at 15 June 2024 12:00, Dec 25 would lie half a year ahead and so becomes 2023, while
// Jun 16 10:00 is only 22 hours ahead and stays in 2024. A single space ends the date and every
// further one belongs to the name. A device's "1,   3" stands where the size would be and gives 0.
// 18446744073709551615 is the largest 64-bit value; one more skips the line instead of wrapping to
// 0. The labels become test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, FtpListLine,
    testing::Values(
        LineCase{"File", "-rw-r--r--   1 owner group  1234 Mar  4 05:06 notes.txt", "notes.txt", false, 1234,
                 "-rw-r--r--", "2024-03-04 05:06"},
        LineCase{"DateWithYear", "-rw-r--r--   1 owner group  1234 Mar  4  2021 old.txt", "old.txt", false, 1234,
                 "-rw-r--r--", "2021-03-04 00:00"},
        LineCase{"DateLaterThisYearIsLastYear", "-rw-r--r-- 1 o g 5 Dec 25 10:00 xmas", "xmas", false, 5,
                 "-rw-r--r--", "2023-12-25 10:00"},
        LineCase{"TomorrowIsAClockDifference", "-rw-r--r-- 1 o g 5 Jun 16 10:00 soon", "soon", false, 5,
                 "-rw-r--r--", "2024-06-16 10:00"},
        LineCase{"FolderHasNoSize", "drwxr-xr-x 2 o g 4096 Jan 01 12:00 src", "src", true, 0, "drwxr-xr-x",
                 "2024-01-01 12:00"},
        LineCase{"FolderWithOddSizeField", "drwxr-xr-x 2 o g n/a Jan 01 12:00 src", "src", true, 0, "drwxr-xr-x",
                 "2024-01-01 12:00"},
        LineCase{"RunsOfSpacesKept", "-rw-r--r-- 1 o g 5 Jan 01 12:00 a   b  c", "a   b  c", false, 5, "-rw-r--r--",
                 "2024-01-01 12:00"},
        LineCase{"LeadingAndTrailingSpacesKept", "-rw-r--r-- 1 o g 5 Jan 01 12:00   padded  ", "  padded  ", false, 5,
                 "-rw-r--r--", "2024-01-01 12:00"},
        LineCase{"TabsSeparateFieldsAndStayInNames", "-rw-r--r--\t1\to\tg\t5\tJan\t01\t12:00\tx\ty", "x\ty", false,
                 5, "-rw-r--r--", "2024-01-01 12:00"},
        LineCase{"LinkGivesItsName", "lrwxrwxrwx 1 o g 11 Jan 01 12:00 link -> /etc/hosts", "link", false, 11,
                 "lrwxrwxrwx", "2024-01-01 12:00"},
        LineCase{"LinkWithSpacesOnBothSides", "lrwxrwxrwx 1 o g 7 Jan 01 12:00 my  link -> sub dir", "my  link", false,
                 7, "lrwxrwxrwx", "2024-01-01 12:00"},
        LineCase{"ArrowInAFileNameIsName", "-rw-r--r-- 1 o g 1 Jan 01 12:00 a -> b", "a -> b", false, 1, "-rw-r--r--",
                 "2024-01-01 12:00"},
        LineCase{"DeviceNodeHasNoSize", "crw-rw-rw-   1 root  root   1,   3 Jun  1 05:06 null", "null", false, 0,
                 "crw-rw-rw-", "2024-06-01 05:06"},
        LineCase{"NoGroupColumn", "-rw-r--r-- 1 owner 1234 Jan 01 12:00 x", "x", false, 1234, "-rw-r--r--",
                 "2024-01-01 12:00"},
        LineCase{"OwnerNamedLikeAMonth", "-rw-r--r-- 1 jan may 9 Feb  2 08:00 y", "y", false, 9, "-rw-r--r--",
                 "2024-02-02 08:00"},
        LineCase{"AclMarker", "-rw-r--r--+ 1 o g 3 Jan 01 2020 acl", "acl", false, 3, "-rw-r--r--",
                 "2020-01-01 00:00"},
        LineCase{"NotUtf8", "-rw-r--r-- 1 o g 1 Jan 01 12:00 caf\xe9\xff", "caf\xe9\xff", false, 1, "-rw-r--r--",
                 "2024-01-01 12:00"},
        LineCase{"LargestSize", "-rw-r--r-- 1 o g 18446744073709551615 Jan 01 12:00 big", "big", false,
                 18446744073709551615u, "-rw-r--r--", "2024-01-01 12:00"},
        LineCase{"ImpossibleDateSkipsTheLine", "-rw-r--r-- 1 o g 1 Feb 30 12:00 feb30", nullptr, false, 0, "", nullptr},
        LineCase{"SizeNotANumber", "-rw-r--r-- 1 o g 4x2 Jan 01 12:00 broken.txt", nullptr, false, 0, "", nullptr},
        LineCase{"SizeTooBig", "-rw-r--r-- 1 o g 18446744073709551616 Jan 01 12:00 big", nullptr, false, 0, "",
                 nullptr},
        // Read like any name: the session, not the reader, leaves the folder and its parent out.
        LineCase{"Dot", "drwxr-xr-x 3 o g 4096 Jan 01 12:00 .", ".", true, 0, "drwxr-xr-x", "2024-01-01 12:00"},
        LineCase{"DotDot", "drwxr-xr-x 3 o g 4096 Jan 01 12:00 ..", "..", true, 0, "drwxr-xr-x", "2024-01-01 12:00"},
        LineCase{"ThreeDots", "-rw-r--r-- 1 o g 3 Jan 01 12:00 ...", "...", false, 3, "-rw-r--r--",
                 "2024-01-01 12:00"},
        LineCase{"SlashInNameWouldLeaveTheFolder", "-rw-r--r-- 1 o g 1 Jan 01 12:00 ../x", nullptr, false, 0, "",
                 nullptr},
        LineCase{"LeadingSpaceBeforePermissions", " drwxr-xr-x 2 o g 7 Jan 01 12:00 d", "d", true, 0, "drwxr-xr-x",
                 "2024-01-01 12:00"},
        LineCase{"DosFolder", "03-04-21  05:06AM       <DIR>          folder name", "folder name", true, 0, "",
                 "2021-03-04 05:06"},
        LineCase{"DosFileAfternoon", "12-31-99  11:59PM              1234 file.txt", "file.txt", false, 1234, "",
                 "1999-12-31 23:59"},
        LineCase{"DosNoonAndFourDigitYear", "01-01-2024  12:00PM  7 noon", "noon", false, 7, "", "2024-01-01 12:00"},
        LineCase{"DosMidnight", "01-01-24  12:30AM  7 night", "night", false, 7, "", "2024-01-01 00:30"},
        LineCase{"TotalLine", "total 48", nullptr, false, 0, "", nullptr},
        LineCase{"NoDate", "-rw-r--r-- 1 o g 5 name", nullptr, false, 0, "", nullptr},
        LineCase{"Empty", "", nullptr, false, 0, "", nullptr},
        LineCase{"OnlySpaces", "   \t  ", nullptr, false, 0, "", nullptr},
        LineCase{"NothingAfterTheDate", "-rw-r--r-- 1 o g 5 Jan 01 12:00 ", nullptr, false, 0, "", nullptr}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.label; });

// A fixture of its own, though it is empty, keeps these cases in a suite apart from the LIST ones
// that share the case type and the prefix "Lines".
class MlsdLine : public testing::TestWithParam<LineCase> {};

// No now is passed, since an MLSD time always carries its year.
TEST_P(MlsdLine, BecomesTheExpectedRecord)
{
    expect_record(GetParam(), qvl::parse_mlsd_line(GetParam().line, "/dir"));
}

// The name begins after the one space that follows the facts, so "UNIX.mode=2755;  lead" gives "
// lead". Fact names match in any case, and the mode is octal with or without "0o": 2755 is 755
// plus set-group-ID, shown as the s in "drwxr-sr-x". cdir and pdir lines are dropped for their
// type, but ".." sent as a plain dir is kept, as in the LIST reader. A link without a mode still
// gives "l", and its target is not part of the name.
INSTANTIATE_TEST_SUITE_P(
    Lines, MlsdLine,
    testing::Values(
        LineCase{"File", "type=file;size=1234;modify=20210304050607;unix.mode=0644; two  spaces.txt", "two  spaces.txt",
                 false, 1234, "-rw-r--r--", "2021-03-04 05:06"},
        LineCase{"FolderWithSetGid", "Type=dir;Size=4096;Modify=20200101000000.123;UNIX.mode=2755;  lead", " lead",
                 true, 0, "drwxr-sr-x", "2020-01-01 00:00"},
        LineCase{"LinkToAFolder", "type=OS.unix=slink:/etc;modify=20200101000000; etc link", "etc link", false, 0, "l",
                 "2020-01-01 00:00"},
        LineCase{"NoTimeNoMode", "type=file;size=1; bare", "bare", false, 1, "", nullptr},
        LineCase{"PythonOctalMode", "type=file;size=2;unix.mode=0o640; py", "py", false, 2, "-rw-r-----", nullptr},
        LineCase{"CurrentFolder", "type=cdir;modify=20200101000000; /dir", nullptr, false, 0, "", nullptr},
        LineCase{"ParentFolder", "type=pdir;modify=20200101000000; ..", nullptr, false, 0, "", nullptr},
        LineCase{"DotDotTypedAsAFolder", "type=dir;unix.mode=0755; ..", "..", true, 0, "drwxr-xr-x", nullptr},
        LineCase{"NoType", "size=1; untyped", nullptr, false, 0, "", nullptr},
        LineCase{"NoName", "type=file;size=1;", nullptr, false, 0, "", nullptr},
        LineCase{"SlashInName", "type=file;size=1; a/b", nullptr, false, 0, "", nullptr}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.label; });

TEST(FtpListing, OneUnreadableLineIsSkippedAloneInOrder)
{
    // Seven lines with CR LF, LF and no ending at all. "total 8", "garbage" and the one whose size
    // is "x" drop out, which leaves four.
    const std::string listing = "total 8\r\n"
                                "-rw-r--r-- 1 o g 3 Jan 01 12:00 zz\r\n"
                                "garbage\n"
                                "-rw-r--r-- 1 o g x Jan 01 12:00 bad size\n"
                                "crw-rw-rw- 1 root root 1,   3 Jan 01 12:00 null\n"
                                "drwxr-xr-x 2 o g 9 Jan 01 12:00 aa\n"
                                "-rw-r--r-- 1 o g 4 Jan 01 12:00 last-without-newline";
    const auto entries = parse_ftp_listing(listing, "/", now);
    // Fatal on a mismatch, because the checks below index up to entries[3].
    ASSERT_EQ(entries.size(), 4u);
    // The folder "/" already ends in a slash, so the path must not become "//zz".
    EXPECT_EQ(entries[0].path, "/zz");
    EXPECT_EQ(entries[1].name, "null");
    // "aa" comes after "zz" and "null": records keep the order of the listing and are not sorted.
    EXPECT_EQ(entries[2].name, "aa");
    EXPECT_EQ(entries[3].name, "last-without-newline");
}

TEST(FtpListing, SplitsLinesAtLfAndCrLfOnly)
{
    // The empty line between two LFs comes back as an empty piece, so it is up to the line readers
    // to drop it. The last piece needs no line end.
    const auto lines = qvl::split_listing_lines("a\r\nb\nc\rd\n\ne");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c\rd", "", "e"}));
}

// A CR inside a name is part of it, in both listing forms; only the one before LF ends a line.
TEST(FtpListing, ALoneCrStaysInTheNameOfBothForms)
{
    // "end\r\r\n" has two CRs: the second belongs to the line end, the first to the name, which is
    // thus "end\r".
    const auto listed = parse_ftp_listing("-rw-r--r-- 1 o g 5 Jan 01 12:00 cr\rmid\r\n"
                                          "-rw-r--r-- 1 o g 5 Jan 01 12:00 end\r\r\n",
                                          "/d", now);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "cr\rmid");
    EXPECT_EQ(listed[0].path, "/d/cr\rmid");
    EXPECT_EQ(listed[1].name, "end\r");
    // The same two names as MLSD lines, so that a file has one name whichever command listed it.
    const auto facts = qvl::parse_mlsd_listing("type=file;size=5; cr\rmid\r\ntype=file;size=5; end\r\r\n", "/d");
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].name, "cr\rmid");
    EXPECT_EQ(facts[1].name, "end\r");
}

TEST(FtpTimestamp, ReadsAndWritesTheMdtmForm)
{
    // The epoch is a valid result of 0, distinct from the empty optional that marks unreadable
    // text.
    EXPECT_EQ(qvl::parse_ftp_timestamp("19700101000000"), 0);
    // A fraction is accepted and dropped: the result is the whole second.
    EXPECT_EQ(qvl::parse_ftp_timestamp("20240615120000.5"), now);
    EXPECT_EQ(qvl::format_ftp_timestamp(now), "20240615120000");
    // 2000 is divisible by 400, so it is a leap year and has a 29 February although it ends a
    // century.
    EXPECT_EQ(qvl::format_ftp_timestamp(951782400), "20000229000000");
    // In order: nothing, 13 digits, month 13, 30 February, a letter in place of the last digit,
    // and a point without digits after it.
    for (const char* bad : {"", "2024061512000", "20241315120000", "20240230120000", "2024061512000x", "20240615120000."})
        EXPECT_FALSE(qvl::parse_ftp_timestamp(bad).has_value()) << bad;
}

} // namespace

// Shares its suite name with the parametrized tests without a clash, as those run under
// "Lines/FtpListLine".
TEST(FtpListLine, AroundNewYearADateWithoutAYearIsTheLatestUpToADayAhead)
{
    // 2024-12-31 20:00 UTC; a server whose clock runs ahead is in the new year already.
    constexpr std::int64_t new_years_eve = 1735675200;
    // Jan 1 03:00 is 7 hours ahead of now, within the day allowed for clock differences, so it
    // falls in 2025. Jan 2 03:00 would be 31 hours ahead and goes back to 2024. Dec 31 10:00 is
    // already past and needs no allowance.
    const std::pair<const char*, const char*> cases[] = {
        {"-rw-r--r--   1 u g 5 Jan  1 03:00 ahead", "2025-01-01 03:00"},
        {"-rw-r--r--   1 u g 5 Dec 31 10:00 today", "2024-12-31 10:00"},
        {"-rw-r--r--   1 u g 5 Jan  2 03:00 last-year", "2024-01-02 03:00"},
    };
    for (const auto& [line, expected] : cases) {
        const auto entry = parse_ftp_list_line(line, "/dir", new_years_eve);
        // Checks the record and its time together, since the next line dereferences both.
        ASSERT_TRUE(entry && entry->modified) << line;
        EXPECT_EQ(format_modified(*entry->modified), expected) << line;
    }
}
