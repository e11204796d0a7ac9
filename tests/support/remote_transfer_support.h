#pragma once
// The transfer tests' common ground: one fresh folder per test on the FTP or the SFTP
// server, seen both through the protocol (remote_dir) and on disk (served_dir, since
// the servers run on this machine), a known-hosts file that trusts the SFTP server,
// and every line the test prints captured and checked for the passwords.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/platform/random_name.h"
#include "core/connection/remote_connection.h"
#include "remote_test_support.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Every byte value, and line ends of all three kinds, which a text-mode transfer would change.
inline std::string binary_content()
{
    std::string content;
    for (int round = 0; round < 4; ++round)
        for (int value = 0; value < 256; ++value)
            content += static_cast<char>(value);
    content += "line\r\nline\nline\r\r\n\n\r";
    return content;
}

// Bytes that do not repeat in any short period, so a misplaced chunk shows.
inline std::string patterned_content(std::size_t size)
{
    std::string content(size, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : content) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return content;
}

struct Protocol {
    std::string type;
};

inline void PrintTo(const Protocol& protocol, std::ostream* out)
{
    *out << protocol.type;
}

inline std::string protocol_name(const testing::TestParamInfo<Protocol>& info)
{
    return info.param.type == "ftp" ? "Ftp" : "Sftp";
}

class TransferFixture : public RemoteTest, public testing::WithParamInterface<Protocol> {
protected:
    void SetUp() override
    {
        RemoteTest::SetUp();
        if (sftp() && env().has("SFTP_SKIP"))
            GTEST_SKIP() << env()["SFTP_SKIP"];
        const std::string folder = "transfer-" + qvl::random_name_suffix();
        if (sftp()) {
            remote_dir = env()["SFTP_ROOT"] + "/" + folder;
            served_dir = remote_dir;
            fs::create_directories(served_dir);
            // The SFTP account is not root: give it the folder, as a home folder would be.
            const passwd* account = ::getpwnam(env()["SFTP_USER"].c_str());
            ASSERT_NE(account, nullptr);
            ASSERT_EQ(::chown(served_dir.c_str(), account->pw_uid, account->pw_gid), 0);
            sftp_uid = account->pw_uid;
            sftp_gid = account->pw_gid;
            std::ofstream(known_hosts()) << "[127.0.0.1]:" << env()["SFTP_PORT"] << ' '
                                         << key_text(env()["SFTP_HOST_KEY"]) << '\n';
        } else {
            remote_dir = env()["FTP_SCRATCH"] + "/" + folder;
            served_dir = env()["FTP_ROOT"] + remote_dir;
            fs::create_directories(served_dir);
        }
        capture.emplace();
    }

    void TearDown() override
    {
        if (capture) {
            const auto output = capture->take();
            capture.reset();
            expect_no_password(output.out + output.err);
            show_if_failed(output.out);
        }
        if (!served_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(served_dir, ignored);
        }
        RemoteTest::TearDown();
    }

    static const ServerEnv& env() { return ServerEnv::get(); }
    bool sftp() const { return GetParam().type == "sftp"; }
    std::string known_hosts() const { return (local / "known_hosts").string(); }

    ConnectionInfo info(std::optional<long long> port = std::nullopt) const
    {
        ConnectionInfo record = fixture_server(GetParam().type);
        if (port)
            record.port = *port;
        return record;
    }
    std::string password() const { return env()[sftp() ? "SFTP_PASSWORD" : "FTP_PASSWORD"]; }
    long long server_port() const { return env().port(sftp() ? "SFTP_PORT" : "FTP_PORT"); }

    std::unique_ptr<RemoteConnection> open(std::optional<long long> port = std::nullopt)
    {
        auto remote = std::make_unique<RemoteConnection>(info(port));
        remote->set_known_hosts_file(known_hosts());
        EXPECT_TRUE(remote->connect()) << remote->last_error();
        return remote;
    }

    // A relay in front of the server that the test can cut; known to known_hosts too.
    std::unique_ptr<HelperProcess> start_relay()
    {
        auto relay = std::make_unique<HelperProcess>(std::vector<std::string>{
            "/usr/bin/python3", servers_script("stall_proxy.py"), std::to_string(server_port())});
        if (sftp()) {
            std::ofstream(known_hosts(), std::ios::app)
                << "[127.0.0.1]:" << relay->port() << ' ' << key_text(env()["SFTP_HOST_KEY"]) << '\n';
        }
        return relay;
    }

    std::string remote(const std::string& relative) const { return remote_dir + "/" + relative; }
    fs::path served(const std::string& relative) const { return fs::path(served_dir) / relative; }

    // A file on the server, made on disk and owned by the SFTP account where it matters.
    void serve(const std::string& relative, const std::string& content)
    {
        write_bytes(served(relative), content);
        give_to_account(relative);
    }
    void serve_dir(const std::string& relative)
    {
        fs::create_directories(served(relative));
        give_to_account(relative);
    }
    void give_to_account(const std::string& relative)
    {
        if (!sftp())
            return;
        for (fs::path path = served(relative); path != fs::path(served_dir); path = path.parent_path())
            (void)::chown(path.c_str(), sftp_uid, sftp_gid);
    }

    // What the test printed since the last call (or since SetUp), checked for passwords.
    std::string output()
    {
        const auto taken = capture->take();
        capture.emplace();
        expect_no_password(taken.out + taken.err);
        show_if_failed(taken.out);
        return taken.out;
    }

    // GoogleTest reports failures on the captured stdout: pass them on.
    void show_if_failed(const std::string& text) const
    {
        if (HasFailure() && !text.empty()) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
    }

    void expect_no_password(const std::string& text) const
    {
        for (const char* key : {"FTP_PASSWORD", "SFTP_PASSWORD"}) {
            if (env().has(key)) {
                EXPECT_EQ(text.find(env()[key]), std::string::npos) << "a password was printed";
            }
        }
    }

    TempDir local;
    std::string remote_dir;
    std::string served_dir;
    uid_t sftp_uid = 0;
    gid_t sftp_gid = 0;
    std::optional<OutputCapture> capture;
};
