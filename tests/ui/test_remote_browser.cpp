// A panel's connection on its worker thread, against the FTP server of the test
// fixture: what Cancel ends, and what it must leave alone.
#include "qt_wait.h"
#include "remote_test_support.h"
#include "ui/remote/remote_browser.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
