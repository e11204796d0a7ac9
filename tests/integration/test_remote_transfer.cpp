// Transfers and file management over FTP and SFTP against the real servers of the test
// fixture: the RemoteConnection operations one by one, then the transfer job with its
// conflicts, cancel, moves and a connection that breaks mid-job.

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remote_transfer_support.h"

namespace {

using Operations = TransferFixture;

// ---- Home folder and status -----------------------------------------------------------

TEST_P(Operations, HomeDirectoryIsWhereTheServerPutsTheUser)
{
    auto connection = open();
    const auto home = connection->home_directory();
    ASSERT_TRUE(home.has_value()) << connection->last_error();
    EXPECT_EQ(*home, sftp() ? fs::canonical(env()["SFTP_ROOT"]).string() : "/");
    EXPECT_EQ(connection->last_error(), "");

    connection->disconnect();
    EXPECT_FALSE(connection->home_directory().has_value());
    EXPECT_EQ(connection->last_error(), "not connected");
    EXPECT_EQ(output(), "");
}

TEST_P(Operations, StatTellsFilesFoldersAndMissingEntriesApart)
{
    serve("some file.txt", "twelve bytes");
    serve_dir("a folder");
    ::utimbuf times{1'600'000'000, 1'600'000'000};
    ASSERT_EQ(::utime(served("some file.txt").c_str(), &times), 0);
    auto connection = open();

    const auto file = connection->stat(remote("some file.txt"));
    ASSERT_TRUE(file.has_value()) << connection->last_error();
    EXPECT_TRUE(file->exists);
    EXPECT_FALSE(file->is_dir);
    EXPECT_EQ(file->size, 12u);
    EXPECT_EQ(file->modified, std::optional<std::int64_t>(1'600'000'000));

    for (const auto& path : {remote("a folder"), remote("a folder/"), remote_dir}) {
        const auto folder = connection->stat(path);
        ASSERT_TRUE(folder.has_value()) << connection->last_error();
        EXPECT_TRUE(folder->exists) << path;
        EXPECT_TRUE(folder->is_dir) << path;
    }
    for (const auto& path : {remote("no such file"), remote("no such folder/file")}) {
        const auto missing = connection->stat(path);
        ASSERT_TRUE(missing.has_value()) << connection->last_error();
        EXPECT_FALSE(missing->exists) << path;
    }
    EXPECT_EQ(output(), "");
    EXPECT_EQ(connection->last_error(), "");
}

TEST_P(Operations, APathTheProtocolCannotCarryFailsWithOneLine)
{
    auto connection = open();
    const std::string bad = sftp() ? remote_dir + std::string("/a\0b", 4) : remote_dir + "/a\r\nDELE x";
    EXPECT_FALSE(connection->stat(bad).has_value());
    EXPECT_TRUE(is_one_line_starting(output(), "Error reading remote entry: "));
    EXPECT_NE(connection->last_error(), "");
    EXPECT_FALSE(connection->connection_lost());

    EXPECT_FALSE(connection->make_directory(bad));
    EXPECT_TRUE(is_one_line_starting(output(), "Error creating remote directory: "));
    EXPECT_FALSE(connection->remove_file(bad));
    EXPECT_TRUE(is_one_line_starting(output(), "Error removing remote file: "));

    // A success clears the description again.
    ASSERT_TRUE(connection->stat(remote_dir).has_value());
    EXPECT_EQ(connection->last_error(), "");
}

// ---- Downloads and uploads ------------------------------------------------------------

TEST_P(Operations, BinaryContentTravelsByteExactBothWays)
{
    const std::string content = binary_content();
    serve("all bytes.bin", content);
    auto connection = open();

    const auto downloaded = local / "down with spaces.bin";
    std::vector<std::uint64_t> reports;
    ASSERT_TRUE(connection->download(remote("all bytes.bin"), downloaded.string(), [&](std::uint64_t done) {
        reports.push_back(done);
        return true;
    })) << connection->last_error();
    EXPECT_EQ(read_bytes(downloaded), content);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), content.size());

    ASSERT_TRUE(connection->upload(downloaded.string(), remote("up again.bin"))) << connection->last_error();
    EXPECT_EQ(read_bytes(served("up again.bin")), content);
    EXPECT_EQ(output(), "");
}

TEST_P(Operations, FiveMebibytesArriveWholeWithRisingProgress)
{
    const std::string content = patterned_content(5 * 1024 * 1024);
    write_bytes(local / "big.bin", content);
    auto connection = open();

    std::uint64_t last = 0;
    bool rising = true;
    const auto watch = [&](std::uint64_t done) {
        rising = rising && done >= last;
        last = done;
        return true;
    };
    ASSERT_TRUE(connection->upload((local / "big.bin").string(), remote("big.bin"), watch)) << connection->last_error();
    EXPECT_EQ(last, content.size());
    EXPECT_TRUE(read_bytes(served("big.bin")) == content);
    const auto status = connection->stat(remote("big.bin"));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->size, content.size());

    last = 0;
    ASSERT_TRUE(connection->download(remote("big.bin"), (local / "back.bin").string(), watch))
        << connection->last_error();
    EXPECT_EQ(last, content.size());
    EXPECT_TRUE(rising);
    EXPECT_TRUE(read_bytes(local / "back.bin") == content);
    EXPECT_EQ(output(), "");
}

