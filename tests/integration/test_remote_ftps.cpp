// FTP over explicit TLS against a real pyftpdlib server that requires TLS on the
// control and data connections, with a self-signed certificate made at set-up: the
// certificate question (refused, accepted, remembered), a changed certificate, and
// listing and transfers over TLS. And against the scripted server: "FTPS" without TLS,
// which must fail before the password leaves; expired, wrong-name and changed
// certificates; a refused PROT P; data connections in the clear or with another
// certificate.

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
        remote->set_host_key_question([this, accept](const PeerIdentity& peer) {
            EXPECT_EQ(peer.kind, PeerIdentity::Kind::certificate);
            questions.push_back(peer.host + " " + peer.fingerprint);
            peers.push_back(peer);
            return accept;
        });
        return remote;
    }

    TempDir temp;
    std::vector<std::string> questions;
    std::vector<PeerIdentity> peers;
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

std::string zero_fingerprint()
{
    std::string zeros = "SHA256:00";
    for (int i = 1; i < 32; ++i)
        zeros += ":00";
    return zeros;
}

// The certificate is described to the user: who it is for, who issued it, its dates.
TEST_F(FtpsTest, TheQuestionDescribesTheCertificate)
{
    auto remote = connection(false);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    capture.take();
    ASSERT_EQ(peers.size(), 1u);
    const PeerIdentity& peer = peers.front();
    EXPECT_EQ(peer.subject, "CN=127.0.0.1");
    EXPECT_EQ(peer.issuer, "CN=127.0.0.1");
    EXPECT_TRUE(peer.not_before.ends_with(" UTC")) << peer.not_before;
    EXPECT_TRUE(peer.not_after.ends_with(" UTC")) << peer.not_after;
    EXPECT_LT(peer.not_before, peer.not_after);
    EXPECT_EQ(peer.problems, std::vector<std::string>{"not vouched for by the system's authorities"});
    EXPECT_FALSE(peer.changed());
}

TEST_F(FtpsTest, AChangedCertificateIsRefusedWhenTheUserDoesNotTrustIt)
{
    std::filesystem::create_directories(temp / "qvl");
    std::ofstream(store()) << endpoint() << ' ' << zero_fingerprint() << '\n';
    auto remote = connection(false);
    OutputCapture capture;
    EXPECT_FALSE(remote->connect());
    const auto out = capture.take().out;
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: "));
    EXPECT_NE(out.find("has changed"), std::string::npos) << out;
    EXPECT_NE(out.find(fingerprint()), std::string::npos) << out;
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers.front().fingerprint, fingerprint());
    EXPECT_EQ(peers.front().pinned_fingerprint, zero_fingerprint());
    // The record stays as it was: the user decides, not the server.
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + zero_fingerprint()});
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

// The scripted server in one of its TLS modes, with its own command log and store.
class ScriptedFtpsTest : public RemoteTest {
protected:
    void start(const std::string& mode)
    {
        server = std::make_unique<HelperProcess>(
            std::vector<std::string>{"/usr/bin/python3", servers_script("fake_ftp_server.py"), mode, log()});
    }
    std::string log() const { return (temp / "commands.log").string(); }
    std::string store() const { return (temp / "known_certificates").string(); }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // A connection whose certificate question gives the next of `answers` (no when
    // none are left) and keeps what it was asked.
    std::unique_ptr<RemoteConnection> connection(std::vector<bool> answers)
    {
        ConnectionInfo info;
        info.type = "ftps";
        info.host = "127.0.0.1";
        info.port = server->port();
        info.username = "tester";
        info.password = "fake-password";
        auto remote = std::make_unique<RemoteConnection>(info);
        remote->set_known_certificates_file(store());
        remote->set_host_key_question([this, answers](const PeerIdentity& peer) {
            peers.push_back(peer);
            return peers.size() <= answers.size() && answers[peers.size() - 1];
        });
        return remote;
    }

