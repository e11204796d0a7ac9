// What RemoteConnection does whatever the protocol: the probe, building, REMOTE_SUPPORT,
// the default ports, that no failure ever shows the password, and the listing a panel
// gets, ordered as a local one.

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connection/remote_connection.h"
#include "core/listing/local_listing.h"
#include "core/platform/temp_name.h"
#include "remote_test_support.h"
#include "remote_transfer_support.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

TEST(RemoteProbe, FindsBothClientsOnThisMachine)
{
    EXPECT_TRUE(qvl::ftp_client_available());
    EXPECT_TRUE(qvl::sftp_client_available());
}

TEST(RemoteConnectionRecord, BuildingOpensNothingAndFixesTheType)
{
    RemoteConnection untyped(ConnectionInfo{});
    EXPECT_EQ(untyped.type(), "ftp");
    EXPECT_FALSE(untyped.connected());
    EXPECT_EQ(untyped.connection(), nullptr);

    ConnectionInfo record;
    record.name = "me@example.org";
    record.type = "sftp";
    RemoteConnection typed(record);
    EXPECT_EQ(typed.type(), "sftp");
    EXPECT_EQ(typed.info().name, "me@example.org");
    record.type = "ftp"; // fixed when built: the object keeps its own copy of the record
    EXPECT_EQ(typed.type(), "sftp");
}

TEST(RemoteConnectionRecord, WithoutRemoteSupportNothingHappensForEitherType)
{
    const bool saved = REMOTE_SUPPORT;
    REMOTE_SUPPORT = false;
    for (const char* type : {"ftp", "sftp"}) {
        ConnectionInfo record;
        record.type = type;
        record.host = "127.0.0.1";
        record.username = "someone";
        record.password = "secret";
        RemoteConnection remote(record);
        OutputCapture capture;
        EXPECT_FALSE(remote.connect());
        EXPECT_FALSE(remote.connected());
        EXPECT_EQ(remote.connection(), nullptr);
        EXPECT_TRUE(remote.list_directory().empty());
        remote.disconnect();
        const auto output = capture.take();
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, "");
    }
    REMOTE_SUPPORT = saved;
}

// A record without a port goes to 21 for FTP and 22 for SFTP: a silent listener on
// that port sees the connection arrive.
class DefaultPort : public RemoteTest, public testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(DefaultPort, RecordWithoutPortUsesTheProtocolsPort)
{
    const auto [type, port] = GetParam();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        close(listener);
        GTEST_SKIP() << "cannot listen on port " << port << " here";
    }
    qvl::remote_timeouts().connect = std::chrono::seconds(1);
    qvl::remote_timeouts().idle = std::chrono::seconds(1);

    ConnectionInfo record;
    record.type = type;
    record.host = "127.0.0.1";
    record.username = "someone";
    record.password = "secret";
    RemoteConnection remote(record);
    TempDir temp;
    remote.set_known_hosts_file((temp / "known_hosts").string());
    OutputCapture capture;
    EXPECT_FALSE(remote.connect());
    EXPECT_TRUE(is_one_line_starting(capture.take().out, "Connection error: "));

    fcntl(listener, F_SETFL, O_NONBLOCK);
    const int accepted = accept(listener, nullptr, nullptr);
    EXPECT_GE(accepted, 0) << "nothing connected to port " << port;
    if (accepted >= 0)
        close(accepted);
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DefaultPort,
                         testing::Values(std::pair<const char*, int>{"ftp", 21}, std::pair<const char*, int>{"sftp", 22}),
                         [](const auto& info) { return std::string(info.param.first); });

// ---- The password never shows ---------------------------------------------------------

constexpr const char* distinctive_password = "Qx7-Distinctive-Secret-5150";

struct LeakCase {
    const char* label;
    std::function<ConnectionInfo()> record;
    // Names the case in test output instead of dumping its bytes.
    friend void PrintTo(const LeakCase& c, std::ostream* out) { *out << c.label; }
};

ConnectionInfo record_for(const char* type, const std::string& port_key, const std::string& user_key)
{
    const auto& env = ServerEnv::get();
    ConnectionInfo record;
    record.type = type;
    record.host = "127.0.0.1";
    record.port = env.port(port_key);
    record.username = env[user_key];
    record.password = distinctive_password;
    return record;
}

class PasswordNeverShown : public RemoteTest, public testing::WithParamInterface<LeakCase> {};

