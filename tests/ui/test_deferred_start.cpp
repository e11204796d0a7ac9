// Start-up work left until the window is on the screen: the remote-support probe runs
// after the first frame, the Remote menu follows its answer, and a command that needs
// the answer earlier runs the probe first instead of failing.
#include "window_fixture.h"
#include "qt_wait.h"

#include "ui/remote/connection_dialog.h"
#include "ui/app/after_first_frame.h"
#include "ui/remote/remote_support.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace qvl::ui;

namespace {

// The Remote cascade as "entry entry --- entry".
std::string remote_entries(QMainWindow* root)
{
    // Each entry adds a leading space, so two entries, a separator and a third give " A B --- C".
    // The result stays empty when the bar has no Remote cascade.
    std::string line;
    for (QAction* cascade : root->menuBar()->actions()) {
        if (cascade->text() != QStringLiteral("Remote"))
            continue;
        for (QAction* entry : cascade->menu()->actions())
            line += entry->isSeparator() ? " ---" : " " + entry->text().toStdString();
    }
    return line;
}

// Returns the live action, still owned by its menu, or null when the cascade holds no entry with
// exactly that text.
QAction* remote_entry(QMainWindow* root, const QString& label)
{
    for (QAction* cascade : root->menuBar()->actions())
        if (cascade->text() == QStringLiteral("Remote"))
            for (QAction* entry : cascade->menu()->actions())
                if (entry->text() == label)
                    return entry;
    return nullptr;
}

// Both strings start with a space because remote_entries puts one before each entry; without it
// the comparisons would fail.
const std::string with_support =
    " New FTP Connection New SFTP Connection New FTPS Connection --- Manage Connections";
const std::string without_support = " New FTP Connection --- Manage Connections";

// Records whether the window had been painted when something happened.
class PaintWatch : public QObject {
public:
    // The watch has to outlive the frame it waits for, since Qt drops an event filter once its
    // object is destroyed.
    explicit PaintWatch(QWidget* window) { window->installEventFilter(this); }
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // False passes the event on, so the window still paints itself while it is watched.
        return false;
    }
};

} // namespace

// Tests start with support off, so a REMOTE_SUPPORT that turns true can be put down to the probe
// handed over.
class DeferredStartTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        saved_support_ = REMOTE_SUPPORT;
        REMOTE_SUPPORT = false;
    }
    void TearDown() override
    {
        qvl::ui::defer_remote_support_probe({}); // nothing left pending for the next test
        REMOTE_SUPPORT = saved_support_;
        WindowTest::TearDown();
    }

    // Hands over a probe that answers `answer` and counts its runs.
    void defer_probe(bool answer)
    {
        // The probe captures the fixture itself, so it must not stay pending past TearDown, which
        // swaps in an empty one.
        qvl::ui::defer_remote_support_probe([this, answer] {
            ++probe_runs;
            return answer;
        });
    }

    int probe_runs = 0;

private:
    bool saved_support_ = false;
};

TEST_F(DeferredStartTest, TheRemoteMenuShowsSupportWhilePendingAndThenFollowsTheAnswer)
{
    struct Case {
        bool answer;
        // A reference is enough, since both menu strings live at namespace scope.
        const std::string& settled_menu;
    };
    for (const Case& c : {Case{true, with_support}, Case{false, without_support}}) {
        SCOPED_TRACE(c.answer);
        // The first pass leaves one run counted and REMOTE_SUPPORT true, so both are set back
        // before the second window opens.
        probe_runs = 0;
        REMOTE_SUPPORT = false;
        defer_probe(c.answer);
        QVLMainWindow& w = open_window();
        // REMOTE_SUPPORT is still false here, yet the full menu shows: a pending probe counts as
        // support until it answers.
        EXPECT_EQ(remote_entries(w.root), with_support);
        EXPECT_EQ(probe_runs, 0);

        w.settle_remote_support();
        EXPECT_EQ(REMOTE_SUPPORT, c.answer);
        EXPECT_EQ(remote_entries(w.root), c.settled_menu);
        // Settling again finds the answer already given; a second run would make the count 2.
        w.settle_remote_support();
        EXPECT_EQ(probe_runs, 1);
    }
}

TEST_F(DeferredStartTest, TheProbeRunsAfterTheFirstFrame)
{
    defer_probe(true);
    QVLMainWindow& w = open_window();
    PaintWatch watch(w.root);
    bool painted_before_probe = false;
    qvl::ui::after_first_frame(w.root.data(), [&] {
        // Read before settling, as it must tell whether a paint came ahead of the probe rather
        // than during or after it.
        painted_before_probe = watch.painted;
        w.settle_remote_support();
    });
    EXPECT_EQ(probe_runs, 0);
    w.root->show();
    ASSERT_TRUE(wait_for([&] { return probe_runs == 1; }));
    EXPECT_TRUE(painted_before_probe);
    EXPECT_TRUE(REMOTE_SUPPORT);
}

TEST_F(DeferredStartTest, ACommandBeforeTheProbeRunsItFirst)
{
    defer_probe(true);
    QVLMainWindow& w = open_window();
    // With REMOTE_SUPPORT still false, this command would show the Not Available box if it read
    // the flag without settling first.
    w.new_sftp_connection();
    EXPECT_EQ(probe_runs, 1);
    EXPECT_TRUE(prompts->shown.empty());
    QApplication::processEvents();
    EXPECT_EQ(w.root->findChildren<ConnectionDialog*>().size(), 1);
}

TEST_F(DeferredStartTest, ACommandBeforeANegativeProbeReportsAndTheMenuFollows)
{
    defer_probe(false);
    QVLMainWindow& w = open_window();
    w.new_ftp_connection();
    EXPECT_EQ(probe_runs, 1);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown.front().title, QStringLiteral("Not Available"));
    EXPECT_EQ(remote_entries(w.root), without_support);
}

TEST_F(DeferredStartTest, AnEntryThatANegativeProbeRemovesCanStillFinishItsCommand)
{
    defer_probe(false);
    QVLMainWindow& w = open_window();
    // The pending menu still offers this entry; the negative answer takes it out while its own
    // trigger is running.
    QAction* entry = remote_entry(w.root, QStringLiteral("New SFTP Connection"));
    ASSERT_NE(entry, nullptr);
    entry->trigger(); // the probe runs inside the entry's own command
    EXPECT_EQ(probe_runs, 1);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown.front().title, QStringLiteral("Not Available"));
    // Deletions put off during the trigger are carried out here, once the entry's own code is off
    // the stack.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(remote_entries(w.root), without_support);
}

// The menu bar's overflow arrow is read only when it is wanted, and is then Fusion's own.
TEST_F(DeferredStartTest, TheMenuBarsOverflowArrowIsFusionsOwn)
{
    QVLMainWindow& w = open_window();
    auto* arrow = w.root->menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(arrow, nullptr);
    // QStyleFactory::create leaves ownership with the caller, hence the unique_ptr.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        // QIcon has no comparison by picture, so both icons are drawn at 16 pixels and compared as
        // images.
        const QImage expected = fusion->standardIcon(which).pixmap(16).toImage();
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(QApplication::style()->standardIcon(which).pixmap(16).toImage(), expected);
    }
    EXPECT_FALSE(arrow->icon().isNull());
    EXPECT_EQ(arrow->icon().pixmap(16).toImage(),
              fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16).toImage());
}
