// Resumable transfers, ranges and server digests against real servers: FTP and FTPS on
// the test's own pyftpdlib server (which counts the bytes it moves, computes hashes and
// can refuse REST before STOR), SFTP on the fixture's sshd. And cancelling SFTP: an
// abort ends a download on a server that stopped answering, and a connect whose server
// never says a word.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connection/remote_connection.h"
#include "core/platform/unique_fd.h"
#include "core/remote/tcp_connect.h"
#include "queue_ftp_server.h"
#include "remote_test_support.h"
#include "remote_transfer_support.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

using qvl::platform::UniqueFd;

// Bigger than a few SFTP requests and FTP socket buffers, and not a multiple of anything.
constexpr std::size_t file_size = 700 * 1024 + 123;
constexpr std::size_t half = file_size / 2;

UniqueFd open_local(const fs::path& path, int flags = O_RDWR)
{
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd) << path;
    return fd;
}

// The digest of `length` bytes of `path` from `offset` on (all of it without a
// length), by the system's own tools, as lower-case hex.
std::string local_digest(const fs::path& path, const std::string& algorithm, std::uint64_t offset = 0,
                         std::optional<std::uint64_t> length = std::nullopt)
{
    const std::string tool = algorithm == "SHA-256" ? "sha256sum" : algorithm == "SHA-1" ? "sha1sum" : "md5sum";
    std::string command = "tail -c +" + std::to_string(offset + 1) + " '" + path.string() + "'";
    if (length)
        command += " | head -c " + std::to_string(*length);
    const std::string output = run_command(command + " | " + tool);
    return output.substr(0, output.find(' '));
}

// Positions a transfer reported, to show where it began.
struct Positions {
    std::vector<std::uint64_t> seen;
    TransferProgress progress()
    {
        return [this](std::uint64_t position) {
            seen.push_back(position);
            return true;
        };
    }
};

// ---- One protocol at a time: FTP, FTPS (the test's server) and SFTP (the fixture's) ----

class ResumeTest : public RemoteTest, public testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        if (sftp()) {
            if (ServerEnv::get().has("SFTP_SKIP"))
                GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
            remote_dir = ServerEnv::get()["SFTP_ROOT"] + "/resume " + qvl::random_name_suffix();
            served_dir = remote_dir;
            fs::create_directories(served_dir);
            const passwd* account = ::getpwnam(ServerEnv::get()["SFTP_USER"].c_str());
            ASSERT_NE(account, nullptr);
            sftp_uid = account->pw_uid;
            sftp_gid = account->pw_gid;
            ASSERT_EQ(::chown(served_dir.c_str(), sftp_uid, sftp_gid), 0);
            std::ofstream(known_hosts()) << "[127.0.0.1]:" << ServerEnv::get()["SFTP_PORT"] << ' '
                                         << key_text(ServerEnv::get()["SFTP_HOST_KEY"]) << '\n';
        } else {
            QueueFtpServer::Options options;
            options.tls = GetParam() == "ftps";
            server = std::make_unique<QueueFtpServer>(options);
            remote_dir = "/resume dir";
            served_dir = server->root() / "resume dir";
            fs::create_directories(served_dir);
        }
    }
    void TearDown() override
    {
        if (sftp() && !served_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(served_dir, ignored);
        }
        RemoteTest::TearDown();
    }

    bool sftp() const { return GetParam() == "sftp"; }
    std::string known_hosts() const { return (local.path() / "known_hosts").string(); }

    std::unique_ptr<RemoteConnection> open()
    {
        auto remote = std::make_unique<RemoteConnection>(sftp() ? fixture_server("sftp") : server->info());
        remote->set_known_hosts_file(known_hosts());
        remote->set_known_certificates_file((local.path() / "certificates").string());
        remote->set_host_key_question([](const PeerIdentity&) { return true; });
        EXPECT_TRUE(remote->connect()) << remote->last_error();
        return remote;
    }

    std::string remote_path(const std::string& name) const { return remote_dir + "/" + name; }
    fs::path served(const std::string& name) const { return served_dir / name; }
    void serve(const std::string& name, const std::string& content)
    {
        write_bytes(served(name), content);
        if (sftp())
            (void)::chown(served(name).c_str(), sftp_uid, sftp_gid);
    }
    fs::path local_file(const std::string& name, const std::string& content)
    {
        const fs::path path = local.path() / name;
        write_bytes(path, content);
        return path;
    }
    // File bytes the FTP server received and sent so far; SFTP has no count (zeros).
    QueueFtpServer::Counts counts() const { return server ? server->counts() : QueueFtpServer::Counts{}; }

    const std::string content = patterned_content(file_size);
    TempDir local;
    std::unique_ptr<QueueFtpServer> server;
    std::string remote_dir;
    fs::path served_dir;
    uid_t sftp_uid = 0;
    gid_t sftp_gid = 0;
};

