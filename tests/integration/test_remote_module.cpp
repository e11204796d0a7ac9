// The program's way to the protocols: RemoteConnection over the remote module, loaded
// from the build tree through the run path as the installed program loads it. What
// crosses between program and module: settings with their time-outs and questions,
// sessions, failures with their text, and a cancelled transfer as a cancellation.

#include <chrono>

#include <gtest/gtest.h>

#include "remote_transfer_support.h"

namespace {

using ThroughTheModule = TransferFixture;

TEST(RemoteModule, ProbeFindsBothClients)
{
    EXPECT_TRUE(qvl::ftp_client_available());
    EXPECT_TRUE(qvl::sftp_client_available());
}

TEST_P(ThroughTheModule, ConnectsListsAndMovesAFileBothWays)
{
    const std::string content = binary_content();
    write_bytes(local / "sent.bin", content);
    auto connection = open();
    ASSERT_TRUE(connection->connected());
    ASSERT_TRUE(connection->upload((local / "sent.bin").string(), remote("sent.bin")));
    const auto listing = connection->list_directory(remote_dir);
    const FileInfo* sent = find_entry(listing, "sent.bin");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->size, content.size());
    ASSERT_TRUE(connection->download(remote("sent.bin"), (local / "back.bin").string()));
    EXPECT_EQ(read_bytes(local / "back.bin"), content);
    connection->disconnect();
}

TEST_P(ThroughTheModule, ACancelledDownloadEndsAsCancelledAndLeavesNothing)
{
    serve("big.bin", patterned_content(1 << 20));
    auto connection = open();
    const auto fetched = connection->download(remote("big.bin"), (local / "big.bin").string(),
                                              [](std::uint64_t) { return false; });
    EXPECT_FALSE(fetched);
    EXPECT_EQ(connection->last_error(), "cancelled");
    EXPECT_FALSE(fs::exists(local / "big.bin"));
}

TEST_P(ThroughTheModule, AFailedLoginKeepsItsOwnDescription)
{
    ConnectionInfo record = info();
    record.password = "not-" + password();
    RemoteConnection remote(record);
    remote.set_known_hosts_file(known_hosts());
    EXPECT_FALSE(remote.connect());
    EXPECT_FALSE(remote.connected());
    EXPECT_FALSE(remote.last_error().empty());
    const auto output = capture->take();
    capture.reset();
    expect_no_password(output.out + output.err);
    EXPECT_TRUE(is_one_line_starting(output.out, "Connection error: "));
}

INSTANTIATE_TEST_SUITE_P(Remote, ThroughTheModule, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

// The module has its own copy of the process-wide time-outs, with the defaults; the
// program's must be the ones that count. A server that never greets is given up on
// after the program's 1.5 s, far sooner than the default 15 s.
TEST_F(RemoteTest, TheProgramsTimeOutsReachTheModulesSessions)
{
    SilentListener silent;
    qvl::remote_timeouts().connect = std::chrono::milliseconds(1500);
    ConnectionInfo record;
    record.type = "ftp";
    record.host = "127.0.0.1";
    record.port = silent.port();
    record.username = "someone";
    record.password = "secret";
    RemoteConnection remote(record);
    OutputCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(remote.connect());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(remote.last_error().find("timed out"), std::string::npos) << remote.last_error();
    capture.take();
}

} // namespace
