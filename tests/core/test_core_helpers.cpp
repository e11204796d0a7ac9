// The core's small shared pieces: the one diagnostics writer, results that carry their
// error, the protocol names of connection records, and the platform calls the panels use.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"
#include "core/connection/remote_connection.h"
#include "core/remote/remote_entry_path.h"
#include "core/remote/remote_protocol.h"
#include "core/platform/result.h"
#include "temp_dir.h"

namespace {

// Returns the exact bytes the diagnostics writer sends to standard output, including the newline
// at the end.
std::string printed(std::string_view prefix, std::string_view description)
{
    testing::internal::CaptureStdout();
    qvl::print_diagnostic(prefix, description);
    return testing::internal::GetCapturedStdout();
}

// Line breaks are replaced one for one in both the prefix and the description: "/a\nb" becomes "/a
// b", and "\r\n" becomes two spaces. With an empty description the prefix stands alone.
TEST(Diagnostics, OneFailureIsOneLineWhateverItsTextHolds)
{
    EXPECT_EQ(printed("Error loading config: ", "bad value"), "Error loading config: bad value\n");
    EXPECT_EQ(printed("Error listing directory /a\nb: ", "Permission\r\ndenied"),
              "Error listing directory /a b: Permission  denied\n");
    EXPECT_EQ(printed("Invalid window size", ""), "Invalid window size\n");
}

TEST(Diagnostics, TheLinesPrintedAsTheyAreGoEachToItsStream)
{
    // Qt's start-up failures span lines; they are printed as Qt wrote them.
    testing::internal::CaptureStdout();
    // Both streams are captured at once, so a line that went to the wrong one shows up in one text
    // and is missing from the other.
    testing::internal::CaptureStderr();
    qvl::print_application_error("no display\nAvailable platform plugins are: xcb.");
    qvl::print_error_line("Unhandled error in event handler: broke");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled error in event handler: broke\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Application error: no display\nAvailable platform plugins are: xcb.\n");
}

// Compared with the standard library's own message, so the test does not depend on the wording of
// one system.
TEST(Diagnostics, ErrnoTextIsTheSystemsDescription)
{
    EXPECT_EQ(qvl::errno_text(ENOENT), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// One path and the parts expected from it. The folder is the same for native and remote paths;
// only the name is treated differently when the path ends in a slash.
struct PathPieces {
    std::string path;
    std::string folder;
    std::string final_component; // native: trailing slashes ignored
    std::string remote_name;     // remote: the text after the last slash
};

// The folder is the text before the last slash, with the root kept as "/". So "a//b" gives "a/",
// because only one slash is cut off. For "/a/b/" the folder is "/a/b", the native name is "b" and
// the remote name is empty.
TEST(PathPieces, FolderAndNameOfNativeAndRemotePaths)
{
    const std::vector<PathPieces> cases{
        {"", "", "", ""},
        {"/", "/", "", ""},
        {"name", "", "name", "name"},
        {"/name", "/", "name", "name"},
        {"/a/b", "/a", "b", "b"},
        {"a/b", "a", "b", "b"},
        {"a//b", "a/", "b", "b"},
        {"/a/b/", "/a/b", "b", ""},
        {"a//", "a/", "a", ""},
        {"//", "/", "", ""},
    };
    for (const PathPieces& c : cases) {
        EXPECT_EQ(qvl::platform::folder_of(c.path), c.folder) << c.path;
        EXPECT_EQ(qvl::remote_folder_of(c.path), c.folder) << c.path;
        EXPECT_EQ(qvl::platform::final_component(c.path), c.final_component) << c.path;
        EXPECT_EQ(qvl::remote_name_of(c.path), c.remote_name) << c.path;
    }
}

using TextResult = qvl::Result<std::string, int>;

// A result tests as true when it holds a value. failure() wraps the error, so a result whose value
// and error types were alike could still tell them apart.
TEST(Result, CarriesEitherItsValueOrItsError)
{
    TextResult worked(std::string("value"));
    ASSERT_TRUE(worked.has_value());
    EXPECT_EQ(*worked, "value");
    EXPECT_EQ(worked->size(), 5u);
    EXPECT_EQ(worked.value_or("fallback"), "value");

    TextResult failed = qvl::failure(7);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), 7);
    EXPECT_EQ(failed.value_or("fallback"), "fallback");

    // With void there is no value to carry, and a default-constructed result means success.
    qvl::Result<void, int> done;
    EXPECT_TRUE(done);
    qvl::Result<void, int> refused = qvl::failure(3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), 3);
}