TEST_P(Operations, FailedTransfersSayWhyAndLeaveNothingBehind)
{
    serve("exists.txt", "remote");
    write_bytes(local / "taken.txt", "local");
    auto connection = open();

    // Nothing to download: no local file appears.
    EXPECT_FALSE(connection->download(remote("missing.txt"), (local / "missing.txt").string()));
    EXPECT_TRUE(is_one_line_starting(output(), "Error downloading remote file: "));
    EXPECT_NE(connection->last_error().find("missing.txt"), std::string::npos) << connection->last_error();
    EXPECT_FALSE(fs::exists(local / "missing.txt"));

    // A local path that is taken is never written into.
    EXPECT_FALSE(connection->download(remote("exists.txt"), (local / "taken.txt").string()));
    EXPECT_TRUE(is_one_line_starting(output(), "Error downloading remote file: "));
    EXPECT_EQ(read_bytes(local / "taken.txt"), "local");

    // Into a folder that does not exist on the server.
    EXPECT_FALSE(connection->upload((local / "taken.txt").string(), remote("no folder/taken.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error uploading remote file: "));
    EXPECT_FALSE(fs::exists(served("no folder")));

    // A local file that is not there.
    EXPECT_FALSE(connection->upload((local / "absent.txt").string(), remote("absent.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error uploading remote file: "));
    EXPECT_FALSE(fs::exists(served("absent.txt")));
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"exists.txt"});
}

TEST_P(Operations, ACancelledTransferRemovesItsPartialFileQuietly)
{
    const std::string content = patterned_content(3 * 1024 * 1024);
    serve("big.bin", content);
    write_bytes(local / "big.bin", content);
    auto connection = open();
    const auto stop_midway = [](std::uint64_t done) { return done < 512 * 1024; };

    EXPECT_FALSE(connection->download(remote("big.bin"), (local / "partial.bin").string(), stop_midway));
    EXPECT_EQ(connection->last_error(), "cancelled");
    EXPECT_FALSE(fs::exists(local / "partial.bin"));

    EXPECT_FALSE(connection->upload((local / "big.bin").string(), remote("partial.bin"), stop_midway));
    EXPECT_EQ(connection->last_error(), "cancelled");
    EXPECT_EQ(output(), "");
    // The server may still be writing when the cancel arrives; it has not the last word.
    for (int attempt = 0; attempt < 50 && fs::exists(served("partial.bin")); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(served("partial.bin")));

    // The connection goes on working after a cancel.
    ASSERT_TRUE(connection->download(remote("big.bin"), (local / "whole.bin").string())) << connection->last_error();
    EXPECT_TRUE(read_bytes(local / "whole.bin") == content);
}

// ---- Folders, removal and renaming ----------------------------------------------------

TEST_P(Operations, FoldersAreMadeAndRemovedOnlyWhenEmpty)
{
    auto connection = open();
    ASSERT_TRUE(connection->make_directory(remote("new folder"))) << connection->last_error();
    EXPECT_TRUE(fs::is_directory(served("new folder")));
    EXPECT_FALSE(connection->make_directory(remote("new folder")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error creating remote directory: "));

    serve("new folder/inside.txt", "x");
    EXPECT_FALSE(connection->remove_directory(remote("new folder")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error removing remote directory: "));
    EXPECT_TRUE(fs::exists(served("new folder/inside.txt")));

    ASSERT_TRUE(connection->remove_file(remote("new folder/inside.txt"))) << connection->last_error();
    EXPECT_FALSE(fs::exists(served("new folder/inside.txt")));
    EXPECT_FALSE(connection->remove_file(remote("new folder/inside.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error removing remote file: "));

    ASSERT_TRUE(connection->remove_directory(remote("new folder"))) << connection->last_error();
    EXPECT_FALSE(fs::exists(served("new folder")));
    EXPECT_EQ(output(), "");
}

TEST_P(Operations, RenameReplacesOnlyWhenAsked)
{
    serve("from.txt", "new content");
    serve("to.txt", "old content");
    auto connection = open();

    EXPECT_FALSE(connection->rename(remote("from.txt"), remote("to.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error renaming remote entry: "));
    EXPECT_EQ(read_bytes(served("from.txt")), "new content");
    EXPECT_EQ(read_bytes(served("to.txt")), "old content");

    ASSERT_TRUE(connection->rename(remote("from.txt"), remote("to.txt"), true)) << connection->last_error();
    EXPECT_EQ(read_bytes(served("to.txt")), "new content");
    // No old file stays aside.
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"to.txt"});

    ASSERT_TRUE(connection->rename(remote("to.txt"), remote("moved name.txt"))) << connection->last_error();
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"moved name.txt"});
    EXPECT_FALSE(connection->rename(remote("gone.txt"), remote("other.txt")));
    EXPECT_TRUE(is_one_line_starting(output(), "Error renaming remote entry: "));
    EXPECT_EQ(output(), "");
}

INSTANTIATE_TEST_SUITE_P(Remote, Operations, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

} // namespace