// The local partial holds the first half and, after it, bytes that are no part of the
// file: they go, and only the rest of the file crosses the wire.
TEST_P(ResumeTest, DownloadGoesOnAfterTheBytesHeldAndOnlyTheRestIsSent)
{
    serve("the file.bin", content);
    const fs::path partial = local_file("partial", content.substr(0, half) + std::string(file_size, 'x'));
    auto remote = open();
    const auto fd = open_local(partial);
    const auto before = counts();
    Positions positions;
    const auto held = remote->download_from(remote_path("the file.bin"), fd.get(), half, positions.progress());
    ASSERT_TRUE(held) << held.error().description;
    EXPECT_EQ(*held, file_size);
    EXPECT_TRUE(read_bytes(partial) == content) << "the resumed download differs from the source";
    ASSERT_FALSE(positions.seen.empty());
    EXPECT_GE(*std::min_element(positions.seen.begin(), positions.seen.end()), half);
    EXPECT_EQ(positions.seen.back(), file_size);
    if (server) {
        EXPECT_EQ(counts().sent - before.sent, static_cast<std::int64_t>(file_size - half));
    }
}

TEST_P(ResumeTest, DownloadFromOffsetsAtAndBeyondTheEnd)
{
    serve("the file.bin", content);
    auto remote = open();
    // All of it held already: nothing to add.
    const fs::path whole = local_file("whole", content);
    const auto whole_fd = open_local(whole);
    const auto held = remote->download_from(remote_path("the file.bin"), whole_fd.get(), file_size);
    ASSERT_TRUE(held) << held.error().description;
    EXPECT_EQ(*held, file_size);
    EXPECT_TRUE(read_bytes(whole) == content);
    // More held than the remote file has: that partial is not of this file.
    const fs::path longer = local_file("longer", content + "tail");
    const auto longer_fd = open_local(longer);
    OutputCapture quiet;
    EXPECT_FALSE(remote->download_from(remote_path("the file.bin"), longer_fd.get(), file_size + 4));
}

TEST_P(ResumeTest, UploadGoesOnAfterTheBytesTheServerHoldsAndOnlyTheRestIsSent)
{
    serve("the upload.bin", content.substr(0, half));
    const fs::path source = local_file("source", content);
    auto remote = open();
    const auto fd = open_local(source, O_RDONLY);
    const auto before = counts();
    Positions positions;
    const auto sent = remote->upload_from(fd.get(), file_size, half, remote_path("the upload.bin"), positions.progress());
    ASSERT_TRUE(sent) << sent.error().description;
    EXPECT_TRUE(read_bytes(served("the upload.bin")) == content) << "the resumed upload differs from the source";
    // The size the server holds came back with the upload itself, for the queue's size check.
    EXPECT_EQ(remote->connection()->uploaded_size(), std::optional<std::uint64_t>(file_size));
    ASSERT_FALSE(positions.seen.empty());
    EXPECT_GE(*std::min_element(positions.seen.begin(), positions.seen.end()), half);
    if (server) {
        EXPECT_EQ(counts().received - before.received, static_cast<std::int64_t>(file_size - half));
        // REST right before STOR, in binary mode; no APPE where REST is taken.
        const std::string log = read_bytes(server->log_file());
        const auto rest = log.find("<- REST " + std::to_string(half));
        ASSERT_NE(rest, std::string::npos) << log;
        EXPECT_LT(log.find("<- TYPE I"), rest) << log;
        const std::string store = "<- STOR " + remote_path("the upload.bin");
        EXPECT_EQ(log.compare(log.find("<- ", rest + 3), store.size(), store), 0) << log.substr(rest, 400);
        EXPECT_EQ(log.find("<- APPE"), std::string::npos);
    }
}

