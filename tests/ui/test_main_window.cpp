// The main window's start, closing, stored size and failure paths.
#include "window_fixture.h"

#include "ui/app/startup.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

using namespace qvl::ui;

namespace {

// Follows the main window from start to close in a temporary home folder: its defaults, what it
// stores and resumes, how long status texts are fitted, and what happens when something fails.
// Settings are read at start, so a test writes them before open_window() and reads them back after
// on_closing(). The closed window goes away by deferred deletion, so the tests deliver that event
// themselves and watch a QPointer turn null. Captured output shows which problems were reported.
nlohmann::ordered_json read_settings(const TempDir& home)
{
    return nlohmann::ordered_json::parse(read_file(home / ".qvl/config.json"));
}

// Takes raw text rather than a JSON value, so a test can store values of the wrong type. Call it
// before open_window(), or the window will not see them.
void write_settings(const TempDir& home, const std::string& content)
{
    home.file(".qvl/config.json", content);
}

} // namespace

TEST_F(WindowTest, FirstStartOpensAtDefaultsWithoutWritingSettings)
{
    home.file("notes.txt", "x");
    QVLMainWindow& w = open_window();
    EXPECT_EQ(w.root->windowTitle(), QStringLiteral("Quorvel v1.0.0"));
    // With nothing stored, the window falls back to 1200 by 800 and both panels show the home
    // folder.
    EXPECT_EQ(w.root->width(), 1200);
    EXPECT_EQ(w.root->height(), 800);
    EXPECT_EQ(w.left_path.get(), home.str());
    EXPECT_EQ(w.right_path.get(), home.str());
    // The start creates the settings folder, but the file inside it is not written until something
    // is stored.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".qvl"));
    EXPECT_FALSE(std::filesystem::exists(home / ".qvl/config.json"));
    // Both panels are listed after the status line exists; the right one writes last.
    EXPECT_EQ(w.status_text.get(), "Listed 1 items in " + home.str());
    EXPECT_EQ(names(w.right_tree), std::vector<std::string>{"notes.txt"});
}

TEST_F(WindowTest, ClosingStoresTypedPathsAndSizeAndNextStartResumes)
{
    const auto docs = home.dir("docs");
    {
        QVLMainWindow& w = open_window();
        // The paths are set without listing the folders, as if typed and not entered. Closing must
        // store them as they stand, even one that does not exist.
        w.left_path.set(docs.string());
        w.right_path.set("/no/such/folder/typed");
        w.root->resize(900, 700);
        QPointer<QMainWindow> root = w.root;
        w.on_closing();
        // Deferred deletes normally wait for the event loop, which does not run here, so they are
        // delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(root.isNull());
    }
    const auto settings = read_settings(home);
    EXPECT_EQ(settings["last_directories"]["left"], docs.string());
    EXPECT_EQ(settings["last_directories"]["right"], "/no/such/folder/typed");
    EXPECT_EQ(settings["window"]["width"], 900);
    EXPECT_EQ(settings["window"]["height"], 700);
    EXPECT_FALSE(settings["window"]["maximized"]);

    // The old window is destroyed first, so the second start can know its state just from the
    // settings file.
    window.reset();
    QVLMainWindow& again = open_window();
    EXPECT_EQ(again.left_path.get(), docs.string());
    EXPECT_EQ(again.right_path.get(), "/no/such/folder/typed");
    EXPECT_EQ(again.root->width(), 900);
    EXPECT_EQ(again.root->height(), 700);
    // A stored folder that is gone is reported as such, not listed as empty.
    EXPECT_EQ(again.status_text.get(), "Error listing /no/such/folder/typed: No such file or directory");
}

