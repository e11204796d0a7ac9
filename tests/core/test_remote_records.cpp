// Remote entry paths, the names no listing keeps, and SFTP records built from every mix
// of present and absent attributes, which a real server seldom sends.

#include <ctime>
#include <ostream>

#include <gtest/gtest.h>

#include "core/listing/permissions_text.h"
#include "core/remote/remote_entry_path.h"
#include "core/remote/remote_session.h"
#include "core/remote/sftp/sftp_entry.h"

namespace {

// Folder, slash and name are joined first, then one pass turns each pair of slashes into one
// without looking again at what it wrote. In "///a" the first two become one and the third
// remains, giving "//a".
TEST(RemoteEntryPath, JoinsAndReducesDoubledSlashesOnceFromTheLeft)
{
    EXPECT_EQ(qvl::remote_entry_path("/", "a"), "/a");
    EXPECT_EQ(qvl::remote_entry_path("/pub", "a"), "/pub/a");
    EXPECT_EQ(qvl::remote_entry_path("/pub/", "a"), "/pub/a");
    EXPECT_EQ(qvl::remote_entry_path("//", "a"), "//a");      // "///a": one pair reduced
    EXPECT_EQ(qvl::remote_entry_path("/x//", "a"), "/x//a"); // "/x///a"
    EXPECT_EQ(qvl::remote_entry_path("rel", "a b"), "rel/a b");
    // An empty folder still gets the joining slash, so the result is absolute.
    EXPECT_EQ(qvl::remote_entry_path("", "a"), "/a");
}

// Every session's listing leaves out what this names, and nothing else.
TEST(ListedNames, OnlyTheFolderItselfAndItsParentAreNoEntries)
{
    for (const char* name : {".", ".."})
        EXPECT_TRUE(qvl::is_folder_itself_or_parent(name)) << name;
    // Only the whole name counts: a dot name with a space before or after it is an ordinary entry.
    for (const char* name : {"...", ".x", "..x", "x.", "x..", ". ", " ..", ".hidden"})
        EXPECT_FALSE(qvl::is_folder_itself_or_parent(name)) << name;
}

// Mode comes first because most tests set only that; the struct itself takes size before mode. The
// name is fixed, and the path check in SftpMode relies on it.
qvl::SftpEntryAttributes entry(std::optional<std::uint32_t> mode, std::optional<std::uint64_t> size = {},
                               std::optional<std::uint64_t> modified = {})
{
    return {"name", size, mode, modified};
}

struct ModeCase {
    const char* label;
    // Octal, with the file type above the permission bits. nullopt means the server sent no mode,
    // which is a case apart from a mode of 0.
    std::optional<std::uint32_t> mode;
    bool is_dir;
    const char* permissions;
    // Names the case in test output instead of dumping its bytes.
    friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.label; }
};

class SftpMode : public testing::TestWithParam<ModeCase> {};

TEST_P(SftpMode, GivesTypeAndPermissions)
{
    // Neither size nor time is given, so type and permissions must come from the mode alone.
    const auto info = qvl::sftp_file_info("/d", entry(GetParam().mode));
    EXPECT_EQ(info.is_dir, GetParam().is_dir);
    EXPECT_EQ(info.permissions, GetParam().permissions);
    EXPECT_TRUE(info.remote);
    EXPECT_EQ(info.path, "/d/name");
}