// Offset 0 writes the whole file, over a longer one that was there or as a new one.
TEST_P(ResumeTest, UploadFromTheStartReplacesOrCreatesTheFile)
{
    serve("existing.bin", std::string(2 * file_size, 'x'));
    const fs::path source = local_file("source", content);
    auto remote = open();
    for (const std::string name : {"existing.bin", "new file.bin"}) {
        const auto fd = open_local(source, O_RDONLY);
        const auto sent = remote->upload_from(fd.get(), file_size, 0, remote_path(name));
        ASSERT_TRUE(sent) << name << ": " << sent.error().description;
        EXPECT_TRUE(read_bytes(served(name)) == content) << name;
        EXPECT_EQ(remote->connection()->uploaded_size(), std::optional<std::uint64_t>(file_size)) << name;
    }
}

TEST_P(ResumeTest, ReadRangeGivesTheBytesAskedForAndFewerAtTheEnd)
{
    serve("range #1.bin", content);
    auto remote = open();
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0, 1000, content.substr(0, 1000)},
        {half - 7, 70000, content.substr(half - 7, 70000)},
        {file_size - 100, 100, content.substr(file_size - 100)},
        {file_size - 10, 1000, content.substr(file_size - 10)},
        {file_size + 5, 10, ""},
        {100, 0, ""},
    };
    // One session for all: a range that ends before the file does leaves it usable.
    for (const auto& c : cases) {
        const auto bytes = remote->read_range(remote_path("range #1.bin"), {c.offset, c.length});
        ASSERT_TRUE(bytes) << c.offset << "+" << c.length << ": " << bytes.error().description;
        EXPECT_TRUE(*bytes == c.expected) << c.offset << "+" << c.length << ": " << bytes->size() << " bytes";
    }
    EXPECT_TRUE(remote->stat(remote_path("range #1.bin")));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ResumeTest, testing::Values("ftp", "ftps", "sftp"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- FTP only: APPE where REST before STOR is refused, server digests, a connection limit

class QueueFtpTest : public RemoteTest {
protected:
    std::unique_ptr<RemoteConnection> open(const QueueFtpServer& server)
    {
        auto remote = std::make_unique<RemoteConnection>(server.info());
        EXPECT_TRUE(remote->connect()) << remote->last_error();
        return remote;
    }
    fs::path local_file(const std::string& name, const std::string& content)
    {
        const fs::path path = local.path() / name;
        write_bytes(path, content);
        return path;
    }
    const std::string content = patterned_content(file_size);
    TempDir local;
};

TEST_F(QueueFtpTest, AnUploadAppendsWhereTheServerRefusesRestBeforeStor)
{
    QueueFtpServer::Options options;
    options.refuse_rest_stor = true;
    QueueFtpServer server(options);
    write_bytes(server.root() / "up load.bin", content.substr(0, half));
    const fs::path source = local_file("source", content);
    auto remote = open(server);
    const auto fd = open_local(source, O_RDONLY);
    const auto before = server.counts();
    const auto sent = remote->upload_from(fd.get(), file_size, half, "/up load.bin");
    ASSERT_TRUE(sent) << sent.error().description;
    EXPECT_TRUE(read_bytes(server.root() / "up load.bin") == content);
    EXPECT_EQ(server.counts().received - before.received, static_cast<std::int64_t>(file_size - half));
    EXPECT_NE(read_bytes(server.log_file()).find("<- APPE /up load.bin"), std::string::npos);
}

// APPE adds to whatever is there, so it is used only onto exactly the bytes resumed.
TEST_F(QueueFtpTest, NoAppendOntoARemoteFileOfAnotherSize)
{
    QueueFtpServer::Options options;
    options.refuse_rest_stor = true;
    QueueFtpServer server(options);
    const std::string shorter = content.substr(0, half - 10);
    write_bytes(server.root() / "partial.bin", shorter);
    const fs::path source = local_file("source", content);
    auto remote = open(server);
    const auto fd = open_local(source, O_RDONLY);
    std::optional<OutputCapture> capture(std::in_place);
    const auto sent = remote->upload_from(fd.get(), file_size, half, "/partial.bin");
    capture.reset();
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().description.find("554"), std::string::npos) << sent.error().description;
    EXPECT_TRUE(read_bytes(server.root() / "partial.bin") == shorter);
    EXPECT_EQ(read_bytes(server.log_file()).find("<- APPE"), std::string::npos);
    EXPECT_TRUE(remote->stat("/partial.bin")) << "the session is still usable";
}

