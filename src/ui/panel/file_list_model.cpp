/*
 * Turns a folder's entries into a sortable, filterable Qt table and handles drags and drops of its
 * rows. Rows enter through set_rows(), which numbers them in listing order; that number breaks
 * ties in a sort and indexes the case-folded names. Without a filter rows_ is the sole copy; with
 * one, all_rows_ holds the whole listing and rows_ the matching part. Views read cells through
 * data(), which looks up compare marks and folder sizes by name. Drops are refused until
 * set_drop_target() has supplied a callback.
 */
#include "ui/panel/file_list_model.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "ui/widgets/native_text.h"
#include "ui/widgets/path_text.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include <algorithm>

#include "core/listing/local_listing.h"
#include "core/listing/permissions_text.h"
#include "jobs/name_matcher.h"

namespace qvl::ui {

// Seconds are dropped here, so two files changed within the same minute tie in the Modified column
// and fall back to listing order.
PanelTime PanelTime::from(const LocalDateTime& time)
{
    return {time.year, static_cast<std::uint8_t>(time.month), static_cast<std::uint8_t>(time.day),
            static_cast<std::uint8_t>(time.hour), static_cast<std::uint8_t>(time.minute)};
}

LocalDateTime PanelTime::to_local() const
{
    return {year, month, day, hour, minute, 0, 0};
}

// The sum is exact: size 8, modified 8, listing_order 4, is_dir 1 and permissions 11 (ten
// characters and a length) make 32. One more field, even of a byte, breaks the build.
static_assert(sizeof(PanelRow) <= sizeof(std::string) + 32, "a row's fields beside its name fit 32 bytes");

void PermissionsText::assign(std::string_view text)
{
    // The length is limited before the copy, which keeps the copy inside text_: of a 12-character
    // text the first 10 are kept. No terminator is written, so readers must go through view().
    length_ = static_cast<std::uint8_t>(std::min(text.size(), capacity));
    std::copy_n(text.data(), length_, text_);
}

PanelRow PanelRow::from(FileInfo file_info)
{
    PanelRow row{{}, file_info.size, {}, 0, file_info.is_dir, {}};
    // Without a time the row keeps the unknown year, which modified_text() shows as an empty cell.
    if (file_info.modified)
        row.modified = PanelTime::from(*file_info.modified);
    row.permissions.assign(qvl::permissions_text(file_info));
    // Moved out last, after permissions_text() has read the complete record.
    row.name = std::move(file_info.name);
    return row;
}

PanelRow PanelRow::from(const qvl::LocalEntry& entry)
{
    // The row gets its own copy of the name, so it does not depend on the entry afterwards. The
    // listing order of 0 is a placeholder until set_rows() numbers the rows.
    PanelRow row{std::string(entry.name), entry.size, PanelTime::from(entry.modified), 0, entry.is_dir(), {}};
    // As a local record's text reads: the nine permission bits, no set-id or sticky ones.
    row.permissions.assign(qvl::mode_text(row.is_dir ? 'd' : '-', entry.mode & 0777));
    return row;
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table has rows under the invalid root index alone; a cell that reported children
    // would make it look like a tree.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // Columns count from 0, so the last one plus 1 is the number shown: 4 with permissions, 3
    // without.
    return show_permissions_ ? PermissionsColumn + 1 : ModifiedColumn + 1;
}

// Knows nothing of computed folder sizes; shown_size_text() tries those first and falls back on
// this text.
QString FileListModel::size_text(const PanelRow& row)
{
    if (row.is_dir)
        return QStringLiteral("<DIR>");
    return QString::fromStdString(FileManager::get_file_size_human(row.size));
}

QString FileListModel::modified_text(const PanelRow& row)
{
    return row.modified.known() ? QString::fromStdString(format_modified(row.modified.to_local())) : QString();
}

namespace {

// Soft tints that keep the text readable in light and dark palettes alike.
QColor mark_colour(CompareMark mark)
{
    switch (mark) {
    case CompareMark::only_here: return QColor(80, 160, 255, 90);
    case CompareMark::newer_here: return QColor(60, 190, 90, 90);
    case CompareMark::older_here: return QColor(240, 170, 40, 90);
    case CompareMark::differs: return QColor(230, 70, 70, 90);
    case CompareMark::same:
    case CompareMark::none: break;
    }
    // The invalid colour tells data() to draw neither tint nor dot. A row marked `same` ends here
    // too, though mark_text() still gives it a tooltip.
    return {};
}

QIcon mark_dot(QColor colour)
{
    // The tints have an alpha of 90, too faint for a small dot, so the dot is drawn opaque.
    colour.setAlpha(255);
    // data() asks for the dot again and again as cells are painted, so each colour's icon is drawn
    // once and kept.
    static QHash<QRgb, QIcon> dots;
    // A colour not seen before gets a null icon inserted here, which the next test takes as the
    // sign to draw it.
    QIcon& dot = dots[colour.rgb()];
    if (dot.isNull()) {
        QPixmap picture(12, 12);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(colour.darker(140));
        painter.setBrush(colour);
        // 1.5 + 9 + 1.5 fills the 12 pixels and leaves a margin for the outline and its smoothed
        // edge.
        painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        dot = QIcon(picture);
    }
    return dot;
}

QString mark_text(CompareMark mark)
{
    switch (mark) {
    case CompareMark::only_here: return QStringLiteral("Only in this panel");
    case CompareMark::newer_here: return QStringLiteral("Newer here");
    case CompareMark::older_here: return QStringLiteral("Older here");
    case CompareMark::same: return QStringLiteral("The same in both panels");
    case CompareMark::differs: return QStringLiteral("Differs: same time, other size");
    case CompareMark::none: break;
    }
    return {};
}

} // namespace

void FileListModel::set_compare_marks(std::unordered_map<std::string, CompareMark> marks)
{
    marks_ = std::move(marks);
    // An empty table has no last row to name in the signal. The range spans the columns because
    // the tooltip applies to the whole row, not just to the Name cell.
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

CompareMark FileListModel::compare_mark(const PanelRow& row) const
{
    // Spares hashing the name for each painted cell while no comparison is shown.
    if (marks_.empty())
        return CompareMark::none;
    const auto found = marks_.find(row.name);
    return found == marks_.end() ? CompareMark::none : found->second;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    // An index from before a reset may point past the end of a shorter listing; it gets an empty
    // value.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const PanelRow& entry = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn: return qvl::ui::to_display(entry.name);
        case SizeColumn: return shown_size_text(entry);
        case ModifiedColumn: return modified_text(entry);
        case PermissionsColumn: {
            const std::string_view text = entry.permissions.view();
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        default: return {};
        }
    case TagRole:
        return entry.is_dir ? QStringLiteral("directory") : QStringLiteral("file");
    case NameBytesRole:
        // Names are native bytes and need not be valid UTF-8, so code that must find the entry
        // again reads this role instead of the display text.
        return QByteArray(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
    case CompareMarkRole:
        return static_cast<int>(compare_mark(entry));
    case Qt::BackgroundRole:
        if (index.column() == NameColumn)
            if (const QColor colour = mark_colour(compare_mark(entry)); colour.isValid())
                return colour;
        return {};
    case Qt::DecorationRole:
        // A dot that stays visible on a selected row, whose tint the selection covers.
        if (index.column() == NameColumn)
            if (const QColor colour = mark_colour(compare_mark(entry)); colour.isValid())
                return mark_dot(colour);
        return {};
    case Qt::ToolTipRole:
        if (const QString text = mark_text(compare_mark(entry)); !text.isEmpty())
            return text;
        return {};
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

// Searches the rows shown, so a name hidden by the filter is not found. The pointer goes stale as
// soon as rows_ is sorted, filtered or replaced.
const PanelRow* FileListModel::find(const std::string& name) const
{
    for (const PanelRow& candidate : rows_)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

void FileListModel::set_show_permissions(bool shown)
{
    // A reset makes views drop their selection and current row, so it is avoided when nothing
    // changes.
    if (shown == show_permissions_)
        return;
    beginResetModel();
    show_permissions_ = shown;
    endResetModel();
}

void FileListModel::clear()
{
    // Going through set_rows() drops the compare marks too, while the filter, sort order and
    // folder sizes stay.
    set_rows({});
}

void FileListModel::set_rows(std::vector<PanelRow> rows)
{
    beginResetModel();
    marks_.clear();
    // Numbered before sorting, while the position still is the listing order. The numbers run from
    // 0 to size - 1 without gaps, so they can serve as indexes into folded_names_.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].listing_order = static_cast<std::uint32_t>(i);
    sort_rows(rows);
    if (filter_.empty()) {
        rows_ = std::move(rows);
    } else {
        all_rows_ = std::move(rows);
        // Forces new folded names: apply_filter() compares sizes alone and would not notice a
        // different listing of the same length.
        folded_names_.clear();
        apply_filter();
    }
    endResetModel();
}

void FileListModel::set_filter(const std::string& text)
{
    if (text == filter_)
        return;
    beginResetModel();
    // Runs only when going from no filter to one. Between two filters all_rows_ already holds the
    // listing, and rows_ is just a part of it.
    if (filter_.empty())
        all_rows_ = std::move(rows_); // rows_ is made anew from them below
    filter_ = text;
    if (filter_.empty()) {
        // No sorting is needed here, because sort() keeps all_rows_ in the current order while a
        // filter is set.
        rows_ = std::move(all_rows_);
        all_rows_.clear();
        folded_names_.clear();
    } else {
        apply_filter();
    }
    endResetModel();
}

// Refills rows_ without telling the views, so callers must be inside a model reset.
void FileListModel::apply_filter()
{
    // Names are folded once per listing, so changing the filter text costs just the search. Stored
    // by listing_order, they stay right when all_rows_ is sorted anew.
    if (folded_names_.size() != all_rows_.size()) {
        folded_names_.assign(all_rows_.size(), {});
        for (const PanelRow& row : all_rows_)
            folded_names_[row.listing_order] = jobs::fold_case(row.name);
    }
    const std::string folded = jobs::fold_case(filter_);
    const bool wildcards = folded.find_first_of("*?") != std::string::npos;
    // Only `*` and `?` are special: every other character of the text stands for itself.
    std::string pattern;
    // For example `a[1]*` becomes `a\[1\]*`: the brackets are matched as they are, and the star
    // keeps its meaning.
    if (wildcards)
        for (const char c : folded) {
            if (c == '[' || c == ']' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
    rows_.clear();
    // all_rows_ is walked in its sort order, so the matches come out sorted.
    for (const PanelRow& row : all_rows_) {
        const std::string& name = folded_names_[row.listing_order];
        // Plain text may stand anywhere in the name, while a pattern has to cover all of it: `txt`
        // finds "txt_old", `*.txt` does not.
        if (wildcards ? jobs::glob_match(pattern, name) : name.find(folded) != std::string::npos)
            rows_.push_back(row);
    }
}

void FileListModel::set_folder_size(const std::string& name, std::uint64_t bytes)
{
    // The key is the bare name, without its folder, and set_rows() leaves it in place.
    // forget_folder_sizes() must run before another folder is listed, or a folder of the same name
    // there would show this size.
    folder_sizes_[name] = bytes;
    for (int row = 0; row < rowCount(); ++row)
        if (rows_[static_cast<std::size_t>(row)].name == name)
            Q_EMIT dataChanged(index(row, SizeColumn), index(row, SizeColumn));
}

std::optional<std::uint64_t> FileListModel::folder_size(const std::string& name) const
{
    const auto found = folder_sizes_.find(name);
    if (found == folder_sizes_.end())
        return std::nullopt;
    return found->second;
}

void FileListModel::forget_folder_sizes()
{
    folder_sizes_.clear();
}

QString FileListModel::shown_size_text(const PanelRow& row) const
{
    // The optional is tested, not the number, so a folder known to hold 0 bytes shows that size
    // and not "<DIR>".
    if (row.is_dir && !folder_sizes_.empty())
        if (const std::optional<std::uint64_t> bytes = folder_size(row.name))
            return QString::fromStdString(FileManager::get_file_size_human(*bytes));
    return size_text(row);
}

void FileListModel::sort(int column, Qt::SortOrder order)
{
    // Qt passes -1 for "no sort column"; that and other unknown columns leave the order as it is.
    if (column < NameColumn || column > PermissionsColumn)
        return;
    // Must come before the persistent indexes are read, since views may create theirs in answer to
    // this signal.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> orders;
    orders.reserve(static_cast<std::size_t>(before.size()));
    // Read before sorting, while index.row() still refers to the old order.
    for (const QModelIndex& index : before)
        orders.push_back(rows_[static_cast<std::size_t>(index.row())].listing_order);
    sort_column_ = column;
    sort_order_ = order;
    sort_rows(rows_);
    // The full listing is sorted along with the shown part, so a later change of filter finds it
    // in order.
    if (!filter_.empty())
        sort_rows(all_rows_);
    // Persistent indexes (the selection, the current row) follow their rows.
    std::vector<int> place(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        place[rows_[i].listing_order] = static_cast<int>(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(index(place[orders[static_cast<std::size_t>(i)]], before[i].column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::sort_rows(std::vector<PanelRow>& rows) const
{
    const bool descending = sort_order_ == Qt::DescendingOrder;
    // Compares the column's key only; 0 for a tie.
    auto key = [this](const PanelRow& a, const PanelRow& b) -> int {
        switch (sort_column_) {
        case SizeColumn:
            return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
        case ModifiedColumn: {
            // Minutes since year 0, enough to order; a row without a time comes first.
            const auto time = [](const PanelRow& row) -> std::int64_t {
                if (!row.modified.known())
                    return -1;
                const PanelTime& t = row.modified;
                // 13 and 32 exceed the highest month and day, so a smaller unit cannot outweigh a
                // larger one. 2024-03-05 14:30 gives 2024 * 13 + 3 = 26315, then 842085 with the
                // day, 20210054 with the hour and 1212603270 with the minute. Good for comparing,
                // not for measuring time between rows.
                return ((((std::int64_t{t.year} * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60) + t.minute;
            };
            return time(a) < time(b) ? -1 : time(b) < time(a) ? 1 : 0;
        }
        case PermissionsColumn:
            return a.permissions.view().compare(b.permissions.view());
        default:
            // Names are not compared: the listing came in name order, so its numbers stand for
            // them.
            return a.listing_order < b.listing_order ? -1 : a.listing_order > b.listing_order ? 1 : 0;
        }
    };
    const auto before = [&](const PanelRow& a, const PanelRow& b) {
        // Decided before the direction is looked at, so folders stay on top in descending order
        // too.
        if (a.is_dir != b.is_dir)
            return a.is_dir;
        const int order = key(a, b);
        if (order != 0)
            return descending ? order > 0 : order < 0;
        // Ties run in listing order in both directions. As the numbers are unique, no two rows
        // compare equal, and std::sort needs no stability to give the same result each time.
        return a.listing_order < b.listing_order;
    };
    // A listing arrives in name order, so in the usual order there is nothing to move.
    if (!std::is_sorted(rows.begin(), rows.end(), before))
        std::sort(rows.begin(), rows.end(), before);
}

namespace {

QString file_uri(const std::string& path)
{
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

// The paths of a drop: our own list of exact paths, else local file URIs.
std::vector<std::string> dropped_paths(const QMimeData* data, const void** from_panel)
{
    std::vector<std::string> paths;
    *from_panel = nullptr;
    // Our own format wins when both are present, as it carries the source panel along with the
    // paths.
    if (data->hasFormat(QLatin1String(FileListModel::paths_mime_type))) {
        QDataStream in(data->data(QLatin1String(FileListModel::paths_mime_type)));
        // The layout must match what mimeData() writes: the panel's address first, then one
        // QByteArray per path up to the end.
        quintptr panel = 0;
        in >> panel;
        *from_panel = reinterpret_cast<const void*>(panel);
        while (!in.atEnd()) {
            QByteArray path;
            in >> path;
            paths.push_back(path.toStdString());
        }
        return paths;
    }
    for (const QByteArray& line : data->data(QStringLiteral("text/uri-list")).split('\n')) {
        // Lines end in CR LF, so splitting at "\n" leaves a "\r" that trimming removes. Blank
        // lines, comments and other schemes fail the prefix test.
        const QByteArray uri = line.trimmed();
        if (!uri.startsWith("file://"))
            continue;
        QByteArray path = QByteArray::fromPercentEncoding(uri.mid(7));
        if (!path.startsWith('/')) { // file://host/path: only this machine's files
            const qsizetype slash = path.indexOf('/');
            if (slash < 0 || (path.left(slash) != "localhost"))
                continue;
            path = path.mid(slash);
        }
        paths.push_back(path.toStdString());
    }
    return paths;
}

} // namespace

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled; // the empty space: the listed folder
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
    // A file row can be dragged but is no target, since a drop onto a row means into that folder.
    if (rows_[static_cast<std::size_t>(index.row())].is_dir)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList FileListModel::mimeTypes() const
{
    return {QLatin1String(paths_mime_type), QStringLiteral("text/uri-list")};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<int> rows;
    // A view passes one index per selected cell, so a row turns up once for each of its columns;
    // it must be dragged once.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && std::find(rows.begin(), rows.end(), index.row()) == rows.end())
            rows.push_back(index.row());
    // Puts the paths in the order shown, whatever order the rows were selected in.
    std::sort(rows.begin(), rows.end());
    QByteArray encoded;
    QDataStream out(&encoded, QIODevice::WriteOnly);
    out << reinterpret_cast<quintptr>(drop_.panel);
    QString uris;
    for (int row : rows) {
        const std::string path = qvl::ui::join_path(drop_.folder, rows_[static_cast<std::size_t>(row)].name);
        out << QByteArray(path.data(), static_cast<qsizetype>(path.size()));
        uris += file_uri(path) + QStringLiteral("\r\n");
    }
    auto* data = new QMimeData;
    data->setData(QLatin1String(paths_mime_type), encoded);
    // A file URI names a path on this machine, so remote rows offer just the private format, which
    // other applications do not pick up.
    if (drop_.local)
        data->setData(QStringLiteral("text/uri-list"), uris.toLatin1());
    return data;
}

bool FileListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                    const QModelIndex& parent) const
{
    // Without a callback there is nobody to carry out the drop, so the view shows it as refused.
    if (!drop_.on_drop || (action != Qt::CopyAction && action != Qt::MoveAction))
        return false;
    if (parent.isValid() && !rows_[static_cast<std::size_t>(parent.row())].is_dir)
        return false;
    return data->hasFormat(QLatin1String(paths_mime_type)) || data->hasFormat(QStringLiteral("text/uri-list"));
}

bool FileListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const void* from = nullptr;
    std::vector<std::string> paths = dropped_paths(data, &from);
    // A list of web links, for example, passes the format check but yields no local path; the
    // callback is then not called.
    if (paths.empty())
        return false;
    // A drop between rows goes into the listed folder; onto a folder row, into it.
    const std::string folder = parent.isValid()
        ? qvl::ui::join_path(drop_.folder, rows_[static_cast<std::size_t>(parent.row())].name)
        : drop_.folder;
    drop_.on_drop(std::move(paths), folder, action == Qt::MoveAction, from);
    // The copy or move job lists the panels again; the view must not remove dragged rows.
    return false;
}

} // namespace qvl::ui
