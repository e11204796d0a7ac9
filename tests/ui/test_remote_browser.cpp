// A panel's connection on its worker thread, against the FTP server of the test
// fixture: what Cancel ends, and what it must leave alone; and against its FTPS
// server, the certificate boxes the browser puts up on the GUI thread.
#include "qt_wait.h"
#include "remote_test_support.h"
#include "scripted_prompts.h"
#include "temp_dir.h"
#include "ui/remote/connection_check.h"
#include "ui/remote/remote_browser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

using qvl::ui::RemoteBrowser;

namespace {

class RemoteBrowserTest : public testing::Test {
protected:
    void SetUp() override
    {
        REMOTE_SUPPORT = true;
        bool opened = false;
        std::string error;
        browser.open([&](const RemoteBrowser::ConnectResult& result) {
            opened = true;
            error = result.error;
        });
        ASSERT_TRUE(wait_for([&] { return opened; }));
        ASSERT_EQ(error, "");
    }
    void TearDown() override { REMOTE_SUPPORT = false; }

    // Holds the worker inside a request until release(), as a busy machine may hold it
    // just before the request's first network call; `then` runs when it is let go.
    void hold_worker(std::function<void(RemoteConnection&)> then = {})
    {
        auto released = release_.get_future().share();
        browser.call([this, released, then = std::move(then)](RemoteConnection& connection) {
            holding_ = true;
            released.wait();
            if (then)
                then(connection);
            return std::function<void()>{};
        });
        ASSERT_TRUE(wait_for([&] { return holding_.load(); }));
    }
    void release() { release_.set_value(); }

    // Lists the server's root through the browser and waits for the answer.
    std::string list_root()
    {
        bool done = false;
        std::string outcome;
        browser.call([&](RemoteConnection& connection) -> std::function<void()> {
            const auto listing = connection.list("/");
            std::string result = listing ? "ok" : listing.error().description;
            return [&done, &outcome, result] {
                outcome = result;
                done = true;
            };
        });
        EXPECT_TRUE(wait_for([&] { return done; }));
        return outcome;
    }

    RemoteBrowser browser{fixture_server("ftp"), {}};

private:
    std::promise<void> release_;
    std::atomic<bool> holding_{false};
};

TEST_F(RemoteBrowserTest, ARequestCancelledBeforeItBeganNeverRuns)
{
    hold_worker();
    std::atomic<bool> ran{false};
    browser.call([&](RemoteConnection&) {
        ran = true;
        return std::function<void()>{};
    });
    browser.cancel();
    release();
    EXPECT_EQ(list_root(), "ok");
    EXPECT_FALSE(ran);
    EXPECT_FALSE(browser.busy());
}

// The cancel lands while the request is not inside a network call: its next call is
// the one that ends, and the request after it runs as if nothing had happened.
TEST_F(RemoteBrowserTest, ACancelEndsTheRequestItWasMeantForAndNoOther)
{
    std::mutex mutex;
    std::string held_outcome;
    hold_worker([&](RemoteConnection& connection) {
        const auto listing = connection.list("/");
        const std::lock_guard lock(mutex);
        held_outcome = listing ? "ok" : listing.error().description;
    });
    browser.cancel();
    release();
    EXPECT_EQ(list_root(), "ok");
    const std::lock_guard lock(mutex);
    EXPECT_EQ(held_outcome, "cancelled");
}

// The cancel lands after the request's last network call: it cuts the connection the
// browser keeps between requests, and the next request must not find it dead.
TEST_F(RemoteBrowserTest, ACancelAfterTheLastCallLeavesTheNextRequestWhole)
{
    hold_worker();
    browser.cancel();
    release();
    OutputCapture capture;
    EXPECT_EQ(list_root(), "ok");
    EXPECT_EQ(capture.take().out, "");
}

// A browser on the fixture's FTPS server whose certificate questions go to scripted
// boxes, with a certificate store of the test's own.
class CertificateBoxTest : public testing::Test {
protected:
    void SetUp() override { REMOTE_SUPPORT = true; }
    void TearDown() override { REMOTE_SUPPORT = false; }

