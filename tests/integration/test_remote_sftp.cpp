// SFTP connections against OpenSSH's sshd started by the test fixture: host-key
// checks against a known-hosts file, password and keyboard-interactive login, listings
// with their attributes, time-outs and dropped connections.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "core/connection/remote_connection.h"
#include "core/remote/sftp/sftp_entry.h"
#include "core/remote/sftp/sftp_session.h"
#include "remote_test_support.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

// Drives RemoteConnection end to end against a running sshd and checks what it returns, what it
// prints and what it leaves in the known-hosts file. A test usually takes a record from info(),
// may spoil or redirect it, and hands it to connection(), which ties it to a known-hosts file in
// the test's temporary folder. That file does not exist at first, so a test must either call
// trust_server() before connecting or supply an answer to the host-key question. Diagnostics are
// part of the result: OutputCapture has to exist before the call whose output is judged. The relay
// fixture puts a helper process between client and server, so that a connection can be frozen or
// cut after login.
class SftpTest : public RemoteTest {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        // The value of SFTP_SKIP is the reason shown for the skip. GTEST_SKIP returns from this
        // function only, so a derived SetUp() has to check IsSkipped() before it goes on.
        if (ServerEnv::get().has("SFTP_SKIP"))
            GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
    }

    const ServerEnv& env() const { return ServerEnv::get(); }
    std::string host_pattern(long long port) const { return "[127.0.0.1]:" + std::to_string(port); }
    std::string known_hosts() const { return (temp / "known_hosts").string(); }

    // Port 0 means "keep the fixture's port"; another value replaces it and leaves the login data
    // as they are.
    ConnectionInfo info(long long port = 0) const
    {
        ConnectionInfo record = fixture_server("sftp");
        if (port)
            record.port = port;
        return record;
    }

    // Records the server's real key for the given port.
    void trust_server(long long port = 0)
    {
        // Appending lets one test trust several ports. The stream is a temporary, closed at the
        // end of the statement, so the line is on disk before a connect() that follows reads the
        // file.
        std::ofstream(known_hosts(), std::ios::app)
            << host_pattern(port ? port : env().port("SFTP_PORT")) << ' ' << key_text(env()["SFTP_HOST_KEY"]) << '\n';
    }

    // No host-key question is set here. Unless the test adds one, an unrecorded key fails the
    // connection.
    std::unique_ptr<RemoteConnection> connection(const ConnectionInfo& record)
    {
        auto remote = std::make_unique<RemoteConnection>(record);
        remote->set_known_hosts_file(known_hosts());
        return remote;
    }

    std::string root() const { return env()["SFTP_ROOT"]; }

    // GoogleTest builds a new fixture object for each test, so a key recorded by one test cannot
    // let another one in.
    TempDir temp;
};

// ---- Login ----------------------------------------------------------------------------

TEST_F(SftpTest, LogsInWithPasswordWhenTheHostKeyIsRecorded)
{
    trust_server();
    auto remote = connection(info());
    bool asked = false;
    // The callback notes the call and also accepts the key. A needless question therefore shows up
    // in the check of asked, not as a failed login.
    remote->set_host_key_question([&](const PeerIdentity&) { return asked = true; });
    OutputCapture capture;
    ASSERT_TRUE(remote->connect());
    EXPECT_TRUE(remote->connected());
    EXPECT_NE(remote->connection(), nullptr);
    remote->disconnect();
    // The second call checks that disconnecting twice is harmless; the capture still runs, so it
    // must be silent too.
    remote->disconnect();
    EXPECT_EQ(capture.take().out, "");
    EXPECT_FALSE(asked);
    EXPECT_FALSE(remote->connected());
    EXPECT_EQ(remote->connection(), nullptr);
}

