/*
 * Holds the search results as a flat table and supplies display texts and sort keys for them.
 * append() adds rows at the end and clear() drops them all, both inside the model's change
 * notifications. Size and time may be missing from a result; data() then has them loaded the first
 * time a cell of those columns is asked for, at most once per row, which is why const methods
 * change the stored rows.
 */
#include "ui/jobs/search_results_model.h"

#include "ui/widgets/native_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : column_count;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Name and folder cells skip the details, so showing them costs no file access. Sorting by
    // size or time asks for every row and so loads them all.
    const bool needs_details = index.column() == size_column || index.column() == modified_column;
    const auto& row = needs_details ? row_with_details(index.row()) : rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case name_column: return to_display(row.name);
        case folder_column: return to_display(row.folder);
        case size_column: return row.is_dir ? u"<DIR>"_s : (row.details_known ? size_text(row.size) : QString());
        case modified_column: return row.details_known ? modified_text(row.modified_ns) : QString();
        }
    }
    if (role == sort_role) {
        switch (index.column()) {
        // Lower case makes the order ignore case: "a.txt" comes before "B.txt", though a plain
        // comparison puts capitals first.
        case name_column: return to_display(row.name).toLower();
        case folder_column: return to_display(row.folder);
        case size_column:
            // Folders and rows of unknown size get -1, which sorts them below an empty file with
            // size 0.
            return row.is_dir || !row.details_known ? QVariant(-1LL) : QVariant(static_cast<qlonglong>(row.size));
        case modified_column: return QVariant(static_cast<qlonglong>(row.modified_ns));
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == size_column)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case name_column: return u"Name"_s;
    case folder_column: return u"Folder"_s;
    case size_column: return u"Size"_s;
    case modified_column: return u"Modified"_s;
    }
    return {};
}

const jobs::SearchResult& SearchResultsModel::row_with_details(int row) const
{
    auto& result = rows_[static_cast<std::size_t>(row)];
    char& tried = details_tried_[static_cast<std::size_t>(row)];
    if (!result.details_known && !tried)
        jobs::load_details(result); // an entry gone meanwhile shows no size or time
    // Set even when loading failed, so repainting does not try the same entry again and again.
    tried = 1;
    return result;
}

void SearchResultsModel::append(std::vector<jobs::SearchResult> batch)
{
    // An empty batch would announce a range whose last row comes before its first.
    if (batch.empty())
        return;
    const int first = rowCount();
    // The last row is inclusive: 3 results added to 10 rows announce rows 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    // The flags must match the rows in number before endInsertRows(), as views may then read the
    // new rows. Existing flags keep their values.
    details_tried_.resize(rows_.size(), 0);
    endInsertRows();
}

void SearchResultsModel::clear()
{
    beginResetModel();
    rows_.clear();
    details_tried_.clear();
    endResetModel();
}

} // namespace qvl::ui
