#include "ui/queue/transfer_queue_model.h"

#include "core/platform/platform.h"
#include "ui/widgets/native_text.h"

#include <algorithm>
#include <unordered_set>

namespace qvl::ui {
namespace {

using queue::QueueItem;
using queue::QueueState;

QString direction_text(queue::TransferDirection direction)
{
    return direction == queue::TransferDirection::upload ? QStringLiteral("Upload") : QStringLiteral("Download");
}

QString route_text(const QueueItem& item)
{
    return QStringLiteral("%1 \u2192 %2").arg(to_display(item.source), to_display(item.destination));
}

int percent_of(std::int64_t transferred, std::int64_t size)
{
    if (size < 0)
        return -1;
    if (size == 0)
        return 100;
    return static_cast<int>(std::clamp<std::int64_t>(transferred * 100 / size, 0, 100));
}

QString speed_text(double bytes_per_second)
{
    if (bytes_per_second <= 0)
        return {};
    return QStringLiteral("%1/s").arg(size_text(static_cast<std::uint64_t>(bytes_per_second)));
}

} // namespace

QString TransferQueueModel::state_text(const QueueItem& item)
{
    const QString reason = to_display(item.reason);
    switch (item.state) {
    case QueueState::queued:
        return QStringLiteral("Queued");
    case QueueState::running:
        return QStringLiteral("Running");
    case QueueState::paused:
        return QStringLiteral("Paused");
    case QueueState::failed:
        return reason.isEmpty() ? QStringLiteral("Failed") : QStringLiteral("Failed: %1").arg(reason);
    case QueueState::done:
        return reason.isEmpty() ? QStringLiteral("Done") : reason;
    case QueueState::verified:
        return reason.isEmpty() ? QStringLiteral("Verified") : QStringLiteral("Verified (%1)").arg(reason);
    }
    return {};
}

QModelIndex TransferQueueModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= column_count)
        return {};
    if (!parent.isValid())
        return row < static_cast<int>(tops_.size()) ? createIndex(row, column, quintptr{0}) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= static_cast<int>(tops_.size()))
        return {};
    if (row >= static_cast<int>(top_at(parent.row()).files.size()))
        return {};
    return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex TransferQueueModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int TransferQueueModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(tops_.size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return static_cast<int>(top_at(parent.row()).files.size());
}

int TransferQueueModel::columnCount(const QModelIndex&) const
{
    return column_count;
}

const TransferQueueModel::File* TransferQueueModel::file_at(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    if (index.internalId() == 0)
        return &top_at(index.row()).row;
    return &top_at(static_cast<int>(index.internalId() - 1)).files[static_cast<std::size_t>(index.row())];
}

QVariant TransferQueueModel::data(const QModelIndex& index, int role) const
{
    const File* file = file_at(index);
    if (!file)
        return {};
    if (index.internalId() == 0 && file->item.folder)
        return folder_data(top_at(index.row()), index.column(), role);
    return file_data(*file, index.column(), role);
}

QVariant TransferQueueModel::file_data(const File& file, int column, int role) const
{
    const QueueItem& item = file.item;
    if (role == percent_role)
        return percent_of(item.transferred, item.size);
    if (role == Qt::ToolTipRole && column == state_column)
        return state_text(item);
    if (role == Qt::ToolTipRole && column == route_column)
        return route_text(item);
    if (role == Qt::TextAlignmentRole && (column == size_column || column == speed_column || column == progress_column))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case name_column:
        return to_display(platform::final_component(item.source));
    case direction_column:
        return direction_text(item.direction);
    case route_column:
        return route_text(item);
    case size_column:
        return item.size < 0 ? QString() : size_text(static_cast<std::uint64_t>(item.size));
    case progress_column: {
        const int percent = percent_of(item.transferred, item.size);
        return percent < 0 ? QString() : QStringLiteral("%1%").arg(percent);
    }
    case speed_column:
        return item.state == QueueState::running ? speed_text(file.speed) : QString();
    case state_column:
        return state_text(item);
    }
    return {};
}

// A folder row sums its files: their sizes, bytes done and speeds, and one state that
// says what needs the user most (a failure, then work under way, then what is left).
QVariant TransferQueueModel::folder_data(const Top& top, int column, int role) const
{
    std::int64_t size = 0;
    std::int64_t transferred = 0;
    double speed = 0;
    bool size_known = true;
    int failed = 0, running = 0, paused = 0, queued = 0, verified = 0;
    for (const File& file : top.files) {
        const QueueItem& item = file.item;
        if (item.size < 0)
            size_known = false;
        else
            size += item.size;
        transferred += item.transferred;
        switch (item.state) {
        case QueueState::failed: ++failed; break;
        case QueueState::running: ++running; speed += file.speed; break;
        case QueueState::paused: ++paused; break;
        case QueueState::queued: ++queued; break;
        case QueueState::verified: ++verified; break;
        case QueueState::done: break;
        }
    }
    const std::int64_t known_size = size_known ? size : -1;
    if (role == percent_role)
        return percent_of(transferred, known_size);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return role == Qt::TextAlignmentRole ? file_data(top.row, column, role) : QVariant();
    const int count = static_cast<int>(top.files.size());
    switch (column) {
    case size_column:
        return size_known ? size_text(static_cast<std::uint64_t>(size)) : QString();
    case progress_column: {
        const int percent = percent_of(transferred, known_size);
        return percent < 0 ? QString() : QStringLiteral("%1%").arg(percent);
    }
    case speed_column:
        return speed_text(speed);
    case state_column:
        if (failed > 0)
            return QStringLiteral("Failed: %1 of %2 files").arg(failed).arg(count);
        if (running > 0)
            return QStringLiteral("Running");
        if (paused > 0)
            return QStringLiteral("Paused");
        if (queued > 0)
            return QStringLiteral("Queued");
        return verified == count ? QStringLiteral("Verified") : QStringLiteral("Done");
    default:
        return file_data(top.row, column, role);
    }
}

