#pragma once
// TransferQueueModel: the rows of the Transfers pane. A file is one row; a folder is one
// row with its files under it, summing their sizes, progress and states. Items come from
// the queue by id; a change of one item updates its row and its folder's row.

#include "jobs/queue/queue_item.h"

#include <QAbstractItemModel>

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace qvl::ui {

class TransferQueueModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { name_column, direction_column, route_column, size_column, progress_column, speed_column,
                  state_column, column_count };
    // The percentage done (0 to 100, or -1 while the size is unknown), for a progress bar.
    static constexpr int percent_role = Qt::UserRole + 1;

    using QAbstractItemModel::QAbstractItemModel;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Adds items in queue order; a file whose parent is a folder row already shown goes
    // under it.
    void add(std::span<const queue::QueueItem> items);
    // A changed item (state, progress, size); unknown ids are ignored.
    void update(const queue::QueueItem& item);
    void set_speed(std::int64_t id, double bytes_per_second);
    // Removes items; a folder row goes with its files, and a folder row left without
    // files goes too.
    void remove(std::span<const std::int64_t> ids);

    // The files the rows stand for, in row order: a folder row gives its files.
    std::vector<std::int64_t> file_ids(const QModelIndexList& rows) const;
    std::vector<std::int64_t> all_file_ids() const;
    const queue::QueueItem* item(std::int64_t id) const;

    // The state column's text: "Queued", "Running", "Paused", "Failed: {reason}", "Done",
    // "Verified", or which check a finished file passed.
    static QString state_text(const queue::QueueItem& item);

private:
    struct File {
        queue::QueueItem item;
        double speed = 0;
    };
    struct Top {
        File row;
        std::vector<File> files; // a folder's files
    };
    struct Place {
        int top = -1;
        int file = -1; // -1 for a top row
    };

    const File* file_at(const QModelIndex& index) const;
    const Top& top_at(int row) const { return tops_[static_cast<std::size_t>(row)]; }
    QVariant folder_data(const Top& top, int column, int role) const;
    QVariant file_data(const File& file, int column, int role) const;
    void rebuild_places();
    void changed(const Place& place);

    std::vector<Top> tops_;
    std::unordered_map<std::int64_t, Place> places_;
};

} // namespace qvl::ui