TEST_F(SftpTest, LogsInByKeyboardInteractiveWhenTheServerOffersOnlyThat)
{
    trust_server(env().port("SFTP_KBD_PORT"));
    auto remote = connection(info(env().port("SFTP_KBD_PORT")));
    OutputCapture capture;
    EXPECT_TRUE(remote->connect());
    EXPECT_EQ(capture.take().out, "");
    // A listing shows that the session is usable, not merely that the login was accepted.
    EXPECT_NE(find_entry(remote->list_directory(root() + "/pub"), "hello.txt"), nullptr);
    remote->disconnect();

    auto wrong = info(env().port("SFTP_KBD_PORT"));
    // The key for this port is already recorded, so the password is the only thing left to refuse.
    wrong.password = "not-the-password";
    auto refused = connection(wrong);
    OutputCapture second;
    EXPECT_FALSE(refused->connect());
    EXPECT_TRUE(is_one_line_starting(second.take().out, "Connection error: "));
}

// One way to spoil a working record: change edits a copy of the fixture's record in place. The
// label also becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct FailedLogin {
    const char* label;
    std::function<void(ConnectionInfo&)> change;
    // Names the case in test output instead of dumping its bytes.
    friend void PrintTo(const FailedLogin& c, std::ostream* out) { *out << c.label; }
};

class SftpLoginFailure : public SftpTest, public testing::WithParamInterface<FailedLogin> {};

TEST_P(SftpLoginFailure, PrintsOneConnectionErrorAndStaysDisconnected)
{
    // The key is recorded and the question below would accept it as well, which leaves the changed
    // field as the reason for the failure.
    trust_server();
    auto record = info();
    GetParam().change(record);
    auto remote = connection(record);
    remote->set_host_key_question([](const PeerIdentity&) { return true; });
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    EXPECT_TRUE(is_one_line_starting(capture.take().out, "Connection error: "));
    EXPECT_FALSE(remote->connected());
    EXPECT_EQ(remote->connection(), nullptr);
}

// Wrong values and absent ones are separate cases: reset() empties the optional field, while the
// others put in a value that cannot work. The name "nonexistent.invalid" uses a top-level domain
// reserved for names that do not resolve. refused_port() is called inside the lambda, so the port
// is picked when the case runs and not when the suite is registered.
INSTANTIATE_TEST_SUITE_P(
    Cases, SftpLoginFailure,
    testing::Values(FailedLogin{"WrongPassword", [](ConnectionInfo& i) { i.password = "not-the-password"; }},
                    FailedLogin{"UnknownUser", [](ConnectionInfo& i) { i.username = "nobody-here"; }},
                    FailedLogin{"RefusedPort", [](ConnectionInfo& i) { i.port = refused_port(); }},
                    FailedLogin{"UnresolvableHost", [](ConnectionInfo& i) { i.host = "nonexistent.invalid"; }},
                    FailedLogin{"MissingHost", [](ConnectionInfo& i) { i.host.reset(); }},
                    FailedLogin{"MissingUser", [](ConnectionInfo& i) { i.username.reset(); }},
                    FailedLogin{"MissingPassword", [](ConnectionInfo& i) { i.password.reset(); }},
                    FailedLogin{"UserInHost", [](ConnectionInfo& i) { i.host = "root@127.0.0.1"; }}),
    [](const testing::TestParamInfo<FailedLogin>& info) { return info.param.label; });