QVariant TransferQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case name_column: return QStringLiteral("Name");
    case direction_column: return QStringLiteral("Direction");
    case route_column: return QStringLiteral("Source \u2192 Destination");
    case size_column: return QStringLiteral("Size");
    case progress_column: return QStringLiteral("Progress");
    case speed_column: return QStringLiteral("Speed");
    case state_column: return QStringLiteral("State");
    }
    return {};
}

void TransferQueueModel::add(std::span<const QueueItem> items)
{
    for (const QueueItem& item : items) {
        if (places_.contains(item.id))
            continue;
        const auto folder = item.parent != 0 ? places_.find(item.parent) : places_.end();
        if (folder != places_.end() && folder->second.file < 0 && top_at(folder->second.top).row.item.folder) {
            const int top = folder->second.top;
            const int row = static_cast<int>(tops_[static_cast<std::size_t>(top)].files.size());
            beginInsertRows(index(top, 0), row, row);
            tops_[static_cast<std::size_t>(top)].files.push_back({item});
            places_[item.id] = {top, row};
            endInsertRows();
            changed({top, -1});
            continue;
        }
        const int row = static_cast<int>(tops_.size());
        beginInsertRows({}, row, row);
        tops_.push_back({{item}, {}});
        places_[item.id] = {row, -1};
        endInsertRows();
    }
}

void TransferQueueModel::update(const QueueItem& item)
{
    const auto found = places_.find(item.id);
    if (found == places_.end())
        return;
    const Place place = found->second;
    Top& top = tops_[static_cast<std::size_t>(place.top)];
    File& file = place.file < 0 ? top.row : top.files[static_cast<std::size_t>(place.file)];
    file.item = item;
    if (item.state != QueueState::running)
        file.speed = 0;
    changed(place);
}

void TransferQueueModel::set_speed(std::int64_t id, double bytes_per_second)
{
    const auto found = places_.find(id);
    if (found == places_.end())
        return;
    const Place place = found->second;
    Top& top = tops_[static_cast<std::size_t>(place.top)];
    (place.file < 0 ? top.row : top.files[static_cast<std::size_t>(place.file)]).speed = bytes_per_second;
    changed(place);
}

void TransferQueueModel::changed(const Place& place)
{
    const QModelIndex top = index(place.top, 0);
    if (place.file >= 0)
        Q_EMIT dataChanged(index(place.file, 0, top), index(place.file, column_count - 1, top));
    // The folder row sums its files, so it changes with each of them.
    Q_EMIT dataChanged(top, index(place.top, column_count - 1));
}

void TransferQueueModel::remove(std::span<const std::int64_t> ids)
{
    const std::unordered_set<std::int64_t> gone(ids.begin(), ids.end());
    for (int top = static_cast<int>(tops_.size()) - 1; top >= 0; --top) {
        Top& entry = tops_[static_cast<std::size_t>(top)];
        if (!gone.contains(entry.row.item.id)) {
            for (int file = static_cast<int>(entry.files.size()) - 1; file >= 0; --file) {
                if (!gone.contains(entry.files[static_cast<std::size_t>(file)].item.id))
                    continue;
                beginRemoveRows(index(top, 0), file, file);
                entry.files.erase(entry.files.begin() + file);
                endRemoveRows();
            }
            if (!entry.row.item.folder || !entry.files.empty())
                continue;
        }
        beginRemoveRows({}, top, top);
        tops_.erase(tops_.begin() + top);
        endRemoveRows();
    }
    rebuild_places();
}

void TransferQueueModel::rebuild_places()
{
    places_.clear();
    for (int top = 0; top < static_cast<int>(tops_.size()); ++top) {
        const Top& entry = tops_[static_cast<std::size_t>(top)];
        places_[entry.row.item.id] = {top, -1};
        for (int file = 0; file < static_cast<int>(entry.files.size()); ++file)
            places_[entry.files[static_cast<std::size_t>(file)].item.id] = {top, file};
    }
}

std::vector<std::int64_t> TransferQueueModel::file_ids(const QModelIndexList& rows) const
{
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    const auto take = [&](const File& file) {
        if (seen.insert(file.item.id).second)
            ids.push_back(file.item.id);
    };
    for (const QModelIndex& row : rows) {
        const File* file = file_at(row);
        if (!file)
            continue;
        if (row.internalId() == 0 && file->item.folder) {
            for (const File& inner : top_at(row.row()).files)
                take(inner);
        } else {
            take(*file);
        }
    }
    return ids;
}

std::vector<std::int64_t> TransferQueueModel::all_file_ids() const
{
    std::vector<std::int64_t> ids;
    for (const Top& top : tops_) {
        if (!top.row.item.folder)
            ids.push_back(top.row.item.id);
        for (const File& file : top.files)
            ids.push_back(file.item.id);
    }
    return ids;
}

const QueueItem* TransferQueueModel::item(std::int64_t id) const
{
    const auto found = places_.find(id);
    if (found == places_.end())
        return nullptr;
    const Top& top = top_at(found->second.top);
    return found->second.file < 0 ? &top.row.item : &top.files[static_cast<std::size_t>(found->second.file)].item;
}

} // namespace qvl::ui