TEST_F(WindowTest, LongStatusTextsAreShortenedAndNeverWidenTheWindow)
{
    QVLMainWindow& w = open_window();
    w.root->show();
    // The layout has to be real before widths can be compared, so the test waits until the window
    // is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.root));
    ASSERT_EQ(w.root->width(), 1200);
    auto* status = w.root->findChild<QLabel*>(QStringLiteral("status_text"));
    auto* selection = w.root->findChild<QLabel*>(QStringLiteral("selection_text"));
    // Maps both ends of the label into window coordinates: a label at x 1000 that is 150 wide ends
    // at 1150 and fits in 1200.
    const auto inside_window = [&](QLabel* label) {
        return label->mapTo(w.root, QPoint(0, 0)).x() >= 0
            && label->mapTo(w.root, QPoint(label->width(), 0)).x() <= w.root->width();
    };
    // Two rounds, because handling the first events can post new layout events that the second has
    // to process.
    const auto settle = [] {
        QApplication::processEvents();
        QApplication::processEvents();
    };

    // A long path that does not exist, typed and entered: its error fills the status line.
    QLineEdit* entry = w.panel_of(w.left_tree)->path_entry();
    // One name of 259 characters is over the 255 that common Linux file systems allow. The listing
    // fails in any case, and the test checks the start of the message, not the reason.
    const QString typed = QStringLiteral("/") + QString(259, QLatin1Char('n'));
    entry->setText(typed);
    QTest::keyClick(entry, Qt::Key_Return);
    settle();
    EXPECT_EQ(w.root->width(), 1200);
    // The width alone could still look right. A minimum above 1200 would show that the text is
    // pushing the window wider.
    EXPECT_LE(w.root->minimumSizeHint().width(), 1200);
    ASSERT_NE(status, nullptr);
    ASSERT_NE(selection, nullptr);
    const QString message = QString::fromStdString(w.status_text.get());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Error listing ") + typed)) << w.status_text.get();
    // The message shows shortened with its whole text in the tooltip; the short
    // selection text beside it stays whole.
    EXPECT_TRUE(status->text().contains(QChar(0x2026))) << status->text().toStdString();
    // The text is cut somewhere after its start, so the kind of error stays readable.
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Error listing /nnn")));
    EXPECT_EQ(status->toolTip(), message);
    EXPECT_TRUE(inside_window(status));
    EXPECT_EQ(selection->text(), QString::fromStdString(w.selection_text.get()));
    EXPECT_TRUE(selection->toolTip().isEmpty());
    EXPECT_TRUE(inside_window(selection));

    // A message of several long lines shows on one line.
    w.status_text.set(std::string(2000, 'x') + "\n" + std::string(2000, 'y'));
    settle();
    EXPECT_EQ(w.root->width(), 1200);
    EXPECT_FALSE(status->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(status->toolTip(), QString::fromStdString(w.status_text.get()));

    // So does a selection text too long for the line.
    w.selection_text.set(std::string(3000, 's') + " selected");
    settle();
    EXPECT_EQ(w.root->width(), 1200);
    EXPECT_TRUE(selection->text().contains(QChar(0x2026))) << selection->text().toStdString();
    EXPECT_EQ(selection->toolTip(), QString::fromStdString(w.selection_text.get()));
    EXPECT_TRUE(inside_window(selection));

    // Texts that fit show whole, with no tooltip.
    w.status_text.set("Ready");
    w.selection_text.set("0 of 0 selected");
    settle();
    EXPECT_EQ(status->text(), QStringLiteral("Ready"));
    EXPECT_TRUE(status->toolTip().isEmpty());
    EXPECT_EQ(selection->text(), QStringLiteral("0 of 0 selected"));
    EXPECT_TRUE(selection->toolTip().isEmpty());

    // The size kept for the next start is the window's own.
    w.on_closing();
    EXPECT_EQ(read_settings(home)["window"]["width"], 1200);
}

TEST_F(WindowTest, WindowManagerCloseRunsTheClosingHandler)
{
    QVLMainWindow& w = open_window();
    w.root->show();
    w.left_path.set("/tmp");
    QPointer<QMainWindow> root = w.root;
    // Closes through the widget, the way a window manager's request arrives, and not through
    // on_closing(). The stored path shows that the handler ran all the same.
    root->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(root.isNull());
    EXPECT_EQ(read_settings(home)["last_directories"]["left"], "/tmp");
}

TEST_F(WindowTest, ClosingWhenSettingsCannotBeWrittenStillCloses)
{
    QVLMainWindow& w = open_window();
    // A folder in the place of the file makes every attempt to write it fail. It is created after
    // the start, when .qvl already exists.
    std::filesystem::create_directory(home / ".qvl/config.json");
    testing::internal::CaptureStdout();
    QPointer<QMainWindow> root = w.root;
    w.on_closing();
    const std::string output = testing::internal::GetCapturedStdout();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(root.isNull());
    std::size_t lines = 0;
    // Counts the messages in the output. Moving one character past each match keeps the search
    // from finding the same one again.
    for (std::size_t at = 0; (at = output.find("Error saving config: ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 5u); // the two folders, the panels' tabs and the window's size
}

// One stored width as raw JSON text, the window width it must lead to, and whether the start must
// complain about it.
struct StoredSize {
    const char* width_json;
    int expected_width;
    bool diagnostic;
};

class StoredSizeTest : public WindowTest, public testing::WithParamInterface<StoredSize> {};

TEST_P(StoredSizeTest, OnlyWholeNumbersAreTakenOthersFallBackToDefaults)
{
    // The text goes in unquoted, so its own quotes decide the type: 1000 is stored as a number,
    // "1000" with quotes as a string.
    write_settings(home, std::string(R"({"window": {"width": )") + GetParam().width_json + R"(, "height": 640}})");
    testing::internal::CaptureStdout();
    QVLMainWindow& w = open_window();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.root->width(), GetParam().expected_width);
    // One bad width discards the whole stored size: the valid height 640 gives way to the default
    // 800.
    EXPECT_EQ(w.root->height(), GetParam().diagnostic ? 800 : 640);
    EXPECT_EQ(output.find("Invalid window size in settings: ") != std::string::npos, GetParam().diagnostic) << output;
}

// Whole numbers pass, also as a string of digits. 1200.0 and 1.2e3 equal the default width, so for
// them the height and the message are what show the rejection.
INSTANTIATE_TEST_SUITE_P(Sizes, StoredSizeTest,
                         testing::Values(StoredSize{"1000", 1000, false}, StoredSize{R"("1000")", 1000, false},
                                         StoredSize{"1200.0", 1200, true}, StoredSize{"1.2e3", 1200, true},
                                         StoredSize{"-5", 1200, true}, StoredSize{"true", 1200, true},
                                         StoredSize{"null", 1200, true}, StoredSize{R"("wide")", 1200, true},
                                         StoredSize{R"(" 900")", 1200, true}));

TEST_F(WindowTest, AStoredSizeBiggerThanTheScreenIsCutToFitIt)
{
    // As a long message once widened the window and that width was stored: the next
    // start must not put the right panel past the screen's edge.
    write_settings(home, R"({"window": {"width": 4000, "height": 3000}})");
    QVLMainWindow& w = open_window();
    const QRect room = w.root->screen()->availableGeometry();
    // On a screen 4000 or more wide nothing would be cut, and the test would prove nothing.
    ASSERT_LT(room.width(), 4000);
    EXPECT_TRUE(room.contains(w.root->geometry())) << w.root->width() << "x" << w.root->height();
    // Shown, the window has a frame, and the frame fits too.
    w.root->show();
    QApplication::processEvents();
    const QRect frame = w.root->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // The allowance of 100 leaves space for the frame: in a room 1000 wide, the window must still
    // be at least 900.
    EXPECT_GE(w.root->width(), room.width() - 100); // cut to the room, not far below it
}

TEST_F(WindowTest, BlockedSettingsFolderEndsTheStartWithStatusOne)
{
    // A plain file with the folder's name keeps the settings folder from being created, so the
    // start cannot succeed.
    home.file(".qvl", "a file where the settings folder belongs");
    ScriptedPrompts boxes;
    testing::internal::CaptureStdout();
    const int status = qvl::ui::run_main_window(boxes);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    // A search limited to position 0 tests that the output begins with this text.
    EXPECT_EQ(output.rfind("Application error: ", 0), 0u) << output;
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Application Error"));
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("An error occurred:\n")));
    // Longer than the fixed heading, so the box must also give some cause.
    EXPECT_GT(boxes.shown[0].text.size(), QStringLiteral("An error occurred:\n").size());
}

TEST_F(WindowTest, AFailureInAHandlerIsReportedAndTheLoopGoesOn)
{
    bool later_ran = false;
    // The first handler throws and the second is queued behind it. If the exception escaped from
    // processEvents(), the test would end there and the second would not run.
    QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
    QTimer::singleShot(0, [&] { later_ran = true; });
    testing::internal::CaptureStderr();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("handler broke"), std::string::npos);
    EXPECT_TRUE(later_ran);
}
