// The search results under Qt's model checks: rows streaming in batch by batch, read
// (which loads sizes and times), sorted through a proxy, and cleared for the next search.

#include "checked_model.h"
#include "qt_wait.h"
#include "temp_dir.h"
#include "ui/jobs/search_dialog.h"
#include "ui/jobs/search_results_model.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qvl::ui::SearchDialog;
using qvl::ui::SearchResultsModel;
using namespace Qt::Literals::StringLiterals;

namespace {

// Reads every cell in the roles a view and a sort ask for.
void read_every_cell(const QAbstractItemModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::TextAlignmentRole),
                                   SearchResultsModel::sort_role})
                model.index(row, column).data(role);
}

} // namespace

TEST(SearchResultsModelChecks, BatchesReadsSortingAndClearing)
{
    TempDir dir;
    SearchResultsModel model;
    QSortFilterProxyModel sorted; // as the search window shows the results
    sorted.setSourceModel(&model);
    sorted.setSortRole(SearchResultsModel::sort_role);
    sorted.sort(SearchResultsModel::size_column, Qt::DescendingOrder);
    const CheckedModel checked(&model);
    const CheckedModel checked_sorted(&sorted);

    auto batch_of = [&](const std::string& prefix, int count) {
        std::vector<qvl::jobs::SearchResult> batch;
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i) + ".txt";
            dir.file(name, std::string(static_cast<std::size_t>(i), 'x'));
            qvl::jobs::SearchResult result;
            result.folder = dir.str();
            result.name = name;
            batch.push_back(result);
        }
        return batch;
    };
    model.append(batch_of("first", 1));
    model.append(batch_of("second", 5));
    model.append({}); // a poll that found nothing
    read_every_cell(sorted);
    qvl::jobs::SearchResult gone; // removed before its size was read
    gone.folder = dir.str();
    gone.name = "gone.txt";
    model.append({gone});
    model.append(batch_of("third", 40));
    read_every_cell(sorted);
    ASSERT_EQ(model.rowCount(), 47);
    EXPECT_EQ(sorted.index(0, SearchResultsModel::name_column).data().toString(), u"third39.txt"_s);

    model.clear();
    EXPECT_EQ(sorted.rowCount(), 0);
    model.append(batch_of("again", 3));
    read_every_cell(sorted);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST(SearchResultsModelChecks, AStreamingSearchAndTheNextOne)
{
    TempDir dir;
    for (int i = 0; i < 400; ++i)
        dir.file("d" + std::to_string(i % 40) + "/f" + std::to_string(i) + (i % 2 ? ".txt" : ".md"), "x");
    SearchDialog dialog(dir.str(), nullptr);
    const CheckedModel checked(dialog.results());
    const CheckedModel checked_view(dialog.view()->model());
    QSignalSpy finished(&dialog, &SearchDialog::search_finished);
    dialog.view()->sortByColumn(SearchResultsModel::folder_column, Qt::AscendingOrder);

    dialog.pattern_edit()->setText(u"*.txt"_s);
    dialog.start();
    ASSERT_TRUE(wait_for([&] { return finished.size() == 1; }));
    EXPECT_EQ(dialog.results()->rowCount(), 200);
    read_every_cell(*dialog.view()->model());

    dialog.pattern_edit()->setText(u"f1*.md"_s); // the next search starts from no rows
    dialog.start();
    ASSERT_TRUE(wait_for([&] { return finished.size() == 2; }));
    EXPECT_EQ(dialog.results()->rowCount(), 55); // f10 to f18 and f100 to f198, the even ones
    read_every_cell(*dialog.view()->model());
}