// An empty protocol means that the type text is not recognised.
struct ProtocolCase {
    std::optional<std::string> type;
    std::optional<long long> port;
    std::optional<qvl::RemoteProtocol> protocol;
    long long expected_port;
};

// A missing type counts as ftp, but an unknown one has no protocol. The match is case-sensitive,
// so "SFTP" is unknown and gets port 21, not the 22 of "sftp". A port in the record wins over the
// default.
TEST(RemoteProtocolText, ARecordsTypeNamesItsProtocolAndDefaultPort)
{
    using qvl::RemoteProtocol;
    const std::vector<ProtocolCase> cases{
        {std::nullopt, std::nullopt, RemoteProtocol::ftp, 21},
        {"ftp", std::nullopt, RemoteProtocol::ftp, 21},
        {"ftps", std::nullopt, RemoteProtocol::ftps, 21},
        {"sftp", std::nullopt, RemoteProtocol::sftp, 22},
        {"sftp", 2222, RemoteProtocol::sftp, 2222},
        {"SFTP", std::nullopt, std::nullopt, 21},
        {"gopher", std::nullopt, std::nullopt, 21},
    };
    for (const auto& c : cases) {
        ConnectionInfo info;
        info.type = c.type;
        info.port = c.port;
        SCOPED_TRACE(c.type.value_or("(no type)"));
        EXPECT_EQ(qvl::protocol_of(info), c.protocol);
        EXPECT_EQ(qvl::port_or_default(info), c.expected_port);
        // Type text and protocol must convert back to each other; an unknown type has nothing to
        // convert.
        if (c.protocol) {
            EXPECT_EQ(qvl::protocol_from_type(qvl::type_text(*c.protocol)), c.protocol);
        }
    }
}

// Gives each test a folder of its own, and reads files with the standard library so that the
// platform calls are not checked by themselves.
class PlatformFiles : public testing::Test {
protected:
    std::string path(const char* name) const { return (folder_ / name).string(); }
    // Binary mode and stream iterators keep each byte, including NUL and white space.
    static std::string content(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempDir folder_;
};

// These calls return an error code, which is true on failure, so ASSERT_FALSE means that the call
// worked. The last rename fails because "a" has already become "c".
TEST_F(PlatformFiles, RenameWithoutReplaceNeverTakesAnExistingName)
{
    ASSERT_FALSE(qvl::platform::write_file(path("a"), "first"));
    ASSERT_FALSE(qvl::platform::write_file(path("b"), "second"));
    EXPECT_EQ(qvl::platform::rename_no_replace(path("a"), path("b")), std::errc::file_exists);
    EXPECT_EQ(content(path("b")), "second");
    EXPECT_EQ(qvl::platform::rename_no_replace(path("a"), path("c")), std::error_code());
    EXPECT_EQ(content(path("c")), "first");
    EXPECT_FALSE(std::filesystem::exists(path("a")));
    EXPECT_EQ(qvl::platform::rename_no_replace(path("a"), path("d")), std::errc::no_such_file_or_directory);
}

TEST_F(PlatformFiles, WriteFileReplacesTheContentWholeAndReportsFailures)
{
    // The length is given because the text holds a NUL: 4 + 1 + 1 + 8 = 14 bytes. It is shorter
    // than the first content, so a write that did not cut the file would leave old text at the
    // end.
    const std::string bytes("name\xff\0with nul", 14);
    ASSERT_FALSE(qvl::platform::write_file(path("sums"), "a much longer first content"));
    ASSERT_FALSE(qvl::platform::write_file(path("sums"), bytes));
    EXPECT_EQ(content(path("sums")), bytes);
    EXPECT_EQ(qvl::platform::write_file(path("missing/sums"), "x"), std::errc::no_such_file_or_directory);
}

// The amount differs from machine to machine, so only success or failure is checked.
TEST_F(PlatformFiles, FreeSpaceIsKnownForAFolderAndAnErrorForNothing)
{
    std::uint64_t bytes = 0;
    EXPECT_FALSE(qvl::platform::free_space(folder_.str(), bytes));
    EXPECT_EQ(qvl::platform::free_space(path("missing"), bytes), std::errc::no_such_file_or_directory);
}

TEST_F(PlatformFiles, DirReaderGivesEveryEntryOnceAcrossBatchesWithTheTypeTheFolderReports)
{
    // Enough long names to fill several of the reader's batches.
    std::map<std::string, qvl::platform::FileType> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "a file with a long name to fill the batches quickly " + std::to_string(i);
        std::ofstream(path(name.c_str())).put('x');
        expected[name] = qvl::platform::FileType::regular;
    }
    std::filesystem::create_directory(path("sub"));
    std::filesystem::create_symlink("sub", path("link"));
    expected["sub"] = qvl::platform::FileType::directory;
    expected["link"] = qvl::platform::FileType::symlink;

