#pragma once
// SearchResultsModel: the rows of a search (Name, Folder, Size, Modified) over a plain
// vector; results arrive in batches, one row insertion per batch.

#include <QAbstractTableModel>

#include <vector>

#include "jobs/search_job.h"

namespace qvl::ui {

class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name_column, folder_column, size_column, modified_column, column_count };
    // Numbers for sorting (size, time) rather than their texts.
    static constexpr int sort_role = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(std::vector<jobs::SearchResult> batch);
    void clear();
    const jobs::SearchResult& result(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

private:
    // Size and time are read when a row first shows them (or is sorted by them).
    const jobs::SearchResult& row_with_details(int row) const;

    mutable std::vector<jobs::SearchResult> rows_;
    mutable std::vector<char> details_tried_; // per row: details asked for, present or not
};

} // namespace qvl::ui