// Without type bits an entry counts as a file, so 044 gives "044" with its leading zero kept.
// 0104755 loses the set-user-ID digit and gives "755". A folder with no permission bits gives
// "000", because its type shows that a mode was sent, while a mode of 0 reads like an absent one,
// "---".
INSTANTIATE_TEST_SUITE_P(Modes, SftpMode,
                         testing::Values(ModeCase{"Directory755", 040755, true, "755"},
                                         ModeCase{"File644", 0100644, false, "644"},
                                         ModeCase{"BitsWithoutType", 044, false, "044"},
                                         ModeCase{"Symlink", 0120777, false, "777"},
                                         ModeCase{"DirectoryWithoutPermissions", 040000, true, "000"},
                                         ModeCase{"SetuidBitsDropped", 0104755, false, "755"},
                                         ModeCase{"Absent", std::nullopt, false, "---"},
                                         ModeCase{"Zero", 0, false, "---"}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

TEST(SftpEntry, SizeIsZeroOnlyWhenAbsentAndFoldersKeepTheirs)
{
    EXPECT_EQ(qvl::sftp_file_info("/", entry(0100644)).size, 0u);
    EXPECT_EQ(qvl::sftp_file_info("/", entry(0100644, 77)).size, 77u);
    // Unlike the FTP LIST reader, which gives folders 0, the size sent for a folder is passed on.
    EXPECT_EQ(qvl::sftp_file_info("/", entry(040755, 4096)).size, 4096u);
}

TEST(SftpEntry, ModifiedIsLocalTimeAndEmptyWhenAbsentOrZero)
{
    const std::time_t seconds = 1614834367; // 2021-03-04 05:06:07 UTC
    std::tm local{};
    // The expected value goes through the same local conversion, so the test holds in any time
    // zone.
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    const auto info = qvl::sftp_file_info("/", entry(0100644, 1, seconds));
    ASSERT_TRUE(info.modified.has_value());
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    EXPECT_EQ(*info.modified, (LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                             local.tm_min, local.tm_sec, 0}));
    // Here 0 means unknown, so an entry dated at the epoch shows no time, whereas
    // parse_ftp_timestamp accepts 0 as a date.
    EXPECT_FALSE(qvl::sftp_file_info("/", entry(0100644, 1, 0)).modified.has_value());
    EXPECT_FALSE(qvl::sftp_file_info("/", entry(0100644, 1)).modified.has_value());
    // A 64-bit time far beyond what the calendar can hold gives no date rather than a crash.
    EXPECT_FALSE(qvl::sftp_file_info("/", entry(0100644, 1, ~std::uint64_t{0})).modified.has_value());
}

TEST(SftpEntry, NameIsKeptAsSent)
{
    // The byte e9 followed by a space is not valid UTF-8. It has to reach name and path unchanged,
    // or the path would no longer match the file on the server.
    qvl::SftpEntryAttributes raw{"caf\xe9  x", std::nullopt, std::nullopt, std::nullopt};
    const auto info = qvl::sftp_file_info("/pub", raw);
    EXPECT_EQ(info.name, "caf\xe9  x");
    EXPECT_EQ(info.path, "/pub/caf\xe9  x");
}

// ---- One permissions text for every kind of record ----------------------------------------

struct PermissionsCase {
    const char* label;
    const char* permissions;
    bool is_dir;
    const char* text;
    friend void PrintTo(const PermissionsCase& c, std::ostream* out) { *out << c.label; }
};

class PermissionsText : public testing::TestWithParam<PermissionsCase> {};

// Sets only the two fields the text depends on, so one table covers records of every origin.
TEST_P(PermissionsText, IsTheLongListingForm)
{
    FileInfo info;
    info.permissions = GetParam().permissions;
    info.is_dir = GetParam().is_dir;
    EXPECT_EQ(qvl::permissions_text(info), GetParam().text);
}

// Three octal digits are spelled out, with the type letter taken from is_dir: 7 is rwx, 5 is r-x,
// 4 is r--. Anything else is returned as it came, so "789" stays because 8 and 9 are not octal,
// and a link keeps its "l" although is_dir is false. The exception is "---", the mark for no mode,
// which gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Records, PermissionsText,
    testing::Values(PermissionsCase{"LocalOrSftpFolder", "755", true, "drwxr-xr-x"},
                    PermissionsCase{"LocalOrSftpFile", "644", false, "-rw-r--r--"},
                    PermissionsCase{"NoBitsAtAll", "000", false, "----------"},
                    PermissionsCase{"EveryBit", "777", false, "-rwxrwxrwx"},
                    PermissionsCase{"OnlyOthersRead", "004", false, "-------r--"},
                    PermissionsCase{"SftpWithoutMode", "---", false, ""},
                    PermissionsCase{"FtpFolderKeptAsSent", "drwxr-xr-x", true, "drwxr-xr-x"},
                    PermissionsCase{"FtpLinkKeptAsSent", "lrwxrwxrwx", false, "lrwxrwxrwx"},
                    PermissionsCase{"FtpStickyKeptAsSent", "drwxrwxrwt", true, "drwxrwxrwt"},
                    PermissionsCase{"NotOctalKeptAsSent", "789", false, "789"}),
    [](const testing::TestParamInfo<PermissionsCase>& info) { return info.param.label; });

} // namespace