// HASH (with RANG for a range) and the X commands (with offsets), each alone.
class ServerDigestTest : public QueueFtpTest, public testing::WithParamInterface<bool> {};

TEST_P(ServerDigestTest, DigestsOfTheWholeFileAndOfARangeAreTheFilesOwn)
{
    QueueFtpServer::Options options;
    options.hashes = QueueFtpServer::Hashes::right;
    options.hash_command = GetParam();
    options.x_commands = !GetParam();
    QueueFtpServer server(options);
    const fs::path file = server.root() / "hash me #1.bin";
    write_bytes(file, content);
    auto remote = open(server);
    EXPECT_EQ(remote->digest_algorithms(), (std::vector<std::string>{"SHA-256", "SHA-1", "MD5"}));
    for (const std::string algorithm : {"SHA-256", "SHA-1", "MD5"}) {
        const auto whole = remote->digest("/hash me #1.bin", algorithm);
        ASSERT_TRUE(whole) << whole.error().description;
        ASSERT_TRUE(whole->has_value()) << algorithm;
        EXPECT_EQ((*whole)->algorithm, algorithm);
        EXPECT_EQ((*whole)->hex, local_digest(file, algorithm)) << algorithm;

        const ByteRange last_part{file_size - 1024 * 1024 / 4, 1024 * 1024 / 4};
        const auto range = remote->digest("/hash me #1.bin", algorithm, last_part);
        ASSERT_TRUE(range) << range.error().description;
        ASSERT_TRUE(range->has_value()) << algorithm;
        EXPECT_EQ((*range)->hex, local_digest(file, algorithm, last_part.offset, last_part.length)) << algorithm;
    }
    // No such file: no digest, and the session goes on.
    const auto missing = remote->digest("/no such file", "SHA-256");
    ASSERT_TRUE(missing) << missing.error().description;
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(remote->stat("/hash me #1.bin"));
}

INSTANTIATE_TEST_SUITE_P(Commands, ServerDigestTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Hash" : "XCommands"; });

// The session does not judge a digest; its caller compares it with its own.
TEST_F(QueueFtpTest, AWrongDigestIsReturnedAsTheServerGaveIt)
{
    QueueFtpServer::Options options;
    options.hashes = QueueFtpServer::Hashes::wrong;
    QueueFtpServer server(options);
    write_bytes(server.root() / "file.bin", content);
    auto remote = open(server);
    const auto digest = remote->digest("/file.bin", "SHA-256", ByteRange{0, half});
    ASSERT_TRUE(digest) << digest.error().description;
    ASSERT_TRUE(digest->has_value());
    const std::string right = local_digest(server.root() / "file.bin", "SHA-256", 0, half);
    EXPECT_EQ((*digest)->hex.size(), right.size());
    EXPECT_NE((*digest)->hex, right);
}

// The range a HASH reply names is checked: its end may be the last byte or the one
// past it, but a reply about other bytes than those asked for is no digest.
TEST_F(QueueFtpTest, AHashReplyCountsOnlyForTheRangeAskedFor)
{
    const struct {
        std::string reply_range;
        bool digest_given;
    } cases[] = {{"exclusive", true}, {"shifted", false}};
    for (const auto& c : cases) {
        QueueFtpServer::Options options;
        options.hashes = QueueFtpServer::Hashes::right;
        options.x_commands = false;
        options.hash_reply_range = c.reply_range;
        QueueFtpServer server(options);
        write_bytes(server.root() / "file.bin", content);
        auto remote = open(server);
        const auto digest = remote->digest("/file.bin", "SHA-1", ByteRange{1000, half});
        ASSERT_TRUE(digest) << c.reply_range << ": " << digest.error().description;
        ASSERT_EQ(digest->has_value(), c.digest_given) << c.reply_range;
        if (c.digest_given) {
            EXPECT_EQ((*digest)->hex, local_digest(server.root() / "file.bin", "SHA-1", 1000, half));
        }
    }
}

TEST_F(QueueFtpTest, AServerWithoutHashesOffersNoDigest)
{
    RemoteConnection remote(fixture_server("ftp"));
    ASSERT_TRUE(remote.connect()) << remote.last_error();
    EXPECT_TRUE(remote.digest_algorithms().empty());
    const auto digest = remote.digest("/pub/hello.txt", "SHA-256");
    ASSERT_TRUE(digest) << digest.error().description;
    EXPECT_FALSE(digest->has_value());
}

TEST_F(QueueFtpTest, TheServerRefusesConnectionsBeyondItsLimit)
{
    QueueFtpServer::Options options;
    options.max_connections = 1;
    QueueFtpServer server(options);
    auto first = open(server);
    RemoteConnection second(server.info());
    std::optional<OutputCapture> capture(std::in_place);
    const bool connected = second.connect();
    capture.reset();
    EXPECT_FALSE(connected);
    EXPECT_NE(second.last_error().find("421"), std::string::npos) << second.last_error();
    first->disconnect();
}

// ---- SFTP over the session's own socket: an abort ends a blocked call at once --------

class SftpConnectionTest : public RemoteTest {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        if (ServerEnv::get().has("SFTP_SKIP"))
            GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
        // Only an abort can end these calls in time.
        qvl::remote_timeouts().idle = std::chrono::seconds(60);
        qvl::remote_timeouts().connect = std::chrono::seconds(60);
    }
    std::unique_ptr<RemoteConnection> connection(long long port)
    {
        ConnectionInfo record = fixture_server("sftp");
        record.port = port;
        auto remote = std::make_unique<RemoteConnection>(record);
        remote->set_known_hosts_file((local.path() / "known_hosts").string());
        remote->set_host_key_question([](const PeerIdentity&) { return true; });
        return remote;
    }
    TempDir local;
};