    // Declared before the reader, which gets just the bare descriptor; the folder has to stay open
    // for as long as the reader is used.
    qvl::platform::UniqueFd fd;
    ASSERT_FALSE(qvl::platform::open_directory(folder_.str(), false, fd));
    qvl::platform::DirReader reader(fd.get());
    std::map<std::string, qvl::platform::FileType> seen;
    std::string_view name;
    std::optional<qvl::platform::FileType> type;
    while (reader.next(name, type)) {
        // A file system that does not say the type leaves it to a status call.
        qvl::platform::FileStatus status;
        // The link is not followed here, so "link" is reported as a symlink and not as the folder
        // it leads to. name.data() is passed without a length, so the name has to end in a NUL.
        if (!type && !qvl::platform::entry_status(fd.get(), name.data(), false, status))
            type = status.type;
        // emplace() reports false for a name already seen, which catches an entry given twice
        // where two batches meet.
        EXPECT_TRUE(seen.emplace(std::string(name), type.value_or(qvl::platform::FileType::other)).second) << name;
    }
    // next() returns false both at the end and on a failure; error() tells the two apart.
    EXPECT_FALSE(reader.error());
    // Equal maps also mean that "." and ".." are not handed out.
    EXPECT_EQ(seen, expected);
}

TEST_F(PlatformFiles, EntryStatusInAnOpenFolderFollowsALinkOnlyWhenAsked)
{
    std::filesystem::create_directory(path("sub"));
    std::filesystem::create_symlink("sub", path("link"));
    std::filesystem::create_symlink("nowhere", path("dangling"));
    qvl::platform::UniqueFd fd;
    ASSERT_FALSE(qvl::platform::open_directory(folder_.str(), false, fd));
    qvl::platform::FileStatus status;
    ASSERT_FALSE(qvl::platform::entry_status(fd.get(), "link", false, status));
    EXPECT_EQ(status.type, qvl::platform::FileType::symlink);
    ASSERT_FALSE(qvl::platform::entry_status(fd.get(), "link", true, status));
    EXPECT_EQ(status.type, qvl::platform::FileType::directory);
    EXPECT_EQ(qvl::platform::entry_status(fd.get(), "dangling", true, status), std::errc::no_such_file_or_directory);
    EXPECT_EQ(qvl::platform::entry_status(fd.get(), "missing", false, status), std::errc::no_such_file_or_directory);

    // A folder reached through a link is refused when links are not to be followed.
    EXPECT_TRUE(qvl::platform::open_directory(path("link"), true, fd));
    EXPECT_FALSE(qvl::platform::open_directory(path("link"), false, fd));
}

TEST_F(PlatformFiles, ReadingAFileGivesItsBytesThenTheEnd)
{
    ASSERT_FALSE(qvl::platform::write_file(path("data"), "twelve bytes"));
    qvl::platform::UniqueFd fd;
    qvl::platform::FileStatus status;
    ASSERT_FALSE(qvl::platform::open_for_reading(path("data"), true, fd, status));
    EXPECT_EQ(status.type, qvl::platform::FileType::regular);
    EXPECT_EQ(status.size, 12u);
    char buffer[64];
    std::size_t got = 0;
    // The buffer is larger than the file, so one read gets all 12 bytes. The end is reported by
    // the next read as success with a count of 0, not as an error.
    ASSERT_FALSE(qvl::platform::read_some(fd.get(), buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), "twelve bytes");
    ASSERT_FALSE(qvl::platform::read_some(fd.get(), buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);

    qvl::platform::UniqueFd folder;
    ASSERT_FALSE(qvl::platform::open_directory(folder_.str(), false, folder));
    // The name is looked up inside the open folder, not in the working directory of the process.
    EXPECT_FALSE(qvl::platform::open_for_reading_at(folder.get(), "data", fd));
    EXPECT_EQ(qvl::platform::open_for_reading_at(folder.get(), "missing", fd), std::errc::no_such_file_or_directory);
}

} // namespace
