// FTP over explicit TLS against a real pyftpdlib server that requires TLS on the
// control and data connections, with a self-signed certificate made at set-up: the
// certificate question (refused, accepted, remembered), a changed certificate, and
// listing and transfers over TLS. And "FTPS" against a server without TLS, which
// must fail before the password leaves.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/connection/remote_connection.h"
#include "remote_test_support.h"
#include "temp_dir.h"

namespace {

class FtpsTest : public RemoteTest {
protected:
    ConnectionInfo info() const
    {
        const auto& env = ServerEnv::get();
        ConnectionInfo info;
        info.type = "ftps";
        info.host = "127.0.0.1";
        info.port = env.port("FTPS_PORT");
        info.username = env["FTP_USER"];
        info.password = env["FTP_PASSWORD"];
        return info;
    }
    std::string endpoint() const { return "127.0.0.1:" + ServerEnv::get()["FTPS_PORT"]; }
    std::string fingerprint() const { return ServerEnv::get()["FTPS_FINGERPRINT"]; }
    std::string store() const { return (temp / "qvl" / "known_certificates").string(); }

    // A connection whose certificate question answers `accept` and counts its calls.
    std::unique_ptr<RemoteConnection> connection(bool accept)
    {
        auto remote = std::make_unique<RemoteConnection>(info());
        remote->set_known_certificates_file(store());
        remote->set_host_key_question([this, accept](const std::string& host, const std::string& offered) {
            questions.push_back(host + " " + offered);
            return accept;
        });
        return remote;
    }

    TempDir temp;
    std::vector<std::string> questions;
};

TEST_F(FtpsTest, AnUnknownCertificateRefusedByTheUserFailsAndIsNotRecorded)
{
    auto remote = connection(false);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: "));
    EXPECT_NE(out.find("was not accepted"), std::string::npos) << out;
    EXPECT_EQ(questions, std::vector<std::string>{"127.0.0.1 " + fingerprint()});
    EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(FtpsTest, AnAcceptedCertificateIsRecordedPrivatelyAndNotAskedAgain)
{
    {
        auto remote = connection(true);
        OutputCapture capture;
        ASSERT_TRUE(remote->connect()) << remote->last_error();
        EXPECT_EQ(capture.take().out, "");
        EXPECT_EQ(questions, std::vector<std::string>{"127.0.0.1 " + fingerprint()});
        remote->disconnect();
    }
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + fingerprint()});
    struct stat st {};
    ASSERT_EQ(::stat(store().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    questions.clear();
    auto again = connection(false);
    ASSERT_TRUE(again->connect()) << again->last_error();
    EXPECT_TRUE(questions.empty());
    again->disconnect();
}

TEST_F(FtpsTest, AChangedCertificateIsRefusedWithoutAsking)
{
    std::filesystem::create_directories(temp / "qvl");
    std::string other = "SHA256:00";
    for (int i = 1; i < 32; ++i)
        other += ":00";
    std::ofstream(store()) << endpoint() << ' ' << other << '\n';
    auto remote = connection(true);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: "));
    EXPECT_NE(out.find("has changed"), std::string::npos) << out;
    EXPECT_NE(out.find(fingerprint()), std::string::npos) << out;
    EXPECT_TRUE(questions.empty());
    // The record stays as it was: the user decides, not the server.
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + other});
}

// A line with the server and no fingerprint is no record: it is reported, the user is
// asked as for an unknown certificate, and the line is not read as leave to skip the
// check of the certificate's name.
TEST_F(FtpsTest, ALineWithoutFingerprintIsReportedAndTheUserIsAsked)
{
    std::filesystem::create_directories(temp / "qvl");
    std::ofstream(store()) << endpoint() << " \n";
    auto remote = connection(false);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(out.starts_with("Ignoring line 1 of " + store() + ": ")) << out;
    EXPECT_NE(out.find("\nConnection error: "), std::string::npos) << out;
    EXPECT_NE(out.find("was not accepted"), std::string::npos) << out;
    EXPECT_EQ(questions, std::vector<std::string>{"127.0.0.1 " + fingerprint()});
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " "});
}

// The server refuses any login before AUTH TLS and any data connection without
// PROT P, so these only pass when both are encrypted.
TEST_F(FtpsTest, ListsAndTransfersOverTls)
{
    auto remote = connection(true);
    ASSERT_TRUE(remote->connect()) << remote->last_error();
    const auto entries = remote->list_directory("/pub");
    EXPECT_NE(find_entry(entries, "two  spaces   here.txt"), nullptr) << remote->last_error();

    const std::string copy = (temp / "hello").string();
    ASSERT_TRUE(remote->download("/pub/hello.txt", copy)) << remote->last_error();
    EXPECT_EQ(file_content(copy), "hello\n");

    const std::string source = (temp / "upload.bin").string();
    std::string payload(300000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(source, std::ios::binary) << payload;
    const std::string name = ServerEnv::get()["FTP_SCRATCH"] + "/ftps-" + std::to_string(::getpid()) + ".bin";
    ASSERT_TRUE(remote->upload(source, name)) << remote->last_error();
    const std::string on_server = file_content(ServerEnv::get()["FTP_ROOT"] + name);
    EXPECT_EQ(on_server.size(), payload.size());
    EXPECT_TRUE(on_server == payload) << "the uploaded bytes differ";
    EXPECT_TRUE(remote->remove_file(name));
    remote->disconnect();

    // pyftpdlib logs each login with the state of the control connection.
    bool secured_login = false;
    for (const auto& line : file_lines(ServerEnv::get()["FTPS_LOG"]))
        secured_login = secured_login || line.find("<- AUTH TLS") != std::string::npos;
    EXPECT_TRUE(secured_login);
}

class FtpsPlainServerTest : public RemoteTest {
protected:
    TempDir temp;
};

TEST_F(FtpsPlainServerTest, RequiringTlsOfAServerWithoutItNeverSendsThePassword)
{
    const std::string log = (temp / "commands.log").string();
    HelperProcess server({"/usr/bin/python3", servers_script("fake_ftp_server.py"), "listing", log});
    ConnectionInfo info;
    info.type = "ftps";
    info.host = "127.0.0.1";
    info.port = server.port();
    info.username = "tester";
    info.password = "fake-password";
    RemoteConnection remote(info);
    remote.set_known_certificates_file((temp / "known_certificates").string());
    OutputCapture capture;
    EXPECT_FALSE(remote.connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: "));
    EXPECT_NE(out.find("does not offer TLS"), std::string::npos) << out;

    const auto commands = file_lines(log);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AUTH TLS"), commands.end());
    for (const auto& command : commands) {
        EXPECT_NE(command.rfind("USER", 0), 0u) << command;
        EXPECT_NE(command.rfind("PASS", 0), 0u) << command;
    }
}

} // namespace