    bool login_sent() const
    {
        for (const auto& command : file_lines(log()))
            if (command.rfind("USER", 0) == 0 || command.rfind("PASS", 0) == 0)
                return true;
        return false;
    }

    TempDir temp;
    std::unique_ptr<HelperProcess> server;
    std::vector<PeerIdentity> peers;
};

// What is wrong with a certificate is put in the question, and a no sends no login.
TEST_F(ScriptedFtpsTest, TheQuestionNamesWhatIsWrongWithTheCertificate)
{
    struct Case {
        const char* mode;
        std::vector<std::string> problem_starts;
    };
    const std::vector<Case> cases = {
        {"tls", {"not vouched for by the system's authorities"}},
        {"tls-expired", {"expired on ", "not vouched for by the system's authorities"}},
        {"tls-wrongname", {"issued for other.example", "not vouched for by the system's authorities"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(log());
        peers.clear();
        start(c.mode);
        auto remote = connection({false});
        OutputCapture capture;
        EXPECT_FALSE(remote->connect());
        const auto out = capture.take().out;
        EXPECT_NE(out.find("was not accepted: " + c.problem_starts.front()), std::string::npos) << out;
        ASSERT_EQ(peers.size(), 1u);
        const PeerIdentity& peer = peers.front();
        ASSERT_EQ(peer.problems.size(), c.problem_starts.size());
        for (std::size_t i = 0; i < c.problem_starts.size(); ++i)
            EXPECT_TRUE(peer.problems[i].starts_with(c.problem_starts[i])) << peer.problems[i];
        if (std::string(c.mode) == "tls-expired") {
            EXPECT_EQ(peer.problems.front(), "expired on " + peer.not_after);
        }
        EXPECT_NE(peer.subject.find("O=Quorvel tests"), std::string::npos) << peer.subject;
        EXPECT_FALSE(login_sent());
        EXPECT_FALSE(std::filesystem::exists(store()));
    }
}

// An accepted certificate that has expired is asked about again on every new session,
// never let through by its recorded fingerprint alone.
TEST_F(ScriptedFtpsTest, AnExpiredCertificateIsAskedAboutAgainThoughRecorded)
{
    start("tls-expired");
    {
        auto remote = connection({true});
        ASSERT_TRUE(remote->connect()) << remote->last_error();
        remote->disconnect();
    }
    ASSERT_EQ(peers.size(), 1u);
    const auto recorded = file_lines(store());
    EXPECT_EQ(recorded, std::vector<std::string>{endpoint() + " " + peers.front().fingerprint});

    peers.clear();
    auto declined = connection({false});
    {
        OutputCapture capture;
        EXPECT_FALSE(declined->connect());
    }
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers.front().problems.front().starts_with("expired on ")) << peers.front().problems.front();
    EXPECT_FALSE(peers.front().changed());

    peers.clear();
    auto accepted = connection({true});
    ASSERT_TRUE(accepted->connect()) << accepted->last_error();
    EXPECT_EQ(peers.size(), 1u);
    EXPECT_NE(find_entry(accepted->list_directory("/"), "zeta.txt"), nullptr) << accepted->last_error();
    accepted->disconnect();
    EXPECT_EQ(file_lines(store()), recorded);
}

// A certificate other than the recorded one is put to the user before any login:
// declined, nothing is sent and the record stays; trusted, it replaces the record.
TEST_F(ScriptedFtpsTest, AChangedCertificateIsRefusedBeforeTheLoginUnlessTheUserTrustsIt)
{
    start("tls");
    std::ofstream(store()) << endpoint() << ' ' << zero_fingerprint() << '\n';
    {
        auto remote = connection({false});
        OutputCapture capture;
        EXPECT_FALSE(remote->connect());
        EXPECT_NE(capture.take().out.find("has changed"), std::string::npos);
    }
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers.front().pinned_fingerprint, zero_fingerprint());
    EXPECT_NE(peers.front().fingerprint, zero_fingerprint());
    EXPECT_FALSE(login_sent());
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + zero_fingerprint()});

    peers.clear();
    auto remote = connection({true});
    ASSERT_TRUE(remote->connect()) << remote->last_error();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + peers.front().fingerprint});
    EXPECT_NE(find_entry(remote->list_directory("/"), "zeta.txt"), nullptr) << remote->last_error();
    remote->disconnect();
}

