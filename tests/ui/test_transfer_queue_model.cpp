// The Transfers pane's rows under Qt's model checks: files and folders with their files,
// what a row says in each state, a folder's sums, and the files a selection stands for.

#include "checked_model.h"
#include "ui/queue/transfer_queue_model.h"

#include <QTreeView>

#include <gtest/gtest.h>

#include <vector>

using qvl::queue::QueueItem;
using qvl::queue::QueueState;
using qvl::queue::TransferDirection;
using qvl::ui::TransferQueueModel;

namespace {

QueueItem item(std::int64_t id, std::int64_t parent, std::string name, std::int64_t size = 1000,
               QueueState state = QueueState::queued)
{
    QueueItem made;
    made.id = id;
    made.parent = parent;
    made.connection = "alice@example.org";
    made.direction = TransferDirection::download;
    made.source = "/srv/" + name;
    made.destination = "/home/alice/" + name;
    made.size = size;
    made.state = state;
    return made;
}

QueueItem folder(std::int64_t id, std::string name)
{
    QueueItem made = item(id, 0, std::move(name), -1);
    made.folder = true;
    return made;
}

std::string cell(const TransferQueueModel& model, const QModelIndex& row, int column)
{
    return model.data(row.siblingAtColumn(column)).toString().toStdString();
}

} // namespace

TEST(TransferQueueModelTest, StateTexts)
{
    struct Case {
        QueueState state;
        std::string reason;
        const char* shown;
    };
    const Case cases[] = {
        {QueueState::queued, "", "Queued"},
        {QueueState::running, "", "Running"},
        {QueueState::paused, "", "Paused"},
        {QueueState::failed, "the connection was lost", "Failed: the connection was lost"},
        {QueueState::done, "", "Done"},
        {QueueState::done, "Size checked", "Size checked"},
        {QueueState::verified, "SHA-256 on the server", "Verified (SHA-256 on the server)"},
    };
    for (const Case& c : cases) {
        QueueItem file = item(1, 0, "a");
        file.state = c.state;
        file.reason = c.reason;
        EXPECT_EQ(TransferQueueModel::state_text(file).toStdString(), c.shown);
    }
}

TEST(TransferQueueModelTest, AFolderRowSumsItsFilesAndUpdatesWithThem)
{
    TransferQueueModel model;
    CheckedModel checked(&model);
    QTreeView view; // a view reads every change as a user's pane would
    view.setModel(&model);
    const std::vector<QueueItem> items{folder(1, "site"), item(2, 1, "site/a.html", 1000), item(3, 1, "site/b.css", 3000),
                                       item(4, 0, "notes.txt", 10)};
    model.add(items);
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex site = model.index(0, 0);
    ASSERT_EQ(model.rowCount(site), 2);
    EXPECT_EQ(cell(model, site, TransferQueueModel::name_column), "site");
    EXPECT_EQ(cell(model, site, TransferQueueModel::state_column), "Queued");
    EXPECT_EQ(model.data(site, TransferQueueModel::percent_role).toInt(), 0);
    EXPECT_EQ(cell(model, model.index(1, 0), TransferQueueModel::route_column),
              "/srv/notes.txt \u2192 /home/alice/notes.txt");

    QueueItem a = *model.item(2);
    a.state = QueueState::running;
    a.transferred = 1000;
    model.update(a);
    model.set_speed(2, 2048);
    EXPECT_EQ(cell(model, site, TransferQueueModel::state_column), "Running");
    EXPECT_EQ(model.data(site, TransferQueueModel::percent_role).toInt(), 25);
    EXPECT_EQ(cell(model, site, TransferQueueModel::progress_column), "25%");
    EXPECT_FALSE(cell(model, site, TransferQueueModel::speed_column).empty());

    QueueItem b = *model.item(3);
    b.state = QueueState::failed;
    b.reason = "the server refused the file";
    model.update(b);
    EXPECT_EQ(cell(model, site, TransferQueueModel::state_column), "Failed: 1 of 2 files");
    EXPECT_EQ(cell(model, model.index(1, 0, site), TransferQueueModel::state_column),
              "Failed: the server refused the file");

    a.state = QueueState::verified;
    b.state = QueueState::verified;
    model.update(a);
    model.update(b);
    EXPECT_EQ(cell(model, site, TransferQueueModel::state_column), "Verified");
    EXPECT_TRUE(cell(model, model.index(0, 0, site), TransferQueueModel::speed_column).empty())
        << "a finished file has no speed";
}

TEST(TransferQueueModelTest, SelectionsStandForFilesAndRemovalTakesEmptyFolders)
{
    TransferQueueModel model;
    CheckedModel checked(&model);
    const std::vector<QueueItem> items{folder(1, "site"), item(2, 1, "site/a"), item(3, 1, "site/b"), item(4, 0, "c"),
                                       folder(5, "empty later"), item(6, 5, "empty later/d")};
    model.add(items);
    const QModelIndex site = model.index(0, 0);
    // A folder row and one of its own files: each file once.
    EXPECT_EQ(model.file_ids({site, model.index(1, 0, site), model.index(1, 0)}), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(model.all_file_ids(), (std::vector<std::int64_t>{2, 3, 4, 6}));

    const std::vector<std::int64_t> gone{3, 6};
    model.remove(gone);
    ASSERT_EQ(model.rowCount(), 2) << "the folder whose only file went is gone too";
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 1);
    EXPECT_EQ(model.item(6), nullptr);
    // Items found again after the rows moved.
    QueueItem c = *model.item(4);
    c.state = QueueState::done;
    model.update(c);
    EXPECT_EQ(cell(model, model.index(1, 0), TransferQueueModel::state_column), "Done");

    const std::vector<std::int64_t> folder_gone{1};
    model.remove(folder_gone);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(2), nullptr);
}
