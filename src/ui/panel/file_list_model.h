#pragma once
// FileListModel: the rows of one panel, a flat table over a plain vector. A refresh
// replaces the vector in one model reset; cell texts are formed only when a row is
// painted, so a folder of 100,000 entries costs one small record per row.

#include "jobs/file_manager.h"

#include <QAbstractTableModel>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvl {
struct LocalEntry;
} // namespace qvl

namespace qvl::ui {

// A local time to the minute, all that the panel shows, in 8 bytes. Fields come from
// the C library's broken-down time, so each fits its byte, and no year it gives is the
// one that marks an unknown time.
struct PanelTime {
    static constexpr std::int32_t unknown_year = INT32_MIN;
    std::int32_t year = unknown_year;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;

    static PanelTime from(const LocalDateTime& time);
    bool known() const { return year != unknown_year; }
    LocalDateTime to_local() const; // seconds and below are zero
};

// The text of the permissions column, kept in the row itself: every source's text
// fits in 10 bytes ("drwxr-xr-x"); a longer one would be cut there.
class PermissionsText {
public:
    static constexpr std::size_t capacity = 10;
    void assign(std::string_view text);
    std::string_view view() const { return {text_, length_}; }

private:
    char text_[capacity] = {};
    std::uint8_t length_ = 0;
};

// One row in 64 bytes (and the name's own bytes when it is long): a panel holds one
// per entry of its folder.
struct PanelRow {
    std::string name;     // the entry's exact name, native bytes
    std::uint64_t size = 0;
    PanelTime modified;
    std::uint32_t listing_order = 0;  // place in the listing, which is the name order
    bool is_dir = false;
    PermissionsText permissions;  // "drwxr-xr-x" style; the column is shown for remote folders

    static PanelRow from(FileInfo file_info); // takes the name over
    static PanelRow from(const qvl::LocalEntry& entry);
};

// How a row compared with the other panel's entry of the same name (Compare Folders).
enum class CompareMark : std::uint8_t { none, only_here, newer_here, older_here, same, differs };

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, PermissionsColumn };
    enum Role {
        TagRole = Qt::UserRole,   // "directory" or "file"
        NameBytesRole,            // QByteArray of the exact name
        CompareMarkRole,          // the row's CompareMark, as an int
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Remote folders show a fourth column with the permissions text.
    void set_show_permissions(bool shown);
    bool shows_permissions() const { return show_permissions_; }

    // Sorts by a column; folders stay first in every order, and ties keep the listing
    // order. Name order is the listing's own. Kept for the rows of later listings.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }

    // Drag and drop. Rows leave as the exact paths of their entries in `folder` (and,
    // for local ones, as file URIs for other applications); a drop calls `on_drop`
    // with the dropped paths, the target folder (a folder row or the listed folder),
    // whether they were moved, and the panel they came from (null from elsewhere).
    struct DropTarget {
        std::string folder;
        bool local = true;
        const void* panel = nullptr;
        std::function<void(std::vector<std::string>, std::string, bool, const void*)> on_drop;
    };
    void set_drop_target(DropTarget target) { drop_ = std::move(target); }
    static constexpr const char* paths_mime_type = "application/x-quorvel-paths";
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

    void clear();
    // Takes the rows in listing order and shows them in the current sort order (those
    // the filter lets through, while one is set).
    void set_rows(std::vector<PanelRow> rows);
    // The rows shown.
    const std::vector<PanelRow>& rows() const { return rows_; }

    // Shows only the rows whose names contain `text`, ignoring case; with `*` or `?` in
    // it, the rows whose whole names match it as a wildcard pattern. Empty shows all.
    void set_filter(const std::string& text);
    const std::string& filter() const { return filter_; }
    // The rows of the listing, shown or not.
    std::size_t total_rows() const { return filter_.empty() ? rows_.size() : all_rows_.size(); }

    // A folder's total size, shown in place of "<DIR>" until forget_folder_sizes().
    void set_folder_size(const std::string& name, std::uint64_t bytes);
    std::optional<std::uint64_t> folder_size(const std::string& name) const;
    void forget_folder_sizes();
    const PanelRow& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    // Marks rows by name (a coloured Name cell and a tooltip) until the next rows come.
    void set_compare_marks(std::unordered_map<std::string, CompareMark> marks);
    CompareMark compare_mark(const PanelRow& row) const;
    // The first row with exactly this name, or nullptr.
    const PanelRow* find(const std::string& name) const;

    // The cell texts exactly as the panel shows them.
    static QString size_text(const PanelRow& row);
    static QString modified_text(const PanelRow& row);

private:
    void sort_rows(std::vector<PanelRow>& rows) const;
    // rows_ anew from all_rows_, for the filter.
    void apply_filter();
    QString shown_size_text(const PanelRow& row) const;

    std::vector<PanelRow> rows_;
    // While a filter is set: every row of the listing, in the sort order, and their
    // case-folded names by listing order (made at the filter's first use).
    std::vector<PanelRow> all_rows_;
    std::vector<std::string> folded_names_;
    std::string filter_;
    std::unordered_map<std::string, std::uint64_t> folder_sizes_;
    std::unordered_map<std::string, CompareMark> marks_;
    bool show_permissions_ = false;
    DropTarget drop_;
    int sort_column_ = NameColumn;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

} // namespace qvl::ui
