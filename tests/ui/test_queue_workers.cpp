// The window's transfer queue against the fixture's FTP server, with the connections the
// window opens for it: a saved connection's password asked once for all of them, and a
// connection the panel remembered used as it is.
#include "qt_wait.h"
#include "remote_test_support.h"
#include "window_fixture.h"

#include "core/config/connection_store.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/remote/remote_support.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qvl::ui;
using qvl::queue::QueueItem;
using qvl::queue::QueueState;

class QueueWorkersTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        REMOTE_SUPPORT = true; // as the window settles it after its first frame
        served_root = ServerEnv::get()["FTP_ROOT"];
        remote_path = ServerEnv::get()["FTP_SCRATCH"] + "/queue-workers-" + std::to_string(::getpid());
        fs::create_directories(served_root + remote_path);
        for (int i = 0; i < 3; ++i)
            std::ofstream(served_root + remote_path + "/file" + std::to_string(i))
                << "remote file " << i << std::string(static_cast<std::size_t>(i) * 70'000, 'r');
        open_window();
        window->start_transfer_queue();
    }
    void TearDown() override
    {
        window.reset();
        std::error_code ignored;
        fs::remove_all(served_root + remote_path, ignored);
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }

    // Downloads of the three files into `target` over the connection named `connection`.
    std::vector<QueueItem> downloads(const std::string& connection)
    {
        std::vector<QueueItem> items;
        for (int i = 0; i < 3; ++i) {
            QueueItem item;
            item.connection = connection;
            item.direction = qvl::queue::TransferDirection::download;
            item.source = remote_path + "/file" + std::to_string(i);
            item.destination = (target.path() / ("file" + std::to_string(i))).string();
            items.push_back(item);
        }
        return items;
    }
    // The items' states and reasons, for a failure message.
    std::string described()
    {
        std::string text;
        for (const QueueItem& item : window->transfer_queue_host()->queue().items())
            text += std::string(qvl::queue::state_name(item.state)) + " " + item.reason + "; ";
        return text;
    }
    bool all_finished()
    {
        for (const QueueItem& item : window->transfer_queue_host()->queue().items())
            if (item.state != QueueState::done && item.state != QueueState::verified)
                return false;
        return true;
    }
    void expect_downloaded()
    {
        for (const QueueItem& item : window->transfer_queue_host()->queue().items())
            EXPECT_EQ(item.state == QueueState::failed ? item.reason : "", "");
        for (int i = 0; i < 3; ++i) {
            const std::string name = "/file" + std::to_string(i);
            EXPECT_EQ(read_file(target.path().string() + name), read_file(served_root + remote_path + name));
        }
    }

    std::string served_root;
    std::string remote_path;
    TempDir target;
};

TEST_F(QueueWorkersTest, ASavedConnectionsPasswordIsAskedOnceForAllItsConnections)
{
    ConnectionInfo saved = fixture_server("ftp");
    const std::string password = *saved.password;
    saved.name = "queue ftp";
    saved.password.reset();
    ASSERT_TRUE(ConnectionStore(window->config->connections_file).add(saved));
    prompts->texts = {QString::fromStdString(password)};

    window->transfer_queue_host()->enqueue(downloads("queue ftp"));
    ASSERT_TRUE(wait_for([&] { return all_finished(); })) << described();
    expect_downloaded();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].text, QStringLiteral("Password for queue ftp:"));
}

TEST_F(QueueWorkersTest, AConnectionThePanelRememberedLogsInAsItIs)
{
    ConnectionInfo panel = fixture_server("ftp"); // not saved, with its password
    TransferQueueHost& host = *window->transfer_queue_host();
    host.remember_connection(panel);
    host.enqueue(downloads(TransferQueueHost::connection_key(panel)));
    ASSERT_TRUE(wait_for([&] { return all_finished(); })) << described();
    expect_downloaded();
    EXPECT_TRUE(prompts->shown.empty());
}