TEST_P(PasswordNeverShown, InAnyFailedConnect)
{
    const std::string label = GetParam().label;
    if (starts_with(label, "Sftp") && ServerEnv::get().has("SFTP_SKIP"))
        GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
    // Long enough for the servers' delays after a wrong password, so their refusals
    // (not a time-out) are what gets reported.
    qvl::remote_timeouts().idle = std::chrono::seconds(8);
    TempDir temp;
    const std::string known_hosts = (temp / "known_hosts").string();
    if (label == "SftpChangedKey")
        std::ofstream(known_hosts) << "[127.0.0.1]:" << ServerEnv::get()["SFTP_PORT"] << ' '
                                   << make_key((temp / "other").string(), "ed25519") << '\n';

    RemoteConnection remote(GetParam().record());
    remote.set_known_hosts_file(known_hosts);
    remote.set_host_key_question([&](const PeerIdentity&) { return label != "SftpRefusedKey"; });
    OutputCapture capture;
    EXPECT_FALSE(remote.connect());
    const auto output = capture.take();
    EXPECT_TRUE(is_one_line_starting(output.out, "Connection error: "));
    EXPECT_EQ(output.out.find(distinctive_password), std::string::npos) << output.out;
    EXPECT_EQ(output.err.find(distinctive_password), std::string::npos) << output.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordNeverShown,
    testing::Values(
        LeakCase{"FtpWrongPassword", [] { return record_for("ftp", "FTP_PORT", "FTP_USER"); }},
        LeakCase{"FtpRefusedPort",
                 [] {
                     auto r = record_for("ftp", "FTP_PORT", "FTP_USER");
                     r.port = refused_port();
                     return r;
                 }},
        LeakCase{"FtpUnresolvableHost",
                 [] {
                     auto r = record_for("ftp", "FTP_PORT", "FTP_USER");
                     r.host = "nonexistent.invalid";
                     return r;
                 }},
        LeakCase{"FtpPasswordWithLineBreak",
                 [] {
                     auto r = record_for("ftp", "FTP_PORT", "FTP_USER");
                     r.password = std::string(distinctive_password) + "\r\nNOOP";
                     return r;
                 }},
        LeakCase{"SftpWrongPassword", [] { return record_for("sftp", "SFTP_PORT", "SFTP_USER"); }},
        LeakCase{"SftpWrongKeyboardInteractive", [] { return record_for("sftp", "SFTP_KBD_PORT", "SFTP_USER"); }},
        LeakCase{"SftpRefusedKey", [] { return record_for("sftp", "SFTP_PORT", "SFTP_USER"); }},
        LeakCase{"SftpChangedKey", [] { return record_for("sftp", "SFTP_PORT", "SFTP_USER"); }},
        LeakCase{"SftpRefusedPort",
                 [] {
                     auto r = record_for("sftp", "SFTP_PORT", "SFTP_USER");
                     r.port = refused_port();
                     return r;
                 }}),
    [](const testing::TestParamInfo<LeakCase>& info) { return info.param.label; });

TEST_F(RemoteTest, PasswordNeverShownInFailedListings)
{
    const ConnectionInfo record = fixture_server("ftp");
    RemoteConnection remote(record);
    ASSERT_TRUE(remote.connect());
    OutputCapture capture;
    remote.list_directory("/missing");
    remote.list_directory("/pub\r\nNOOP");
    remote.disconnect();
    const auto output = capture.take();
    EXPECT_NE(output.out, "");
    EXPECT_EQ(output.out.find(*record.password), std::string::npos) << output.out;
    EXPECT_EQ(output.err.find(*record.password), std::string::npos) << output.err;
}

// ---- The listing a panel shows ------------------------------------------------------

class PanelListing : public TransferFixture {};

// The test servers serve this machine's disk, so the same folder can be listed both
// ways: the server's listing arrives in the local listing's order (folders first, then
// by lower-cased name, code point by code point), whatever order the server sent. "."
// and "..", which the SFTP server does send, never arrive; names that only begin with
// dots, hidden or not, do.
TEST_P(PanelListing, ArrivesInTheOrderOfTheLocalListingOfTheSameFolder)
{
    for (const char* name :
         {"Z.txt", "...", "\xc3\x89t\xc3\xa9", "a.txt", ".x", "caf\xc3\xa9", "..x", "\xc3\xa4.txt", "B.txt"})
        serve(name, "x");
    for (const char* name : {"zeta", ".hidden dir", "Alpha"})
        serve_dir(name);
    const auto server = open();
    const qvl::Listing<FileInfo> listing = server->listing(remote_dir);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(output(), "");

    const std::vector<std::string> expected{".hidden dir", "Alpha", "zeta", "...", "..x", ".x", "a.txt", "B.txt",
                                            "caf\xc3\xa9", "Z.txt", "\xc3\xa4.txt", "\xc3\x89t\xc3\xa9"};
    EXPECT_EQ(names_of(listing.rows), expected);
    std::vector<std::string> local_order;
    const auto local_failure = qvl::list_local_folder(
        served_dir, true, [](std::size_t) {}, [&](const qvl::LocalEntry& entry) { local_order.emplace_back(entry.name); });
    ASSERT_FALSE(local_failure) << *local_failure;
    EXPECT_EQ(names_of(listing.rows), local_order);
    for (const FileInfo& row : listing.rows)
        EXPECT_EQ(row.path, remote(row.name));

    // The walks read list(): the same entries, in the server's own order.
    const auto entries = server->list(remote_dir);
    ASSERT_TRUE(entries);
    std::vector<std::string> sorted_names = names_of(*entries);
    std::sort(sorted_names.begin(), sorted_names.end());
    std::vector<std::string> sorted_expected = expected;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    EXPECT_EQ(sorted_names, sorted_expected);
}

