// The file viewer on real widgets: encodings, hex, a 2 GiB sparse file, images, Find,
// a file that changes while it is shown, and what assistive tools read.
#include "../support/qt_wait.h"
#include "../support/window_fixture.h"

#include "ui/viewer/file_page_view.h"
#include "ui/viewer/viewer_window.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace qvl::ui;
namespace fs = std::filesystem;

namespace {

// These tests write files with chosen bytes, open them in viewer windows and compare what the page
// view reports, such as its mode, encoding, visible text and match offset, with values worked out
// from those bytes. Most tests create the viewer directly through view(), which remembers it for
// TearDown; the last one goes through the main window and its F3 key instead. Expected text is
// read back as the visible rows, so checks depend on where the page is scrolled.
class ViewerTest : public WindowTest {
protected:
    // A viewer window on `path`, shown; it deletes itself when closed.
    ViewerWindow* view(const fs::path& path, const QString& name = QStringLiteral("file"))
    {
        auto* viewer = new ViewerWindow(path.string(), name);
        viewer->resize(800, 400);
        viewer->show();
        // Remembered so that TearDown can delete the viewers a test leaves open.
        windows_.push_back(viewer);
        return viewer;
    }
    void TearDown() override
    {
        // Runs before the base class cleans up. A viewer that has already deleted itself leaves a
        // null QPointer, and deleting null does nothing, so no window is deleted twice.
        for (const QPointer<ViewerWindow>& viewer : windows_)
            delete viewer.data();
        WindowTest::TearDown();
    }
    static QString first_line(ViewerWindow* viewer)
    {
        return viewer->page_view()->visible_text().section(QLatin1Char('\n'), 0, 0);
    }

    TempDir files;
    // QPointer rather than a plain pointer, because a closed viewer deletes itself and the entry
    // must then read as null.
    std::vector<QPointer<ViewerWindow>> windows_;
};

} // namespace

TEST_F(ViewerTest, TextInItsEncoding)
{
    struct Case {
        const char* label;
        std::string bytes;
        const char* encoding;
        QString first;
    };
    // The label also serves as file name and window title. The UTF-16 bytes are given with their
    // length, 10, since a plain literal would end at its first NUL, after 3 bytes. In the Latin-1
    // case a lone E9 before the newline is not valid UTF-8, so the expected encoding is
    // windows-1252. In the last case "a" fills column 0 and the tab runs to column 8, giving seven
    // spaces, and the carriage return is not shown.
    const Case cases[] = {
        {"UTF-8", "caf\xc3\xa9 cr\xc3\xa8me\nsecond\n", "UTF-8", QStringLiteral("café crème")},
        {"UTF-8 with a byte-order mark", "\xef\xbb\xbfhello\n", "UTF-8", QStringLiteral("hello")},
        {"Latin-1 bytes", "caf\xe9\n", "windows-1252", QStringLiteral("café")},
        {"UTF-16LE with a byte-order mark", std::string("\xff\xfeh\0i\0\n\0x\0", 10), "UTF-16LE", QStringLiteral("hi")},
        {"tabs and CRLF", "a\tb\r\nc\r\n", "UTF-8", QStringLiteral("a       b")},
    };
    for (const Case& c : cases) {
        const fs::path file = files.file(c.label, c.bytes);
        ViewerWindow* viewer = view(file, QString::fromUtf8(c.label));
        EXPECT_EQ(viewer->windowTitle(), QString::fromUtf8(c.label) + QStringLiteral(" — View"));
        EXPECT_EQ(viewer->page_view()->mode(), FilePageView::Mode::text) << c.label;
        EXPECT_EQ(viewer->page_view()->encoding(), c.encoding) << c.label;
        EXPECT_EQ(first_line(viewer), c.first) << c.label;
    }
    // Another encoding, chosen by the user.
    ViewerWindow* viewer = view(files.file("koi8", "\xf0\xd2\xc9\xd7\xc5\xd4\n"));
    // KOI8-R uses one byte per letter, so the six bytes before the newline become six Cyrillic
    // letters once the encoding is set.
    viewer->page_view()->set_encoding("KOI8-R");
    EXPECT_EQ(first_line(viewer), QStringLiteral("Привет"));
}