    // Opens a new browser and returns its error, empty on success.
    std::string open()
    {
        const auto& env = ServerEnv::get();
        ConnectionInfo info;
        info.type = "ftps";
        info.host = "127.0.0.1";
        info.port = env.port("FTPS_PORT");
        info.username = env["FTP_USER"];
        info.password = env["FTP_PASSWORD"];
        browser = std::make_unique<RemoteBrowser>(
            info, [this](const PeerIdentity& peer) { return qvl::ui::ask_host_key(prompts, nullptr, peer); });
        // Queued before the opening, so the worker runs it first.
        browser->call([this](RemoteConnection& connection) {
            connection.set_known_certificates_file(store());
            return std::function<void()>{};
        });
        bool opened = false;
        std::string error;
        browser->open([&](const RemoteBrowser::ConnectResult& result) {
            opened = true;
            error = result.ok ? std::string() : result.error;
        });
        EXPECT_TRUE(wait_for([&] { return opened; }));
        return error;
    }
    std::string store() const { return (temp.path() / "known_certificates").string(); }
    std::string endpoint() const { return "127.0.0.1:" + ServerEnv::get()["FTPS_PORT"]; }
    static std::string fingerprint() { return ServerEnv::get()["FTPS_FINGERPRINT"]; }

    TempDir temp;
    ScriptedPrompts prompts;
    std::unique_ptr<RemoteBrowser> browser;
};

TEST_F(CertificateBoxTest, AnUnknownCertificateIsShownAsACertificate)
{
    prompts.answers = {false};
    OutputCapture capture;
    EXPECT_NE(open(), "");
    capture.take();
    ASSERT_EQ(prompts.shown.size(), 1u);
    const auto& box = prompts.shown.front();
    EXPECT_EQ(box.kind, "question");
    EXPECT_EQ(box.title, QStringLiteral("Untrusted Certificate"));
    for (const QString& part : {QStringLiteral("The TLS certificate of 127.0.0.1 cannot be trusted on its own"),
                                QStringLiteral("\n- not vouched for by the system's authorities\n"),
                                QStringLiteral("\nSubject: CN=127.0.0.1\n"), QStringLiteral("\nIssuer: CN=127.0.0.1\n"),
                                QStringLiteral("\nValid from: "), QStringLiteral("\nValid until: "),
                                QStringLiteral("\nSHA-256 fingerprint: %1\n").arg(QString::fromStdString(fingerprint()))})
        EXPECT_TRUE(box.text.contains(part)) << box.text.toStdString() << "\nlacks: " << part.toStdString();
    EXPECT_FALSE(box.text.contains(QStringLiteral("host key"), Qt::CaseInsensitive)) << box.text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(store()));
}

// A changed certificate is refused first; the user may look at it, and only "Trust
// the new certificate" replaces the one recorded.
TEST_F(CertificateBoxTest, AChangedCertificateIsRefusedAndTrustedOnlyOnRequest)
{
    std::string zeros = "SHA256:00";
    for (int i = 1; i < 32; ++i)
        zeros += ":00";
    std::ofstream(store()) << endpoint() << ' ' << zeros << '\n';
    const auto new_fingerprint = QString::fromStdString(fingerprint());

    prompts.choices = {0, std::nullopt}; // Show certificate, then close the box
    {
        OutputCapture capture;
        EXPECT_NE(open(), "");
    }
    ASSERT_EQ(prompts.shown.size(), 3u);
    EXPECT_EQ(prompts.shown[0].kind, "choice");
    EXPECT_EQ(prompts.shown[0].title, QStringLiteral("Certificate Changed"));
    EXPECT_TRUE(prompts.shown[0].text.contains(
        QStringLiteral("Accepted earlier:\t%1\nOffered now:\t%2").arg(QString::fromStdString(zeros), new_fingerprint)))
        << prompts.shown[0].text.toStdString();
    EXPECT_EQ(prompts.choice_buttons[0],
              (QStringList{QStringLiteral("Show certificate"), QStringLiteral("Trust the new certificate"),
                           QStringLiteral("Close")}));
    EXPECT_EQ(prompts.shown[1].kind, "info");
    EXPECT_EQ(prompts.shown[1].title, QStringLiteral("Certificate of 127.0.0.1"));
    EXPECT_TRUE(prompts.shown[1].text.startsWith(QStringLiteral("Subject: CN=127.0.0.1\nIssuer: CN=127.0.0.1\n")));
    EXPECT_TRUE(prompts.shown[1].text.contains(QStringLiteral("SHA-256 fingerprint: ") + new_fingerprint));
    EXPECT_EQ(prompts.shown[2].kind, "choice");
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + zeros});

    prompts.shown.clear();
    prompts.choices = {1}; // Trust the new certificate
    EXPECT_EQ(open(), "");
    EXPECT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(file_lines(store()), std::vector<std::string>{endpoint() + " " + fingerprint()});
}

} // namespace
