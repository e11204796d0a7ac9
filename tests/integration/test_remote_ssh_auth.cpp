// SFTP logins as OpenSSH users make them, against the fixture's sshd port that accepts
// public keys only: a private ssh-agent, a key file given with the connection, a key
// behind a passphrase asked through the callback, host aliases of ~/.ssh/config (this
// executable runs with a private HOME), and keys the server refuses.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/connection/remote_connection.h"
#include "remote_test_support.h"
#include "temp_dir.h"
#include "wait.h"

namespace {

// ssh-agent in the foreground on a socket of the test's own, holding one key; ended by
// its PID. Sets SSH_AUTH_SOCK for the test's process while it lives.
class PrivateAgent {
public:
    PrivateAgent(const std::filesystem::path& socket, const std::string& key)
        : socket_(socket.string())
    {
        std::vector<std::string> arguments{"/usr/bin/ssh-agent", "-D", "-a", socket_};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0)
            throw std::runtime_error("cannot start ssh-agent");
        // The agent makes its socket before it serves; ssh-add succeeds once it does.
        if (!poll_until([&] {
                return run_command("SSH_AUTH_SOCK='" + socket_ + "' ssh-add '" + key + "' 2>&1 && echo added")
                           .find("added")
                    != std::string::npos;
            }))
            throw std::runtime_error("ssh-agent did not take the key");
        ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
    }
    ~PrivateAgent()
    {
        ::unsetenv("SSH_AUTH_SOCK");
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    PrivateAgent(const PrivateAgent&) = delete;
    PrivateAgent& operator=(const PrivateAgent&) = delete;

private:
    std::string socket_;
    pid_t pid_ = -1;
};

class SshKeyLogin : public RemoteTest {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        if (ServerEnv::get().has("SFTP_SKIP"))
            GTEST_SKIP() << ServerEnv::get()["SFTP_SKIP"];
        // Only the agent a test starts itself may answer.
        ::unsetenv("SSH_AUTH_SOCK");
        write_user_ssh_config();
        std::ofstream trusted(known_hosts());
        for (const long long port : {keys_port(), env().port("SFTP_PORT")})
            trusted << "[127.0.0.1]:" << port << ' ' << key_text(env()["SFTP_HOST_KEY"]) << '\n';
    }

    const ServerEnv& env() const { return ServerEnv::get(); }
    long long keys_port() const { return env().port("SFTP_KEYS_PORT"); }
    std::string known_hosts() const { return (temp / "known_hosts").string(); }

    // Every test of this executable writes the same file (tests run in parallel, in
    // separate processes, with one HOME): written aside and renamed over, it is whole
    // whenever it is read.
    void write_user_ssh_config() const
    {
        const std::filesystem::path ssh_dir = std::filesystem::path(std::getenv("HOME")) / ".ssh";
        std::filesystem::create_directories(ssh_dir);
        const auto host = [&](const std::string& alias, const std::string& key, bool identities_only) {
            return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(keys_port()) + "\n  User "
                + env()["SFTP_USER"] + "\n  IdentityFile " + key + "\n"
                + (identities_only ? "  IdentitiesOnly yes\n" : "");
        };
        const std::string text = "# Written by the key-login tests.\n" + host("qvl-alias", env()["SFTP_FILE_KEY"], false)
            + host("qvl-passphrase", env()["SFTP_PASSPHRASE_KEY"], true)
            + host("qvl-refused", env()["SFTP_REFUSED_KEY"], true);
        const std::filesystem::path aside = ssh_dir / ("config." + std::to_string(::getpid()));
        std::ofstream(aside) << text;
        std::filesystem::rename(aside, ssh_dir / "config");
    }

    // Keys only: no password, on the keys-only port.
    ConnectionInfo record(const std::string& host = "127.0.0.1") const
    {
        ConnectionInfo info;
        info.type = "sftp";
        info.host = host;
        if (host == "127.0.0.1") {
            info.port = keys_port();
            info.username = env()["SFTP_USER"];
        } else {
            info.port = 22;        // what the dialog proposes: the alias's port applies
            info.username = "";    // the alias's user applies
        }
        info.password = "";
        return info;
    }

    std::unique_ptr<RemoteConnection> connection(const ConnectionInfo& info) const
    {
        auto remote = std::make_unique<RemoteConnection>(info);
        remote->set_known_hosts_file(known_hosts());
        remote->set_passphrase_question([](const std::string&) { return std::nullopt; });
        return remote;
    }

