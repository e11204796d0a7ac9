// The cursor and the marks of a panel's list: keys that move the cursor keep the
// marks, commands act on the marks or else on the cursor's row, and the cursor lands
// where the last command leaves it.
#include "window_fixture.h"
#include "qt_wait.h"

#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/panel/panel.h"
#include "ui/panel/panel_list_view.h"
#include "ui/widgets/name_edit.h"
#include "ui/widgets/user_prompts.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

using namespace qvl::ui;

class MarksTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
            left_dir.file(name, name);
        left_dir.dir("sub");
        ASSERT_TRUE(show_window_on(left_dir.str(), right_dir.str()));
        window->left().select_name("a.txt");
        QApplication::processEvents();
    }

    Panel& panel() { return window->left(); }
    QTreeView* list() { return window->left_tree; }
    std::string cursor() { return panel().cursor_name().value_or("(none)"); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(list(), key, modifiers); }

    TempDir left_dir;
    TempDir right_dir;
};

TEST_F(MarksTest, MovingTheCursorKeepsTheMarks)
{
    // Rows: sub, a.txt .. e.txt. Nothing is marked by putting the cursor somewhere.
    EXPECT_EQ(panel().marked_names(), std::vector<std::string>{});
    EXPECT_EQ(window->selection_text.get().substr(0, 13), "0 of 6 select");

    key(Qt::Key_Insert);
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(cursor(), "d.txt");
    for (Qt::Key move : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown})
        key(move);
    QTest::keyClicks(list(), QStringLiteral("b"));
    EXPECT_EQ(cursor(), "b.txt");
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(window->selection_text.get().substr(0, 14), "2 of 6 selecte");

    // Insert on a marked row unmarks it; Space marks in place.
    window->left().select_name("a.txt");
    key(Qt::Key_Insert);
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"c.txt"}));
    key(Qt::Key_Space);
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(cursor(), "b.txt");

    // Ctrl+A marks all and an arrow keeps them; Ctrl+Shift+A and the keypad's minus unmark.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Up);
    EXPECT_EQ(panel().marked_names().size(), 6u);
    key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(panel().marked_names().empty());
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_TRUE(panel().marked_names().empty());

    // Shift with the arrows marks the rows passed over.
    window->left().select_name("b.txt");
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"b.txt", "c.txt", "d.txt"}));
}

TEST_F(MarksTest, CommandsActOnTheMarksElseOnTheCursorsRow)
{
    EXPECT_EQ(panel().selected_names(), std::vector<std::string>{"a.txt"});
    key(Qt::Key_Insert);
    key(Qt::Key_Insert);
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(panel().selected_names(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));

    // F5 copies the three marked files, not the cursor's row.
    key(Qt::Key_F5);
    CopyConfirmDialog* confirm = nullptr;
    ASSERT_TRUE(wait_for([&] { return (confirm = window->root->findChild<CopyConfirmDialog*>()) && confirm->isVisible(); }));
    QTest::mouseClick(confirm->confirm_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(right_dir / "d.txt"); }));
    ASSERT_TRUE(wait_for([&] { return names(window->right_tree).size() == 3; }));
    EXPECT_EQ(names(window->right_tree), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
    EXPECT_FALSE(std::filesystem::exists(right_dir / "c.txt"));
}

TEST_F(MarksTest, TheMouseSelectsAsAListDoes)
{
    const auto click = [this](const std::string& name, Qt::KeyboardModifiers modifiers) {
        const FileListModel* rows = panel().model();
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->row(row).name == name)
                QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers,
                                  list()->visualRect(rows->index(row, 0)).center());
    };
    key(Qt::Key_Insert);
    click("c.txt", Qt::NoModifier);
    EXPECT_EQ(panel().marked_names(), std::vector<std::string>{"c.txt"});
    click("e.txt", Qt::ControlModifier);
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"c.txt", "e.txt"}));
    click("c.txt", Qt::ControlModifier);
    EXPECT_EQ(panel().marked_names(), std::vector<std::string>{"e.txt"});
    // Shift marks from the last row clicked, keeping the other marks.
    click("b.txt", Qt::ShiftModifier);
    EXPECT_EQ(panel().marked_names(), (std::vector<std::string>{"b.txt", "c.txt", "e.txt"}));
}