TEST_F(ViewerTest, ATwoGigabyteSparseFileOpensAtOnceAndItsEndIsOneJumpAway)
{
    const fs::path file = files / "big.log";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "first line\n", 11, 0), 11);
        // The LL suffix matters: 2 << 30 does not fit in a 32-bit int. The second write ends
        // exactly at this offset, so the file is 0x80000000 bytes long, and the gap between the
        // two writes reads as NUL bytes without being stored.
        const off_t end = 2LL << 30;
        ASSERT_EQ(::pwrite(fd, "\nlast line\n", 11, end - 11), 11);
        ::close(fd);
    }
    ViewerWindow* viewer = view(file);
    FilePageView* page = viewer->page_view();
    EXPECT_EQ(page->mode(), FilePageView::Mode::hex) << "NUL bytes: shown as hex";
    // 66 69 72 73 are the codes of "firs", the start of the first line, after a ten-digit offset.
    EXPECT_TRUE(page->visible_text().startsWith(QStringLiteral("0000000000  66 69 72 73")));
    page->scroll_to_end();
    // With 16 bytes to a row, the last row of a file of 0x80000000 bytes starts at 0x7ffffff0.
    EXPECT_TRUE(page->visible_text().contains(QStringLiteral("007ffffff0"))) << page->visible_text().toStdString();

    page->set_mode(FilePageView::Mode::text);
    // The hex view was left at the end, so the page is moved back before its first line is read.
    page->scroll_to_start();
    EXPECT_EQ(first_line(viewer), QStringLiteral("first line"));
    page->scroll_to_end();
    // The newline that ends the file must not add an empty row after the last line. Only the last
    // 80 characters go into the failure message, as the run of NUL bytes can make the visible text
    // long.
    EXPECT_TRUE(page->visible_text().endsWith(QStringLiteral("last line"))) << page->visible_text().right(80).toStdString();
    // Paging back up through the long run of NUL bytes stays within the file.
    QTest::keyClick(page, Qt::Key_PageUp);
    // The comparison is unsigned, so an offset that slipped below zero would count as a huge
    // number and fail as well.
    EXPECT_LT(page->top_offset(), 2ULL << 30);
}

TEST_F(ViewerTest, BinaryAsHexAndFindInBoth)
{
    std::string bytes(100, '\0');
    // Each replacement is as long as what it replaces, so the size stays 100 and the offsets 40
    // and 70 hold. The remaining NUL bytes make the viewer choose hex.
    bytes.replace(40, 4, "\xde\xad\xbe\xef");
    bytes.replace(70, 6, "needle");
    ViewerWindow* viewer = view(files.file("data.bin", bytes));
    FilePageView* page = viewer->page_view();
    ASSERT_EQ(page->mode(), FilePageView::Mode::hex);
    // In hex mode the same call finds a sequence of byte values written in hex as well as plain
    // text.
    EXPECT_TRUE(page->find(QStringLiteral("de ad be ef")));
    EXPECT_EQ(page->match_offset(), 40u);
    EXPECT_TRUE(page->find(QStringLiteral("needle")));
    EXPECT_EQ(page->match_offset(), 70u);
    EXPECT_FALSE(page->find(QStringLiteral("absent")));

    // Text: the next match each time, round the end.
    std::string text;
    for (int line = 0; line < 500; ++line)
        text += "line " + std::to_string(line) + (line % 100 == 7 ? " target\n" : "\n");
    ViewerWindow* log = view(files.file("app.log", text));
    FilePageView* text_page = log->page_view();
    std::vector<std::uint64_t> expected;
    for (std::size_t at = text.find("target"); at != std::string::npos; at = text.find("target", at + 1))
        expected.push_back(at);
    expected.push_back(expected.front()); // round the end
    std::vector<std::uint64_t> found;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(text_page->find(QStringLiteral("target")));
        found.push_back(*text_page->match_offset());
        // The match's line is on the screen, with some lines above it.
        const QString line = QStringLiteral("line %1 target").arg(i % 5 * 100 + 7);
        EXPECT_TRUE(text_page->visible_text().split(QLatin1Char('\n')).contains(line)) << line.toStdString();
        // If the match were the top row, no context would be visible above it.
        EXPECT_NE(first_line(log), line);
    }
    EXPECT_EQ(found, expected);
}

