#include "ui/file_list_model.h"

#include "ui/observable_text.h"

#include "core/permissions_text.h"

PanelTime PanelTime::from(const LocalDateTime& time)
{
    return {time.year, static_cast<std::uint8_t>(time.month), static_cast<std::uint8_t>(time.day),
            static_cast<std::uint8_t>(time.hour), static_cast<std::uint8_t>(time.minute)};
}

LocalDateTime PanelTime::to_local() const
{
    return {year, month, day, hour, minute, 0, 0};
}

PanelRow PanelRow::from(const FileInfo& file_info)
{
    PanelRow row{file_info.name, file_info.size, std::nullopt, file_info.is_dir, {}};
    if (file_info.modified)
        row.modified = PanelTime::from(*file_info.modified);
    row.permissions = qvl::permissions_text(file_info);
    return row;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return show_permissions_ ? PermissionsColumn + 1 : ModifiedColumn + 1;
}

QString FileListModel::size_text(const PanelRow& row)
{
    if (row.is_dir)
        return QStringLiteral("<DIR>");
    return QString::fromStdString(FileManager::get_file_size_human(row.size));
}

QString FileListModel::modified_text(const PanelRow& row)
{
    return row.modified ? QString::fromStdString(format_modified(row.modified->to_local())) : QString();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const PanelRow& entry = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn: return qvl::ui::to_display(entry.name);
        case SizeColumn: return size_text(entry);
        case ModifiedColumn: return modified_text(entry);
        case PermissionsColumn: return QString::fromStdString(entry.permissions);
        default: return {};
        }
    case TagRole:
        return entry.is_dir ? QStringLiteral("directory") : QStringLiteral("file");
    case NameBytesRole:
        return QByteArray(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn: return QStringLiteral("Name");
    case SizeColumn: return QStringLiteral("Size");
    case ModifiedColumn: return QStringLiteral("Modified");
    case PermissionsColumn: return QStringLiteral("Permissions");
    default: return {};
    }
}

const PanelRow* FileListModel::find(const std::string& name) const
{
    for (const PanelRow& candidate : rows_)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

void FileListModel::set_show_permissions(bool shown)
{
    if (shown == show_permissions_)
        return;
    beginResetModel();
    show_permissions_ = shown;
    endResetModel();
}

void FileListModel::clear()
{
    set_rows({});
}

void FileListModel::set_rows(std::vector<PanelRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}