TEST_F(MarksTest, TheCursorLandsWhereTheCommandLeftIt)
{
    // Backspace: on the folder just left.
    window->left().select_name("sub");
    key(Qt::Key_Return);
    ASSERT_EQ(panel().listed_path(), (left_dir / "sub").string());
    key(Qt::Key_Backspace);
    EXPECT_EQ(cursor(), "sub");
    key(Qt::Key_Down);
    EXPECT_EQ(cursor(), "a.txt");

    // F7: on the new folder; F2: on the renamed entry, offered with its name alone selected.
    prompts->texts = {QStringLiteral("new"), QStringLiteral("renamed.txt")};
    key(Qt::Key_F7);
    EXPECT_EQ(cursor(), "new");
    window->left().select_name("c.txt");
    key(Qt::Key_F2);
    EXPECT_EQ(cursor(), "renamed.txt");

    // A delete: on the row after the deleted ones.
    window->left().select_name("b.txt");
    key(Qt::Key_Insert);
    key(Qt::Key_Insert);
    prompts->answers = {true};
    key(Qt::Key_F8, Qt::ShiftModifier);
    ASSERT_FALSE(std::filesystem::exists(left_dir / "b.txt"));
    EXPECT_EQ(cursor(), "e.txt");
    // Moving the last row to the Trash: on the row before it.
    window->left().select_name("renamed.txt");
    key(Qt::Key_F8);
    ASSERT_FALSE(std::filesystem::exists(left_dir / "renamed.txt"));
    EXPECT_EQ(cursor(), "e.txt");
}

TEST_F(MarksTest, ARenameSelectsTheNameWithoutItsExtensionAndF2SelectsAll)
{
    struct Case {
        QString name;
        bool folder;
        int selected;
    };
    for (const Case& c : {Case{QStringLiteral("photo.jpg"), false, 5}, Case{QStringLiteral("a.tar.gz"), false, 5},
                          Case{QStringLiteral(".bashrc"), false, 7}, Case{QStringLiteral("plain"), false, 5},
                          Case{QStringLiteral("my.folder"), true, 9}})
        EXPECT_EQ(name_stem_length(c.name, c.folder), c.selected) << c.name.toStdString();

    // The real prompt: "photo" selected, then F2 selects all.
    QtUserPrompts real;
    QString first_selection;
    QString after_f2;
    QTimer::singleShot(0, [&] {
        QLineEdit* field = nullptr;
        wait_for([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && (field = top->findChild<QLineEdit*>(QStringLiteral("name_field"))))
                    return !field->selectedText().isEmpty() && field->selectedText() != field->text();
            return false;
        });
        if (!field)
            return;
        first_selection = field->selectedText();
        QTest::keyClick(field, Qt::Key_F2);
        after_f2 = field->selectedText();
        field->window()->close();
    });
    EXPECT_FALSE(real.edit_name(window->root, QStringLiteral("Rename"), QStringLiteral("New name:"),
                                QStringLiteral("photo.jpg"), 5));
    EXPECT_EQ(first_selection, QStringLiteral("photo"));
    EXPECT_EQ(after_f2, QStringLiteral("photo.jpg"));
}

TEST_F(MarksTest, MarksAndTheCursorLookDifferentWithoutTheFocus)
{
    key(Qt::Key_Insert); // a.txt marked, cursor on b.txt
    window->right_tree->setFocus();
    QApplication::processEvents();
    const QImage shot = list()->viewport()->grab().toImage();
    const auto row_has = [&](int row, const std::function<bool(QColor)>& test) {
        const QRect rect = list()->visualRect(panel().model()->index(row, 0));
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x < rect.left() + 120; ++x)
                if (test(shot.pixelColor(x, y)))
                    return true;
        return false;
    };
    const QColor marker = PanelListView::marker_color();
    const QColor bar = list()->palette().color(QPalette::Active, QPalette::Highlight);
    // Row 1 is a.txt (marked), row 2 b.txt (the cursor), row 3 c.txt (neither).
    EXPECT_TRUE(row_has(1, [&](QColor c) { return c == marker; }));
    EXPECT_FALSE(row_has(1, [&](QColor c) { return c == bar; }));
    EXPECT_TRUE(row_has(2, [&](QColor c) { return c == bar; }));
    EXPECT_FALSE(row_has(3, [&](QColor c) { return c == bar || c == marker; }));
}

TEST_F(MarksTest, AListingOfItsOwnKeepsTheCursorAndMarksNothing)
{
    window->left().select_name("c.txt");
    left_dir.file("f.txt", "new on disk");
    ASSERT_TRUE(wait_for([&] { return panel().model()->find("f.txt") != nullptr; })); // relisted by itself
    EXPECT_EQ(cursor(), "c.txt");
    EXPECT_TRUE(panel().marked_names().empty());
    // The quick filter too.
    key(Qt::Key_I, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(".txt"));
    EXPECT_EQ(cursor(), "c.txt");
    EXPECT_TRUE(panel().marked_names().empty());
}
