// The Search dialog's content options on real widgets (offscreen): an invalid regular
// expression is shown under the text field and nothing starts; "Regular expression",
// "Match case" and "Search binary files" reach the search.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "ui/jobs/search_dialog.h"
#include "ui/jobs/search_results_model.h"

using namespace Qt::Literals::StringLiterals;
using qvl::ui::SearchDialog;

namespace {

std::set<std::string> result_names(const SearchDialog& dialog)
{
    std::set<std::string> names;
    for (int row = 0; row < dialog.results()->rowCount(); ++row)
        names.insert(dialog.results()->result(row).name);
    return names;
}

// Runs the search the dialog is set up for and waits for its end.
void search(SearchDialog& dialog)
{
    QSignalSpy finished(&dialog, &SearchDialog::search_finished);
    dialog.start();
    ASSERT_TRUE(dialog.running());
    ASSERT_TRUE(finished.wait(10000));
}

TEST(SearchDialogOptions, InvalidExpressionIsShownUnderTheFieldAndNothingStarts)
{
    TempDir dir;
    dir.file("a.txt", "(unclosed\n");
    SearchDialog dialog(dir.str(), nullptr);
    dialog.show();
    EXPECT_TRUE(dialog.text_error_label()->isHidden());

    // Plain text: brackets are just characters.
    dialog.text_edit()->setText(u"(unclosed"_s);
    EXPECT_TRUE(dialog.text_error_label()->isHidden());

    // As an expression the same text is invalid: shown at once, while typing.
    dialog.regex_box()->setChecked(true);
    EXPECT_TRUE(dialog.text_error_label()->isVisible());
    EXPECT_EQ(dialog.text_error_label()->text(),
              u"Invalid regular expression: missing closing parenthesis at the end"_s);
    dialog.start();
    EXPECT_FALSE(dialog.running());
    EXPECT_EQ(dialog.results()->rowCount(), 0);

    // Fixing it clears the error and the search runs.
    dialog.text_edit()->setText(u"\\(unclosed$"_s);
    EXPECT_TRUE(dialog.text_error_label()->isHidden());
    search(dialog);
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"a.txt"}));
}

TEST(SearchDialogOptions, RegularExpressionMatchCaseAndBinaryFilesReachTheSearch)
{
    TempDir dir;
    dir.file("upper.txt", "TODO: fix\n");
    dir.file("lower.txt", "todo: later\n");
    dir.file("middle.txt", "a todo in the middle\n");
    dir.file("data.bin", std::string("\0\0\n", 3) + "TODO: binary\n");
    SearchDialog dialog(dir.str(), nullptr);
    dialog.show();
    dialog.text_edit()->setText(u"^todo:"_s);

    // Off: plain text, case folded, binary skipped (no file holds the text "^todo:").
    search(dialog);
    EXPECT_TRUE(result_names(dialog).empty());

    dialog.regex_box()->setChecked(true);
    search(dialog);
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"upper.txt", "lower.txt"}));

    dialog.match_case_box()->setChecked(true);
    search(dialog);
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"lower.txt"}));

    dialog.match_case_box()->setChecked(false);
    dialog.binary_box()->setChecked(true);
    search(dialog);
    EXPECT_EQ(result_names(dialog), (std::set<std::string>{"upper.txt", "lower.txt", "data.bin"}));
}

} // namespace
