// The LIST parser on its own: which lines become records, how names, sizes and
// permissions are read, and when a listing fails as a whole.

#include <ostream>

#include <gtest/gtest.h>

#include "core/ftp_list_parser.h"

namespace {

using qvl::parse_ftp_list_line;
using qvl::parse_ftp_listing;

struct LineCase {
    const char* label;
    const char* line;
    const char* name; // nullptr: the line is skipped
    bool is_dir;
    std::uint64_t size;
    const char* permissions;
    // Names the case in test output instead of dumping its bytes.
    friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.label; }
};

class FtpListLine : public testing::TestWithParam<LineCase> {};

TEST_P(FtpListLine, BecomesTheExpectedRecord)
{
    const auto& c = GetParam();
    const auto entry = parse_ftp_list_line(c.line, "/dir");
    if (!c.name) {
        EXPECT_FALSE(entry.has_value());
        return;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->path, std::string("/dir/") + c.name);
    EXPECT_EQ(entry->is_dir, c.is_dir);
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->permissions, c.permissions);
    EXPECT_FALSE(entry->modified.has_value());
    EXPECT_TRUE(entry->remote);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FtpListLine,
    testing::Values(
        LineCase{"File", "-rw-r--r--   1 owner group  1234 Jan 01 12:00 notes.txt", "notes.txt", false, 1234, "-rw-r--r--"},
        LineCase{"FolderHasNoSize", "drwxr-xr-x 2 o g 4096 Jan 01 12:00 src", "src", true, 0, "drwxr-xr-x"},
        LineCase{"FolderWithOddSizeField", "drwxr-xr-x 2 o g n/a Jan 01 12:00 src", "src", true, 0, "drwxr-xr-x"},
        LineCase{"RunsOfSpacesBecomeOne", "-rw-r--r-- 1 o g 5 Jan 01 12:00 a   b  c", "a b c", false, 5, "-rw-r--r--"},
        LineCase{"TabsSeparateToo", "-rw-r--r--\t1\to\tg\t5\tJan\t01\t12:00\tx\ty", "x y", false, 5, "-rw-r--r--"},
        LineCase{"SymlinkKeepsArrowAndTarget", "lrwxrwxrwx 1 o g 11 Jan 01 12:00 link -> /etc/hosts",
                 "link -> /etc/hosts", false, 11, "lrwxrwxrwx"},
        LineCase{"Dot", "drwxr-xr-x 3 o g 4096 Jan 01 12:00 .", ".", true, 0, "drwxr-xr-x"},
        LineCase{"DotDot", "drwxr-xr-x 3 o g 4096 Jan 01 12:00 ..", "..", true, 0, "drwxr-xr-x"},
        LineCase{"NotUtf8", "-rw-r--r-- 1 o g 1 Jan 01 12:00 caf\xe9\xff", "caf\xe9\xff", false, 1, "-rw-r--r--"},
        LineCase{"LargestSize", "-rw-r--r-- 1 o g 18446744073709551615 Jan 01 12:00 big", "big", false,
                 18446744073709551615u, "-rw-r--r--"},
        LineCase{"LeadingSpaceIsNotAFolder", " drwxr-xr-x 2 o g 7 Jan 01 12:00 d", "d", false, 7, "drwxr-xr-x"},
        LineCase{"TotalLine", "total 48", nullptr, false, 0, ""},
        LineCase{"NoGroupColumn", "-rw-r--r-- 1 owner 1234 Jan 01 12:00 x", nullptr, false, 0, ""},
        LineCase{"DosLayout", "01-01-24  12:00PM       <DIR>          folder", nullptr, false, 0, ""},
        LineCase{"Empty", "", nullptr, false, 0, ""},
        LineCase{"OnlySpaces", "   \t  ", nullptr, false, 0, ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.label; });

TEST(FtpListSize, ANonNumberOnAKeptFileLineFailsNamingTheLine)
{
    for (const char* size : {"12a", "-5", "+5", "1.5", "0x10", "18446744073709551616", "١٢"}) {
        const std::string line = std::string("-rw-r--r-- 1 o g ") + size + " Jan 01 12:00 name";
        try {
            parse_ftp_list_line(line, "/");
            ADD_FAILURE() << size << " was accepted";
        } catch (const qvl::FtpListError& error) {
            EXPECT_NE(std::string(error.what()).find(line), std::string::npos) << error.what();
        }
    }
}

TEST(FtpListing, KeepsOrderSkipsShortLinesAndStripsLineEndings)
{
    const std::string listing = "total 8\r\n"
                                "-rw-r--r-- 1 o g 3 Jan 01 12:00 zz\r\n"
                                "garbage\n"
                                "drwxr-xr-x 2 o g 9 Jan 01 12:00 aa\n"
                                "-rw-r--r-- 1 o g 4 Jan 01 12:00 last-without-newline";
    const auto entries = parse_ftp_listing(listing, "/");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "zz");
    EXPECT_EQ(entries[0].path, "/zz");
    EXPECT_EQ(entries[1].name, "aa");
    EXPECT_EQ(entries[2].name, "last-without-newline");
}

TEST(FtpListing, OnlyShortLinesGiveAnEmptyList)
{
    EXPECT_TRUE(parse_ftp_listing("total 0\r\nfoo bar\r\n\r\n", "/").empty());
    EXPECT_TRUE(parse_ftp_listing("", "/").empty());
}

TEST(FtpListing, OneBadSizeFailsTheWholeListing)
{
    EXPECT_THROW(parse_ftp_listing("-rw-r--r-- 1 o g 3 Jan 01 12:00 ok\n-rw-r--r-- 1 o g x Jan 01 12:00 bad\n", "/"),
                 qvl::FtpListError);
}

TEST(FtpListing, SplitsLinesAtLfAndCrLfOnly)
{
    const auto lines = qvl::split_listing_lines("a\r\nb\nc\rd\n\ne");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "c\rd", "", "e"}));
}

} // namespace
