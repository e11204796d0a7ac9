// The menu bar, the toolbar, About and Documentation.
#include "window_fixture.h"

#include "ui/window/website.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace qvl::ui;

namespace {

// Each cascade as "Title: entry|entry|---|entry".
std::vector<std::string> menu_tree(QMainWindow* root)
{
    std::vector<std::string> cascades;
    // Takes a menu bar whose actions each carry a submenu: `cascade->menu()` is used without a
    // null check, so a plain action placed directly on the bar would crash the tests that call
    // this.
    for (QAction* cascade : root->menuBar()->actions()) {
        std::string line = cascade->text().toStdString() + ":";
        for (QAction* entry : cascade->menu()->actions()) {
            // Separators and entries alike are preceded by one space, and the expected strings
            // have to follow that: New Folder and Rename under File give "File: New Folder
            // Rename".
            line += entry->isSeparator() ? " ---" : " ";
            if (!entry->isSeparator())
                line += entry->text().toStdString();
            // These checks sit in the helper, so a test that compares the tree also proves that no
            // entry has a shortcut or an icon. Being EXPECTs, they report a failure and let the
            // walk go on to build the full line.
            EXPECT_TRUE(entry->shortcut().isEmpty());
            EXPECT_TRUE(entry->icon().isNull());
            // Tools > Transfers alone shows a state: whether the pane is shown.
            EXPECT_EQ(entry->isCheckable(), entry->text() == QStringLiteral("Transfers"));
        }
        EXPECT_FALSE(cascade->menu()->isTearOffEnabled());
        cascades.push_back(line);
    }
    return cascades;
}

// Returns the buttons from left to right as laid out at the moment of the call, so tests can
// address them by index. The strip must exist: a missing "toolbar" widget would be a null
// dereference here.
std::vector<QPushButton*> toolbar_buttons(QMainWindow* root)
{
    auto* strip = root->findChild<QWidget*>(QStringLiteral("toolbar"));
    std::vector<QPushButton*> buttons;
    for (QPushButton* button : strip->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        buttons.push_back(button);
    // `findChildren` follows the order of the child list, which need not be the order on screen;
    // sorting by x makes an index mean a position.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return buttons;
}

std::vector<char32_t> code_points(const QString& text)
{
    std::vector<char32_t> points;
    // `toUcs4` joins surrogate pairs, so U+1F3E0 is one element here although it takes two QChars.
    // A variation selector such as 0xFE0F stays an element of its own and has to be listed in the
    // expected labels.
    for (char32_t point : text.toUcs4())
        points.push_back(point);
    return points;
}

} // namespace

class MenuTest : public WindowTest {
protected:
    void TearDown() override
    {
        // The flag is a global that outlives the fixture. Resetting it here, which also happens
        // after a failed assertion, keeps one test's setting from changing the menus of the next.
        REMOTE_SUPPORT = false;
        WindowTest::TearDown();
    }
};

TEST_F(MenuTest, MenuTreeWithRemoteSupport)
{
    // Set before the window is opened, so that the flag is already in place when the menus are
    // built.
    REMOTE_SUPPORT = true;
    QVLMainWindow& w = open_window();
    EXPECT_EQ(menu_tree(w.root), (std::vector<std::string>{
                                     "File: New Folder Rename Rename Many... View Edit --- Copy Move Pack... Move to Trash Delete --- Show Trash --- Properties --- Exit",
                                     "Panel: New Tab Close Tab Next Tab Previous Tab --- Filter --- Add Bookmark Bookmarks "
                                     "Edit Bookmarks...",
                                     "Remote: New FTP Connection New SFTP Connection New FTPS Connection --- Manage Connections",
                                     "Tools: Search Files Calculate Checksums --- Compare Folders Synchronize Folders... --- Transfers --- "
                                     "Preferences",
                                     "Help: Documentation About",
                                 }));
}

TEST_F(MenuTest, MenuTreeWithoutRemoteSupportKeepsTheConnectButton)
{
    REMOTE_SUPPORT = false;
    QVLMainWindow& w = open_window();
    // Index 2 is Remote, after File and Panel. `at` throws on a shorter menu bar, which fails the
    // test instead of reading past the end.
    EXPECT_EQ(menu_tree(w.root).at(2), "Remote: New FTP Connection --- Manage Connections");
    const auto buttons = toolbar_buttons(w.root);
    // The last but one button from the left is Connect, with Search after it. With fewer than two
    // buttons the unsigned subtraction wraps round and `at` throws.
    EXPECT_EQ(buttons.at(buttons.size() - 2)->text(), QStringLiteral("\U0001F517 Connect"));
}

TEST_F(MenuTest, ToolbarLabelsAreTheExactCodePointsInOrder)
{
    QVLMainWindow& w = open_window();
    w.root->show();
    const std::vector<std::vector<char32_t>> expected = {
        {0x2191, ' ', 'U', 'p'},
        {0x27F2, ' ', 'R', 'e', 'f', 'r', 'e', 's', 'h'},
        {0x1F3E0, ' ', 'H', 'o', 'm', 'e'},
        {0x1F4C1, ' ', 'N', 'e', 'w', ' ', 'F', 'o', 'l', 'd', 'e', 'r'},
        {0x1F4CB, ' ', 'C', 'o', 'p', 'y'},
        {0x2702, 0xFE0F, ' ', 'C', 'u', 't'},
        {0x1F5D1, 0xFE0F, ' ', 'D', 'e', 'l', 'e', 't', 'e'},
        {0x1F517, ' ', 'C', 'o', 'n', 'n', 'e', 'c', 't'},
        {0x1F50D, ' ', 'S', 'e', 'a', 'r', 'c', 'h'},
    };
    const auto buttons = toolbar_buttons(w.root);
    // Has to be fatal: the loop below indexes both vectors with the same counter.
    ASSERT_EQ(buttons.size(), expected.size());
    for (std::size_t i = 0; i < buttons.size(); ++i)
        EXPECT_EQ(code_points(buttons[i]->text()), expected[i]) << i;
}

TEST_F(MenuTest, GroupsKeepTheirEdgesWhenTheWindowIsResized)
{
    QVLMainWindow& w = open_window();
    w.root->show();
    // Two widths in the same window show that the right group moves with the edge; a position that
    // happened to fit one width would fail at the other.
    for (int width : {1000, 1600}) {
        w.root->resize(width, 700);
        QApplication::processEvents();
        const auto buttons = toolbar_buttons(w.root);
        auto* strip = buttons.front()->parentWidget();
        // The left group starts 7 pixels in, and the right group ends 7 pixels before the strip's
        // right edge.
        EXPECT_EQ(buttons.front()->x(), 5 + 2);
        // `QRect::right()` is x + width - 1, hence the + 1. In a strip 1000 pixels wide the last
        // button has to end at 993.
        EXPECT_EQ(buttons.back()->geometry().right() + 1, strip->width() - 5 - 2);
        EXPECT_EQ(buttons.back()->text(), QStringLiteral("\U0001F50D Search"));
        // Button 6 is Delete, the last of the left group, and button 7 is Connect, the first of
        // the right one.
        EXPECT_GT(buttons[7]->x() - buttons[6]->geometry().right(), 20) << "an empty stretch between the groups";
    }
}

TEST_F(MenuTest, ToolbarButtonsRunTheirCommandsOnTheLeftPanel)
{
    const TempDir work;
    work.dir("sub");
    QVLMainWindow& w = open_window();
    w.root->show();
    // Both panels start in the same folder, so a command that moved the right panel as well would
    // show in the check of `right_path`.
    w.left_path.set((work / "sub").string());
    w.right_path.set((work / "sub").string());
    const auto buttons = toolbar_buttons(w.root);
    QTest::mouseClick(buttons[0], Qt::LeftButton); // Up
    EXPECT_EQ(w.left_path.get(), work.str());
    EXPECT_EQ(w.right_path.get(), (work / "sub").string());
    QTest::mouseClick(buttons[2], Qt::LeftButton); // Home
    EXPECT_EQ(w.left_path.get(), home.str());
    QTest::mouseClick(buttons[6], Qt::LeftButton); // Delete without a selection
    EXPECT_EQ(prompts->shown.back().title, QStringLiteral("No Selection"));
}

TEST_F(MenuTest, AboutShowsTheExactText)
{
    QVLMainWindow& w = open_window();
    w.show_about();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "info");
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("About QVL"));
    // The bullets are written as the three UTF-8 bytes of U+2022 and decoded by `fromUtf8`. The
    // space after \xa2 also ends the escape: a letter from A to F directly behind it would be read
    // as another hex digit.
    const QString expected = QString::fromUtf8("Quorvel v1.0.0\n"
                                               "\n"
                                               "A cross-platform file manager with FTP/SFTP support\n"
                                               "and cloud integration.\n"
                                               "\n"
                                               "Features:\n"
                                               "\xe2\x80\xa2 Cross-platform file management\n"
                                               "\xe2\x80\xa2 FTP/SFTP client integration\n"
                                               "\xe2\x80\xa2 Multiple connection support\n"
                                               "\xe2\x80\xa2 Cloud storage integration\n"
                                               "\xe2\x80\xa2 Advanced file operations\n"
                                               "\xe2\x80\xa2 Secure file transfers\n"
                                               "\xe2\x80\xa2 Intuitive user interface\n"
                                               "\n"
                                               "For support and documentation:\n")
        + QString::fromStdString(qvl::ui::website::support_url()) + QStringLiteral("\n");
    EXPECT_EQ(prompts->shown[0].text, expected);
    // The comparison above takes the address from the same function and would pass with any value,
    // so its ending is checked on its own.
    EXPECT_TRUE(QString::fromStdString(qvl::ui::website::support_url()).endsWith(QStringLiteral("/qvl/support")));
}