TEST_F(SftpTest, ASilentServerEndsInAConnectionErrorNotAHang)
{
    // Has to be set before connect(), which is the call that it limits.
    qvl::remote_timeouts().connect = std::chrono::seconds(1);
    SilentListener silent;
    auto remote = connection(info(silent.port()));
    OutputCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(remote->connect());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(is_one_line_starting(capture.take().out, "Connection error: "));
    // The bound is far above the one-second time-out, so a slow machine does not fail the test.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

// ---- Host keys ------------------------------------------------------------------------

TEST_F(SftpTest, AnAcceptedUnknownKeyIsRecordedAndTrustedNextTime)
{
    std::string asked_host;
    std::string asked_fingerprint;
    auto remote = connection(info());
    // Returning true does two things that are checked below: the login goes on, and the key is
    // written to the known-hosts file.
    remote->set_host_key_question([&](const PeerIdentity& peer) {
        EXPECT_EQ(peer.kind, PeerIdentity::Kind::host_key);
        asked_host = peer.host;
        asked_fingerprint = peer.fingerprint;
        return true;
    });
    OutputCapture capture;
    ASSERT_TRUE(remote->connect());
    EXPECT_EQ(capture.take().out, "");
    remote->disconnect();

    // The question gets the plain host, without the brackets and port that the known-hosts entry
    // carries.
    EXPECT_EQ(asked_host, "127.0.0.1");
    // The same text that ssh-keygen -l shows for the server's key.
    const std::string keygen = run_command("ssh-keygen -lf '" + env()["SFTP_HOST_KEY"] + "'");
    ASSERT_TRUE(starts_with(asked_fingerprint, "SHA256:")) << asked_fingerprint;
    // The spaces on both sides make the fingerprint match a whole field of the ssh-keygen line, so
    // a shortened one would not pass.
    EXPECT_NE(keygen.find(" " + asked_fingerprint + " "), std::string::npos) << keygen;

    const std::string recorded = read_file(known_hosts());
    EXPECT_NE(recorded.find(key_text(env()["SFTP_HOST_KEY"])), std::string::npos) << recorded;

    // Recorded now: no question is needed, and none is asked.
    auto again = connection(info());
    // This connection has no question set, so it could not accept an unknown key. Its success
    // shows that the recorded entry is found again under the right host and port.
    EXPECT_TRUE(again->connect());
    again->disconnect();
}

TEST_F(SftpTest, ARefusedOrUnaskableUnknownKeyFailsTheConnection)
{
    // The first round answers no, the second has nobody to ask. Both start without a known-hosts
    // file, because the check at the end of the first round makes sure that a refusal records
    // nothing.
    for (const bool with_question : {true, false}) {
        auto remote = connection(info());
        int questions = 0;
        if (with_question)
            remote->set_host_key_question([&](const PeerIdentity&) {
                ++questions;
                return false;
            });
        OutputCapture capture;
        EXPECT_FALSE(remote->connect());
        const auto out = capture.take().out;
        EXPECT_TRUE(is_one_line_starting(out, "Connection error: "));
        // The fingerprint is in the message, so a user who was never asked can still compare it.
        EXPECT_NE(out.find("SHA256:"), std::string::npos) << out;
        EXPECT_EQ(questions, with_question ? 1 : 0);
        EXPECT_FALSE(remote->connected());
        EXPECT_FALSE(std::filesystem::exists(known_hosts()));
    }
}

TEST_F(SftpTest, AHashedEntryIsHonoured)
{
    trust_server();
    run_command("ssh-keygen -q -H -f '" + known_hosts() + "' 2>&1");
    const std::string hashed = read_file(known_hosts());
    // Without this check, a failed ssh-keygen would leave the plain entry behind and the test
    // would pass without having tried a hashed one.
    ASSERT_TRUE(starts_with(hashed, "|1|")) << hashed;

    auto remote = connection(info());
    bool asked = false;
    remote->set_host_key_question([&](const PeerIdentity&) { return asked = true; });
    EXPECT_TRUE(remote->connect());
    EXPECT_FALSE(asked);
    remote->disconnect();
}

TEST_F(SftpTest, AChangedKeyFailsWithoutAsking)
{
    // The type of the recorded key decides the message: this ed25519 key gives "has changed",
    // while the ecdsa key of the next test gives "another type".
    const std::string other = make_key((temp / "other").string(), "ed25519");
    std::ofstream(known_hosts()) << host_pattern(env().port("SFTP_PORT")) << ' ' << other << '\n';
    auto remote = connection(info());
    bool asked = false;
    // Would accept the key if it were called, so the failure shows that a mismatch is not left to
    // the user's answer.
    remote->set_host_key_question([&](const PeerIdentity&) { return asked = true; });
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: host key for 127.0.0.1 has changed")) << out;
    EXPECT_FALSE(asked);
}

TEST_F(SftpTest, OnlyAKeyOfAnotherTypeRecordedFailsWithoutAsking)
{
    const std::string ecdsa = make_key((temp / "ecdsa").string(), "ecdsa");
    std::ofstream(known_hosts()) << host_pattern(env().port("SFTP_PORT")) << ' ' << ecdsa << '\n';
    auto remote = connection(info());
    bool asked = false;
    remote->set_host_key_question([&](const PeerIdentity&) { return asked = true; });
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: ")) << out;
    EXPECT_NE(out.find("another type"), std::string::npos) << out;
    EXPECT_FALSE(asked);
}

// Points HOME at a folder of the test's own for its lifetime, never at the real one.
class PrivateHome {
public:
    PrivateHome()
    {
        // The old value is copied first, because setenv() may invalidate the pointer that getenv()
        // returned.
        if (const char* home = std::getenv("HOME"))
            previous_ = home;
        setenv("HOME", folder_.str().c_str(), 1);
    }
    // The destructor's body runs before the members are destroyed, so HOME is put back while the
    // temporary folder still exists.
    ~PrivateHome()
    {
        if (previous_)
            setenv("HOME", previous_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    const TempDir& folder() const { return folder_; }

private:
    TempDir folder_;
    // Empty when HOME was not set at all. That differs from a HOME set to an empty string, and the
    // destructor restores either state.
    std::optional<std::string> previous_;
};

TEST_F(SftpTest, TheDefaultKnownHostsFileIsInTheHomeFolderAndMadePrivate)
{
    const PrivateHome home;
    const std::filesystem::path ssh_folder = home.folder() / ".ssh";
    // Built directly and not through connection(), which would set a known-hosts file and so
    // bypass the default path under test.
    RemoteConnection remote(info());
    remote.set_host_key_question([](const PeerIdentity&) { return true; });
    ASSERT_TRUE(remote.connect());
    remote.disconnect();
    EXPECT_TRUE(std::filesystem::exists(ssh_folder / "known_hosts"));
    struct stat status {};
    ASSERT_EQ(stat(ssh_folder.c_str(), &status), 0);
    // The mask drops the file-type bits: a folder's mode of 040700 becomes 0700, access for the
    // owner only.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// A FIFO as ~/.ssh/config would block the connection in open() before any socket
// exists, where no cancel reaches it: it is skipped with one line, and the connection
// goes on as without a configuration.
TEST_F(SftpTest, AFifoAsTheSshConfigurationIsSkippedAndTheConnectionGoesOn)
{
    const PrivateHome home;
    const std::filesystem::path ssh_folder = home.folder() / ".ssh";
    std::filesystem::create_directory(ssh_folder);
    const std::string fifo = (ssh_folder / "config").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    RemoteConnection remote(info());
    remote.set_host_key_question([](const PeerIdentity&) { return true; });
    OutputCapture capture;
    // Connecting runs on its own thread so that a block in open() can be seen and undone from
    // here. HOME is already changed by then, and stays so until the thread has ended.
    auto connecting = std::async(std::launch::async, [&] { return remote.connect(); });
    // Noted before the loop below frees a blocked reader; afterwards the two outcomes would look
    // alike.
    const bool returned = connecting.wait_for(generous_deadline) == std::future_status::ready;
    // Let every reader blocked in open() go, so the test fails instead of hanging.
    while (connecting.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody reads it and
        // succeeds if a reader waits. Opening releases that reader, and closing gives it end of
        // file. The loop repeats this in case the file is opened more than once.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    const bool connected = connecting.get();
    const std::string out = capture.take().out;
    // Checked only after get(): returning earlier would run the destructor of the std::async
    // future, which waits for the thread, and the test would hang after all.
    ASSERT_TRUE(returned) << "Connect blocked on a FIFO as ~/.ssh/config";
    EXPECT_TRUE(connected) << out;
    EXPECT_EQ(out, "Ignoring the SSH configuration " + fifo + ": not a regular file\n");
    remote.disconnect();
}

// ---- Listing --------------------------------------------------------------------------

TEST_F(SftpTest, ListsEntriesWithTheirAttributes)
{
    trust_server();
    auto remote = connection(info());
    ASSERT_TRUE(remote->connect());
    const std::string pub = root() + "/pub";
    OutputCapture capture;
    const auto entries = remote->list_directory(pub);
    EXPECT_EQ(capture.take().out, "");

    const FileInfo* folder = find_entry(entries, "sub dir");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->permissions, "755");
    EXPECT_EQ(folder->path, pub + "/sub dir");
    EXPECT_GT(folder->size, 0u); // a folder keeps the size the server reports

    const FileInfo* hello = find_entry(entries, "hello.txt");
    ASSERT_NE(hello, nullptr);
    EXPECT_FALSE(hello->is_dir);
    EXPECT_EQ(hello->permissions, "644");
    EXPECT_EQ(hello->size, 6u);
    ASSERT_TRUE(hello->modified.has_value());
    // The expected value goes through the same conversion to local time, so the check holds in any
    // time zone.
    EXPECT_EQ(hello->modified, qvl::local_date_time(1614834367)); // 2021-03-04 05:06:07 UTC

    const FileInfo* secret = find_entry(entries, "data.bin");
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->permissions, "600");
    EXPECT_EQ(secret->size, 1234u);

    // A link takes its target's type, size and time (a link to a folder is a folder to
    // enter) and says it is a link in its permissions, as FTP listings do.
    const FileInfo* file_link = find_entry(entries, "link to hello");
    ASSERT_NE(file_link, nullptr);
    EXPECT_FALSE(file_link->is_dir);
    EXPECT_EQ(file_link->permissions, "lrwxrwxrwx");
    EXPECT_EQ(file_link->size, 6u);
    EXPECT_EQ(file_link->modified, hello->modified);
    const FileInfo* folder_link = find_entry(entries, "dirlink");
    ASSERT_NE(folder_link, nullptr);
    EXPECT_TRUE(folder_link->is_dir);
    EXPECT_EQ(folder_link->permissions, "lrwxrwxrwx");
    EXPECT_EQ(folder_link->path, pub + "/dirlink");
    // Listing by the link's own path shows that a link marked as a folder can really be entered.
    EXPECT_NE(find_entry(remote->list_directory(folder_link->path), "inner.txt"), nullptr);

    // The folder itself and its parent are not entries.
    EXPECT_EQ(find_entry(entries, "."), nullptr);
    EXPECT_EQ(find_entry(entries, ".."), nullptr);
    EXPECT_NE(find_entry(entries, "two  spaces   here.txt"), nullptr); // names as sent
    // The hex escape ends at the dot, which is not a hex digit, so the name holds the single byte
    // 0xE9. A dot cannot follow that byte in valid UTF-8.
    EXPECT_NE(find_entry(entries, "caf\xe9.txt"), nullptr);            // not UTF-8, kept exactly

    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.remote);
        EXPECT_EQ(entry.path, pub + "/" + entry.name);
    }
    remote->disconnect();
}

TEST_F(SftpTest, ALinkThatLeadsNowhereStaysAsListed)
{
    // The test makes its files directly on the disk that sshd serves. The process ID keeps test
    // processes that run at the same time out of each other's folders.
    const std::string folder = root() + "/links-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    // With no target to take a type from, the entry keeps what the listing itself said: a link,
    // not a folder. That is not an error, so nothing may be printed.
    std::filesystem::create_symlink("missing target", folder + "/nowhere");
    trust_server();
    auto remote = connection(info());
    ASSERT_TRUE(remote->connect());
    OutputCapture capture;
    const auto entries = remote->list_directory(folder);
    EXPECT_EQ(capture.take().out, "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "nowhere");
    EXPECT_FALSE(entries[0].is_dir);
    EXPECT_EQ(entries[0].permissions, "lrwxrwxrwx");
    remote->disconnect();
    std::filesystem::remove_all(folder);
}

// Each link costs the listing a round trip or two; a folder of links more than the
// bound allows is listed with that many spent: links to folders each take two (what
// they lead to, and where they point), so exactly half the bound of them are resolved,
// each with its target, and the rest stay plain links that no walk enters.
TEST_F(SftpTest, AListingSpendsABoundedNumberOfRoundTripsOnLinks)
{
    const std::string folder = root() + "/many-links-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder + "/target");
    // If the bound were 200, resolvable would be 100: the loop makes 120 links, the listing has
    // 121 entries with "target", 100 links come back as folders and 20 stay plain.
    constexpr std::size_t resolvable = qvl::SftpSession::max_link_requests / 2;
    for (std::size_t i = 0; i < resolvable + 20; ++i)
        std::filesystem::create_directory_symlink("target", folder + "/link " + std::to_string(i));
    trust_server();
    auto remote = connection(info());
    ASSERT_TRUE(remote->connect());
    OutputCapture capture;
    const auto entries = remote->list_directory(folder);
    EXPECT_EQ(capture.take().out, "");
    ASSERT_EQ(entries.size(), resolvable + 21);
    std::size_t resolved = 0;
    for (const FileInfo& entry : entries) {
        if (entry.name == "target")
            continue;
        EXPECT_TRUE(entry.is_link) << entry.name;
        EXPECT_EQ(entry.permissions, "lrwxrwxrwx") << entry.name;
        // Type and target go together: a link resolved to a folder names its target, and one
        // beyond the bound has an empty target.
        EXPECT_EQ(entry.link_target, entry.is_dir ? "target" : "") << entry.name;
        resolved += entry.is_dir ? 1 : 0;
    }
    // Only the number is checked, since which links are resolved may depend on the order in which
    // the server lists them.
    EXPECT_EQ(resolved, resolvable);
    remote->disconnect();
    std::filesystem::remove_all(folder);
}

TEST_F(SftpTest, PathsWithSpecialCharactersAndTrailingSlashes)
{
    trust_server();
    auto remote = connection(info());
    ASSERT_TRUE(remote->connect());
    // These characters have a meaning in URLs: "#" or "?" would cut the path short and "%" would
    // start an escape. The path must reach the server, and come back in the entries, unchanged.
    const auto special = remote->list_directory(root() + "/pub/a b#c?d%e");
    ASSERT_NE(find_entry(special, "special.txt"), nullptr);
    EXPECT_EQ(find_entry(special, "special.txt")->path, root() + "/pub/a b#c?d%e/special.txt");

    // A trailing slash must not be doubled when names are joined on: "/pub/" and "hello.txt" give
    // "/pub/hello.txt". The root below is the extreme case, where "/" and "tmp" give "/tmp" and
    // not "//tmp".
    const auto slashed = remote->list_directory(root() + "/pub/");
    ASSERT_NE(find_entry(slashed, "hello.txt"), nullptr);
    EXPECT_EQ(find_entry(slashed, "hello.txt")->path, root() + "/pub/hello.txt");

    const auto top = remote->list_directory("/");
    ASSERT_NE(find_entry(top, "tmp"), nullptr);
    EXPECT_EQ(find_entry(top, "tmp")->path, "/tmp");
    remote->disconnect();
}

TEST_F(SftpTest, MissingFolderFailsTheListingButKeepsTheSession)
{
    trust_server();
    auto remote = connection(info());
    ASSERT_TRUE(remote->connect());
    {
        OutputCapture capture;
        EXPECT_TRUE(remote->list_directory(root() + "/no such folder").empty());
        const auto out = capture.take().out;
        EXPECT_TRUE(is_one_line_starting(out, "Error listing remote directory: ")) << out;
    }
    // An error about one path is not a lost session, so the next listing works without a new
    // connect().
    EXPECT_TRUE(remote->connected());
    EXPECT_NE(find_entry(remote->list_directory(root() + "/pub"), "hello.txt"), nullptr);
    remote->disconnect();
}

// Having no session is a normal state here and gives an empty list without a word, unlike a
// dropped connection, where each listing prints an error until disconnect().
TEST_F(SftpTest, ListingBeforeConnectAndAfterDisconnectIsEmptyAndSilent)
{
    trust_server();
    auto remote = connection(info());
    OutputCapture capture;
    EXPECT_TRUE(remote->list_directory(root()).empty());
    ASSERT_TRUE(remote->connect());
    remote->disconnect();
    EXPECT_TRUE(remote->list_directory(root()).empty());
    EXPECT_EQ(capture.take().out, "");
}

// ---- A stalled or dropped connection, through a relay the test controls ---------------

class SftpRelayTest : public SftpTest {
protected:
    void SetUp() override
    {
        SftpTest::SetUp();
        // A skip in the base SetUp() does not stop this one; without the check, the relay would be
        // started for a server that is not available.
        if (IsSkipped())
            return;
        relay = std::make_unique<HelperProcess>(std::vector<std::string>{
            "/usr/bin/python3", servers_script("stall_proxy.py"), env()["SFTP_PORT"]});
        // The relay's port is another "host" to known_hosts.
        std::ofstream(known_hosts()) << host_pattern(relay->port()) << ' ' << key_text(env()["SFTP_HOST_KEY"]) << '\n';
    }
    // A pointer, because the relay can be started only once SetUp() knows that the test is not
    // skipped.
    std::unique_ptr<HelperProcess> relay;
};

TEST_F(SftpRelayTest, AStalledListingTimesOutWithTheDiagnostic)
{
    qvl::remote_timeouts().idle = std::chrono::seconds(2);
    auto remote = connection(info(relay->port()));
    ASSERT_TRUE(remote->connect());
    // Sent after connect(), so the login itself passes through. Waiting for the relay's "frozen"
    // makes sure that the listing does not slip through before it has stopped forwarding.
    ASSERT_TRUE(relay->signal_and_wait(SIGUSR1, "frozen"));
    OutputCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(remote->list_directory(root() + "/pub").empty());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(is_one_line_starting(capture.take().out, "Error listing remote directory: "));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    // A time-out does not clear connected(); disconnect() does that, and it must stay quiet
    // although the other end no longer answers.
    EXPECT_TRUE(remote->connected());
    OutputCapture quiet;
    remote->disconnect();
    EXPECT_EQ(quiet.take().out, "");
}

// A frozen connection with a long idle time-out: abort() from another thread ends the
// call at once by shutting the socket down. The abort stays in force, so whether it
// lands inside the call or just before it, the call ends as "cancelled", without a
// diagnostic, and the session is reported lost.
TEST_F(SftpRelayTest, AbortEndsAStalledCallAtOnce)
{
    // Far longer than the waits below, so an early end of the listing can come only from abort()
    // and not from the idle time-out.
    qvl::remote_timeouts().idle = std::chrono::seconds(120);
    auto remote = connection(info(relay->port()));
    ASSERT_TRUE(remote->connect());
    ASSERT_TRUE(relay->signal_and_wait(SIGUSR1, "frozen"));
    OutputCapture capture;
    // The future is declared after remote and so destroyed first. If an assertion returns early,
    // its destructor waits for the thread while remote still exists.
    auto listing = std::async(std::launch::async, [&] { return remote->list_directory(root() + "/pub"); });
    remote->abort();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // get() also ends the other thread's use of remote, so last_error() can be read here without a
    // race.
    EXPECT_TRUE(listing.get().empty());
    EXPECT_TRUE(remote->connection_lost()) << remote->last_error();
    EXPECT_EQ(remote->last_error(), "cancelled");
    EXPECT_EQ(capture.take().out, "");
    remote->disconnect();
}

TEST_F(SftpRelayTest, ADroppedConnectionFailsListingsUntilDisconnect)
{
    auto remote = connection(info(relay->port()));
    ASSERT_TRUE(remote->connect());
    ASSERT_NE(find_entry(remote->list_directory(root() + "/pub"), "hello.txt"), nullptr);
    ASSERT_TRUE(relay->signal_and_wait(SIGUSR2, "dropped"));
    // The first listing runs into the drop, the second meets a session that has already failed.
    // Both must print one error, and neither may change connected().
    for (int attempt = 0; attempt < 2; ++attempt) {
        OutputCapture capture;
        EXPECT_TRUE(remote->list_directory(root() + "/pub").empty());
        EXPECT_TRUE(is_one_line_starting(capture.take().out, "Error listing remote directory: "));
        EXPECT_TRUE(remote->connected());
    }
    OutputCapture quiet;
    remote->disconnect();
    EXPECT_EQ(quiet.take().out, "");
    EXPECT_FALSE(remote->connected());
}

} // namespace