TEST_P(PanelListing, AFailureArrivesAsAFailedListingWithoutRows)
{
    const auto server = open();
    const qvl::Listing<FileInfo> listing = server->listing(remote("no such folder"));
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(listing.rows.empty());
    EXPECT_FALSE(listing.error.empty());
    EXPECT_FALSE(listing.connection_lost);
    EXPECT_TRUE(is_one_line_starting(output(), "Error listing remote directory: "));
}

INSTANTIATE_TEST_SUITE_P(Remote, PanelListing, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

// ---- Uploads ----------------------------------------------------------------------

class Upload : public TransferFixture {};

// A connection that drops midway leaves nothing under the upload's name: SFTP writes
// under a hidden temporary name, which a dropped connection cannot take away, and FTP
// takes its partial file away over a new connection.
TEST_P(Upload, ADroppedConnectionLeavesNothingUnderTheTargetName)
{
    write_bytes(local / "big.bin", patterned_content(3'000'000));
    auto relay = start_relay();
    auto connection = open(relay->port());
    bool dropped = false;
    EXPECT_FALSE(connection->upload((local / "big.bin").string(), remote("big.bin"), [&](std::uint64_t done) {
        if (!dropped && done >= 256 * 1024) {
            dropped = true;
            EXPECT_TRUE(relay->signal_and_wait(SIGUSR2, "dropped"));
        }
        return true;
    }));
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(is_one_line_starting(output(), "Error uploading remote file: "));
    // The server may still be writing when the connection drops; it has not the last word.
    EXPECT_TRUE(poll_until([&] { return !fs::exists(served("big.bin")); }));
    for (const std::string& name : tree_of(served_dir))
        EXPECT_TRUE(qvl::is_temporary_name(name)) << name;
}

// An SFTP upload never replaces what is there, and says so; what it wrote is gone.
TEST_P(Upload, OntoAnExistingFileReplacesOnlyOverFtp)
{
    serve("taken.txt", "remote");
    write_bytes(local / "taken.txt", "local");
    auto connection = open();
    if (sftp()) {
        EXPECT_FALSE(connection->upload((local / "taken.txt").string(), remote("taken.txt")));
        EXPECT_EQ(output(), "Error uploading remote file: cannot upload to " + remote("taken.txt")
                                + ": it already exists\n");
        EXPECT_EQ(read_bytes(served("taken.txt")), "remote");
    } else {
        EXPECT_TRUE(connection->upload((local / "taken.txt").string(), remote("taken.txt")))
            << connection->last_error();
        EXPECT_EQ(read_bytes(served("taken.txt")), "local");
    }
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"taken.txt"});
}

INSTANTIATE_TEST_SUITE_P(Remote, Upload, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

// ---- Names longer than can be sent or kept ----------------------------------------

class OverlongName : public TransferFixture {};

// A name or path of 100 KB: each call says that it is too long (not "Out of memory" or
// "bad message"), and the session goes on.
TEST_P(OverlongName, IsReportedAsTooLongByEveryCall)
{
    serve("here.txt", "x");
    write_bytes(local / "here.txt", "x");
    auto connection = open();
    std::string deep;
    while (deep.size() < 100 * 1024)
        deep += "/" + std::string(200, 'd');
    const struct {
        const char* label;
        std::string path;
        std::string reason;
    } paths[] = {
        {"name", remote(std::string(100 * 1024, 'n')), sftp() ? "the name is too long" : "the path is too long"},
        {"path", remote_dir + deep, "the path is too long"},
    };
    for (const auto& p : paths) {
        const std::pair<const char*, std::function<bool()>> calls[] = {
            {"list", [&] { return connection->list(p.path).has_value(); }},
            {"stat", [&] { return connection->stat(p.path).has_value(); }},
            {"rename to", [&] { return connection->rename(remote("here.txt"), p.path).has_value(); }},
            {"rename from", [&] { return connection->rename(p.path, remote("there.txt")).has_value(); }},
            {"upload", [&] { return connection->upload((local / "here.txt").string(), p.path).has_value(); }},
            {"download", [&] { return connection->download(p.path, (local / "back.txt").string()).has_value(); }},
            {"make folder", [&] { return connection->make_directory(p.path).has_value(); }},
            {"remove", [&] { return connection->remove_file(p.path).has_value(); }},
        };
        for (const auto& [call, run] : calls) {
            SCOPED_TRACE(std::string(p.label) + ": " + call);
            EXPECT_FALSE(run());
            const std::string& error = connection->last_error();
            EXPECT_NE(error.find(p.reason + " ("), std::string::npos) << error.substr(error.size() > 120 ? error.size() - 120 : 0);
            EXPECT_FALSE(connection->connection_lost());
        }
    }
    output();
    EXPECT_NE(find_entry(connection->list_directory(remote_dir), "here.txt"), nullptr) << connection->last_error();
    EXPECT_EQ(tree_of(served_dir), std::set<std::string>{"here.txt"});
}

INSTANTIATE_TEST_SUITE_P(Remote, OverlongName, testing::Values(Protocol{"ftp"}, Protocol{"sftp"}), protocol_name);

} // namespace