// The certificate check on its own goes as far as the handshake and no further: a
// changed certificate is put to the user, declined it fails as the login would, trusted
// it is recorded; then the recorded one passes without a question. No USER or PASS ever
// leaves, and no password is needed.
TEST_F(ScriptedFtpsTest, TheCertificateCheckAloneEndsBeforeTheLogin)
{
    start("tls");
    std::ofstream(store()) << endpoint() << ' ' << zero_fingerprint() << '\n';
    auto checked = [this](bool answer) {
        auto remote = connection({answer});
        OutputCapture capture;
        const auto result = remote->check_certificate();
        EXPECT_FALSE(remote->connected());
        return result ? std::string() : result.error().description;
    };
    {
        ConnectionInfo without_password;
        without_password.type = "ftps";
        without_password.host = "127.0.0.1";
        without_password.port = server->port();
        without_password.username = "tester";
        RemoteConnection remote(without_password);
        remote.set_known_certificates_file(store());
        remote.set_host_key_question([this](const PeerIdentity& peer) {
            peers.push_back(peer);
            return false;
        });
        OutputCapture capture;
        const auto result = remote.check_certificate();
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().description.find("has changed"), std::string::npos) << result.error().description;
    }
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers.front().kind, PeerIdentity::Kind::certificate);
    EXPECT_EQ(peers.front().pinned_fingerprint, zero_fingerprint());
    EXPECT_TRUE(peers.front().fingerprint.starts_with("SHA256:")) << peers.front().fingerprint;
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + zero_fingerprint()});

    peers.clear();
    EXPECT_EQ(checked(true), "");
    ASSERT_EQ(peers.size(), 1u);
    const std::string offered = peers.front().fingerprint;
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + offered});

    peers.clear();
    EXPECT_EQ(checked(false), "");
    EXPECT_TRUE(peers.empty()) << "the recorded certificate passes without a question";

    const auto commands = file_lines(log());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH TLS"), 3);
    EXPECT_FALSE(login_sent());
}

// After the login over TLS, a refused PROT P ends the session: it says so, not that
// AUTH TLS was refused.
TEST_F(ScriptedFtpsTest, ARefusedProtPIsReportedAsSuch)
{
    start("tls-noprot");
    auto remote = connection({true});
    std::string out;
    {
        OutputCapture capture;
        EXPECT_FALSE(remote->connect());
        out = capture.take().out;
    }
    EXPECT_TRUE(is_one_line_starting(out, "Connection error: "));
    EXPECT_NE(out.find("refused to protect the data connections (PROT P) after the login"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("AUTH TLS was refused"), std::string::npos) << out;
    const auto commands = file_lines(log());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PROT P"), commands.end());
}

// A data connection that is not protected with the server's certificate is said to be
// so, and nothing of it is taken as a listing.
TEST_F(ScriptedFtpsTest, AnUnprotectedDataConnectionIsReportedAsSuch)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tls-cleardata", "the data connection was not protected"},
        {"tls-otherdata", "the data connection did not present the server's certificate"},
    };
    for (const auto& [mode, message] : cases) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(store());
        peers.clear();
        start(mode);
        auto remote = connection({true});
        ASSERT_TRUE(remote->connect()) << remote->last_error();
        std::vector<FileInfo> listed;
        {
            OutputCapture capture;
            listed = remote->list_directory("/");
        }
        EXPECT_TRUE(listed.empty());
        EXPECT_TRUE(remote->last_error().find(message) != std::string::npos) << remote->last_error();
        EXPECT_EQ(peers.size(), 1u);
        remote->disconnect();
    }
}

} // namespace