// Stands in for the browser. Qt calls the slot by its name, "open", so it must remain a slot
// taking a QUrl, and `Q_OBJECT` in a .cpp file needs the moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(MenuTest, DocumentationOpensTheDocsPage)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QVLMainWindow& w = open_window();
    w.open_documentation();
    // Removed before the first ASSERT: an early return would otherwise leave Qt with a handler
    // pointing at the destroyed `catcher`.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString().toStdString(), qvl::ui::website::documentation_url());
    EXPECT_TRUE(catcher.urls[0].path().endsWith(QStringLiteral("/qvl/docs")));
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(MenuTest, DocumentationThatCannotBeOpenedGivesItsAddressInAWarning)
{
    QVLMainWindow& w = open_window();
    // Without a browser Qt's openUrl fails; the offscreen platform has none.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    w.open_documentation();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, "warning");
    EXPECT_EQ(prompts->shown[0].title, QStringLiteral("Documentation"));
    EXPECT_TRUE(prompts->shown[0].text.contains(QString::fromStdString(qvl::ui::website::documentation_url())))
        << prompts->shown[0].text.toStdString();
    EXPECT_TRUE(prompts->shown[0].text.contains(QStringLiteral("browser")));
    // The warning has to belong to the main window, not stand without a parent.
    EXPECT_EQ(prompts->last_parent, w.root.data());
}

