#include "ui/jobs/search_results_model.h"

#include "ui/jobs/native_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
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
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case name_column: return display_text(row.name);
        case folder_column: return display_text(row.folder);
        case size_column: return row.is_dir ? u"<DIR>"_s : size_text(row.size);
        case modified_column: return modified_text(row.modified_ns);
        }
    }
    if (role == sort_role) {
        switch (index.column()) {
        case name_column: return display_text(row.name).toLower();
        case folder_column: return display_text(row.folder);
        case size_column: return row.is_dir ? QVariant(-1LL) : QVariant(static_cast<qlonglong>(row.size));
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

void SearchResultsModel::append(std::vector<jobs::SearchResult> batch)
{
    if (batch.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    endInsertRows();
}

void SearchResultsModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

} // namespace qvl::ui