    // Logged in and able to read the fixture folder.
    static ::testing::AssertionResult lists_pub(RemoteConnection& remote)
    {
        OutputCapture capture;
        if (!remote.connect())
            return ::testing::AssertionFailure() << "connect failed: " << remote.last_error();
        const auto home = remote.home_directory();
        const auto entries = remote.list_directory(home.value_or("/") + "/pub");
        remote.disconnect();
        if (!find_entry(entries, "hello.txt"))
            return ::testing::AssertionFailure() << "no hello.txt listed: " << remote.last_error();
        return ::testing::AssertionSuccess();
    }

    TempDir temp;
};

TEST_F(SshKeyLogin, ThroughAPrivateAgent)
{
    const auto refused_without_agent = connection(record());
    OutputCapture capture;
    EXPECT_FALSE(refused_without_agent->connect());
    capture.take();

    PrivateAgent agent(temp / "agent.sock", env()["SFTP_AGENT_KEY"]);
    const auto remote = connection(record());
    EXPECT_TRUE(lists_pub(*remote));
}

TEST_F(SshKeyLogin, IdentitiesOnlyKeepsTheAgentOut)
{
    PrivateAgent agent(temp / "agent.sock", env()["SFTP_AGENT_KEY"]);
    // The agent holds a key the server takes, but the alias allows its own file only.
    const auto remote = connection(record("qvl-refused"));
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    EXPECT_NE(remote->last_error().find("refused every key"), std::string::npos) << remote->last_error();
}

TEST_F(SshKeyLogin, ThroughTheConnectionsKeyFile)
{
    ConnectionInfo info = record();
    info.key_file = env()["SFTP_FILE_KEY"];
    const auto remote = connection(info);
    EXPECT_TRUE(lists_pub(*remote));
}

TEST_F(SshKeyLogin, AliasGivesHostNamePortUserAndIdentityFile)
{
    const auto remote = connection(record("qvl-alias"));
    EXPECT_TRUE(lists_pub(*remote));
}

TEST_F(SshKeyLogin, PassphraseIsAskedThroughTheCallback)
{
    const auto remote = connection(record("qvl-passphrase"));
    std::vector<std::string> asked_for;
    remote->set_passphrase_question([&](const std::string& key_file) -> std::optional<std::string> {
        asked_for.push_back(key_file);
        return env()["SFTP_KEY_PASSPHRASE"];
    });
    EXPECT_TRUE(lists_pub(*remote));
    ASSERT_FALSE(asked_for.empty());
    EXPECT_EQ(asked_for.front(), env()["SFTP_PASSPHRASE_KEY"]);
}

// A key that could not be opened was never offered: the message says what kept it back.
TEST_F(SshKeyLogin, DeclinedOrWrongPassphraseFailsClearly)
{
    const std::string key = env()["SFTP_PASSPHRASE_KEY"];
    const struct {
        std::optional<std::string> answer;
        std::string reason;
    } cases[] = {
        {std::nullopt, "the key " + key + " needs a passphrase, and none was given"},
        {"wrong", "the key " + key + " could not be opened: the passphrase given for it is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.value_or("declined"));
        const auto remote = connection(record("qvl-passphrase"));
        remote->set_passphrase_question([&](const std::string&) { return c.answer; });
        OutputCapture capture;
        EXPECT_FALSE(remote->connect());
        EXPECT_EQ(capture.take().out,
                  "Connection error: authentication failed: " + c.reason + "; no password was given\n");
    }
}

TEST_F(SshKeyLogin, AKeyTheServerRefusesFailsWithAClearMessage)
{
    ConnectionInfo info = record();
    info.key_file = env()["SFTP_REFUSED_KEY"];
    const auto remote = connection(info);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    EXPECT_FALSE(remote->connected());
    EXPECT_EQ(capture.take().out,
              "Connection error: authentication failed: the server refused every key offered (from the ssh-agent "
              "and the identity files), and no password was given\n");
}

TEST_F(SshKeyLogin, EmptyPasswordMeansKeysOnlyOnAPasswordServer)
{
    // The password port accepts passwords too; with none given, nothing is sent.
    ConnectionInfo info = record();
    info.port = env().port("SFTP_PORT");
    const auto remote = connection(info);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    EXPECT_NE(remote->last_error().find("no password was given"), std::string::npos) << remote->last_error();
}

} // namespace