// The real warning box, so the address in it can be taken: its text is selectable.
TEST(QtUserPromptsTest, AWarningsTextCanBeSelected)
{
    QtUserPrompts real;
    QString text;
    Qt::TextInteractionFlags flags;
    QTimer answer;
    // `warning` blocks in a loop of its own, so the answer has to come from a timer running inside
    // that loop. The timer repeats, and a tick that finds no active message box does nothing and
    // leaves the work to a later one.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            flags = box->textInteractionFlags();
            // Closing the box is what lets `warning` return; the text and flags are read first,
            // while the box still exists.
            box->accept();
        }
    });
    answer.start(0);
    real.warning(nullptr, QStringLiteral("Documentation"), QStringLiteral("At https://example.invalid/docs"));
    answer.stop();
    EXPECT_EQ(text, QStringLiteral("At https://example.invalid/docs"));
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
}

TEST_F(MenuTest, ExitMenuEntryIsTheClosingHandler)
{
    QVLMainWindow& w = open_window();
    // The path is set without being listed, so it need not exist; it serves as a mark to look for
    // in the saved configuration.
    w.left_path.set("/exit/typed");
    // A QPointer turns null when its object is destroyed, which is how the test sees that the
    // window is gone.
    QPointer<QMainWindow> root = w.root;
    QAction* exit = root->menuBar()->actions().at(0)->menu()->actions().last();
    ASSERT_EQ(exit->text(), QStringLiteral("Exit"));
    exit->trigger();
    // No event loop is running here to carry out a `deleteLater`, so the pending deletions are
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(root.isNull());
    EXPECT_NE(read_file(home / ".qvl/config.json").find("/exit/typed"), std::string::npos);
}

#include "test_menus.moc"