TEST_F(ViewerTest, ImagesAreShownAsImages)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const fs::path file = files / "picture.png";
    // QImage picks the PNG format from the file name's suffix.
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
    ViewerWindow* viewer = view(file);
    EXPECT_TRUE(viewer->shows_image());
    // A file that claims to be an image but is not one is shown as bytes.
    ViewerWindow* broken = view(files.file("broken.png", "\x89PNG\r\n\x1a\n not really"));
    EXPECT_FALSE(broken->shows_image());
}

TEST_F(ViewerTest, AChangedFileIsOfferedForReload)
{
    const fs::path file = files.file("notes.txt", "old text\n");
    ViewerWindow* viewer = view(file);
    viewer->check_for_changes();
    EXPECT_FALSE(viewer->reload_offered());
    // The new content has 29 bytes against 9, so the two differ in size even if both writes get
    // the same timestamp.
    files.file("notes.txt", "new text, longer than before\n");
    viewer->check_for_changes();
    EXPECT_TRUE(viewer->reload_offered());
    EXPECT_EQ(first_line(viewer), QStringLiteral("old text")) << "nothing changes before Reload";
    viewer->page_view()->reload();
    EXPECT_EQ(first_line(viewer), QStringLiteral("new text, longer than before"));

    // A file that shrinks under the view is read short, not past its end.
    files.file("notes.txt", "");
    viewer->page_view()->reload();
    EXPECT_EQ(viewer->page_view()->visible_text(), QString());
}

TEST_F(ViewerTest, AssistiveToolsReadTheVisibleRows)
{
    ViewerWindow* viewer = view(files.file("read.txt", "one\ntwo\nthree\n"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(viewer->page_view());
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->textInterface(), nullptr);
    const QString text = viewer->page_view()->visible_text();
    EXPECT_EQ(text, QStringLiteral("one\ntwo\nthree"));
    // Asking for the range from 0 to characterCount also checks that the count covers the whole
    // visible text.
    EXPECT_EQ(accessible->textInterface()->text(0, accessible->textInterface()->characterCount()), text);
    EXPECT_EQ(accessible->text(QAccessible::Value), text);
}

TEST_F(ViewerTest, F3InAPanelViewsTheCurrentFileAndEscapeClosesIt)
{
    open_window();
    files.file(std::string("r\xe9sum\xe9.txt"), "a r\xe9sum\xe9\n"); // a name that is not valid UTF-8
    window->left_path.set(files.str());
    window->refresh_left_panel();
    window->root->show();
    // The row is selected by the raw bytes of the name, not by the text shown for it.
    select(window->left_tree, {std::string("r\xe9sum\xe9.txt")});
    window->left_tree->setFocus();
    QTest::keyClick(window->left_tree, Qt::Key_F3);
    ViewerWindow* viewer = nullptr;
    // The viewer is searched for repeatedly under the root, and the lambda stores it in viewer as
    // soon as it appears.
    ASSERT_TRUE(wait_for([&] { return (viewer = window->root->findChild<ViewerWindow*>()) != nullptr; }));
    // The plain pointer dangles once Escape closes the window; this one turns null, which is how
    // the last check sees the deletion.
    QPointer<ViewerWindow> watched = viewer;
    // Only the end of the title is compared, leaving open how the invalid bytes in the name are
    // displayed.
    EXPECT_TRUE(viewer->windowTitle().endsWith(QStringLiteral(".txt — View")));
    EXPECT_EQ(first_line(viewer), QStringLiteral("a résumé"));
    viewer->activateWindow();
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_TRUE(wait_for([&] { return watched.isNull(); }));
}