// Long before the idle time-out: the bound leaves room for a loaded machine.
constexpr auto promptly = std::chrono::seconds(10);

// A transfer through a relay that freezes once the first megabyte has passed, so the
// call is cut off in the middle of its stream; the abort must end it long before the
// idle time-out would.
class SftpStalledTransferTest : public SftpConnectionTest, public testing::WithParamInterface<bool> {};

TEST_P(SftpStalledTransferTest, AnAbortEndsATransferToAServerThatStoppedAnswering)
{
    const bool upload = GetParam();
    // Far more than the requests in flight and the sockets' buffers hold; sparse, so
    // it costs no disk.
    const fs::path served_dir = fs::path(ServerEnv::get()["SFTP_ROOT"]) / ("stall " + qvl::random_name_suffix());
    fs::create_directories(served_dir);
    const passwd* account = ::getpwnam(ServerEnv::get()["SFTP_USER"].c_str());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::chown(served_dir.c_str(), account->pw_uid, account->pw_gid), 0);
    const fs::path big = upload ? local.path() / "big" : served_dir / "big";
    constexpr off_t big_size = off_t{256} << 20;
    {
        const UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), big_size), 0);
    }
    HelperProcess relay({"/usr/bin/python3", servers_script("stall_proxy.py"), ServerEnv::get()["SFTP_PORT"]});
    auto remote = connection(relay.port());
    ASSERT_TRUE(remote->connect()) << remote->last_error();
    const auto local_fd = upload ? open_local(big, O_RDONLY) : open_local(local.path() / "copy", O_RDWR | O_CREAT);

    std::atomic<bool> frozen{false};
    const TransferProgress freeze_after_a_megabyte = [&](std::uint64_t position) {
        if (!frozen && position >= (1u << 20))
            frozen = relay.signal_and_wait(SIGUSR1, "frozen");
        return true;
    };
    auto transfer = std::async(std::launch::async, [&]() -> RemoteResult<void> {
        if (upload)
            return remote->upload_from(local_fd.get(), big_size, 0, (served_dir / "big").string(),
                                       freeze_after_a_megabyte);
        const auto held = remote->download_from((served_dir / "big").string(), local_fd.get(), 0,
                                                freeze_after_a_megabyte);
        if (!held)
            return qvl::failure(held.error());
        return {};
    });
    ASSERT_TRUE(poll_until([&] { return frozen.load(); }));
    OutputCapture quiet;
    remote->abort();
    const auto aborted = std::chrono::steady_clock::now();
    ASSERT_EQ(transfer.wait_for(promptly), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - aborted, promptly);
    const auto result = transfer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, "cancelled");
    std::error_code ignored;
    fs::remove_all(served_dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Directions, SftpStalledTransferTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Upload" : "Download"; });

// A server that takes the connection and never greets (the connect waits in the SSH
// handshake), and one whose accept queue is full (the TCP connect itself waits): only
// the abort ends either.
TEST_F(SftpConnectionTest, AnAbortEndsAConnectThatGetsNoAnswer)
{
    SilentListener silent;
    // Backlog 0 and one connection already queued: the kernel answers no further ones.
    const UniqueFd full(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full.get(), 0), 0);
    ASSERT_EQ(::getsockname(full.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    qvl::ConnectionAbort unused;
    const auto queued = qvl::connect_tcp("127.0.0.1", ntohs(address.sin_port), std::chrono::seconds(5), unused);
    ASSERT_TRUE(queued) << queued.error().description;

    for (const int port : {silent.port(), static_cast<int>(ntohs(address.sin_port))}) {
        auto remote = connection(port);
        OutputCapture quiet;
        auto connecting = std::async(std::launch::async, [&] { return remote->connect(); });
        // Nothing but the abort ends it: a connect that gave up by itself would fail here.
        ASSERT_EQ(connecting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << port;
        remote->abort();
        const auto aborted = std::chrono::steady_clock::now();
        ASSERT_EQ(connecting.wait_for(promptly), std::future_status::ready) << port;
        EXPECT_LT(std::chrono::steady_clock::now() - aborted, promptly);
        EXPECT_FALSE(connecting.get());
        EXPECT_EQ(remote->last_error(), "cancelled");
    }
}

// Where ~/.ssh/config gives the host a ProxyCommand, the proxy program makes the
// connection, as ssh would; the session does not connect past it.
TEST_F(SftpConnectionTest, AProxyCommandOfTheSshConfigMakesTheConnection)
{
    qvl::remote_timeouts() = {std::chrono::seconds(20), std::chrono::seconds(20)};
    const fs::path proxy = local.path() / "proxy.py";
    const fs::path marker = local.path() / "proxy ran";
    std::ofstream(proxy) << "import os, socket, sys, threading\n"
                            "open(sys.argv[3], 'w').close()\n"
                            "peer = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
                            "def out():\n"
                            "    while True:\n"
                            "        data = os.read(0, 65536)\n"
                            "        if not data:\n"
                            "            break\n"
                            "        peer.sendall(data)\n"
                            "    peer.shutdown(socket.SHUT_WR)\n"
                            "threading.Thread(target=out, daemon=True).start()\n"
                            "while True:\n"
                            "    data = peer.recv(65536)\n"
                            "    if not data:\n"
                            "        break\n"
                            "    os.write(1, data)\n";
    // This executable's own HOME; only this test writes its configuration.
    const fs::path ssh_dir = fs::path(std::getenv("HOME")) / ".ssh";
    fs::create_directories(ssh_dir);
    std::ofstream(ssh_dir / "config") << "Host qvl-proxied\n  HostName 127.0.0.1\n  Port "
                                      << ServerEnv::get()["SFTP_PORT"] << "\n  ProxyCommand /usr/bin/python3 '"
                                      << proxy.string() << "' %h %p '" << marker.string() << "'\n";
    ConnectionInfo record = fixture_server("sftp");
    record.host = "qvl-proxied";
    record.port = 22;
    auto remote = std::make_unique<RemoteConnection>(record);
    remote->set_known_hosts_file((local.path() / "known_hosts").string());
    remote->set_host_key_question([](const PeerIdentity&) { return true; });
    std::optional<OutputCapture> capture(std::in_place);
    const bool connected = remote->connect();
    capture.reset();
    fs::remove(ssh_dir / "config");
    ASSERT_TRUE(connected) << remote->last_error();
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_TRUE(remote->stat(ServerEnv::get()["SFTP_ROOT"] + "/pub/hello.txt"));
}

} // namespace
