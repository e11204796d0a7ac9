#include "ui/panel/panel.h"

#include "jobs/file_manager.h"
#include "jobs/job.h"
#include "jobs/remote_walk.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel_frame.h"
#include "ui/panel/panel_list_view.h"
#include "ui/widgets/name_edit.h"
#include "ui/widgets/path_text.h"
#include "ui/panel/removal_command.h"
#include "ui/widgets/user_prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>

namespace qvl::ui {
namespace {

// Runs `handler` on a double-click of the first mouse button anywhere in the list,
// rows or empty space; the click itself is consumed, so a listing that the handler
// starts is not disturbed by the view's own double-click handling. A press on the
// empty space below the rows keeps the selection, so such a double-click still acts
// on the selected rows; it still gives the list the focus.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QTreeView* tree, std::function<void()> handler)
        : QObject(tree)
        , tree_(tree)
        , handler_(std::move(handler))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick && event->type() != QEvent::MouseButtonPress)
            return QObject::eventFilter(watched, event);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            if (tree_->indexAt(mouse->position().toPoint()).isValid())
                return false;
            tree_->setFocus(Qt::MouseFocusReason);
            return true;
        }
        handler_();
        return true;
    }

private:
    QTreeView* tree_;
    std::function<void()> handler_;
};

// A press anywhere in the frame, also where nothing takes the focus (the title, the
// border, the "Path:" label, a disabled button), marks the panel as the one worked in.
// It watches the whole application, since a press goes to the child under the pointer.
class PressFilter : public QObject {
public:
    PressFilter(QWidget* frame, std::function<void()> pressed)
        : QObject(frame)
        , frame_(frame)
        , pressed_(std::move(pressed))
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == frame_ || frame_->isAncestorOf(widget))
                pressed_();
        }
        return false;
    }

private:
    QWidget* frame_;
    std::function<void()> pressed_;
};

// The keys in a panel's list: the commands' keys come from the window's table of
// actions (`run_key`). Keys it does not take keep the list's meaning: moving the
// cursor, marking (Insert, Space, Ctrl+A) and typing (jump to the first row that
// starts with the typed text).
class PanelKeys : public QObject {
public:
    PanelKeys(QTreeView* tree, std::function<bool(QKeyCombination)> run_key)
        : QObject(tree)
        , run_key_(std::move(run_key))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // Shift+Tab arrives as Backtab, with or without Shift; Ctrl+Shift+Tab as Ctrl+Backtab.
        if (key->key() == Qt::Key_Backtab)
            modifiers &= Qt::ControlModifier;
        return run_key_(QKeyCombination(modifiers, static_cast<Qt::Key>(key->key())));
    }

private:
    std::function<bool(QKeyCombination)> run_key_;
};

// Escape in the filter's field closes the filter; Return and the arrows go to the
// list, with the filter kept.
class FilterKeys : public QObject {
public:
    FilterKeys(QObject* parent, std::function<void(int)> pressed)
        : QObject(parent)
        , pressed_(std::move(pressed))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down
                || key == Qt::Key_Up) {
                event->accept();
                if (event->type() == QEvent::KeyPress)
                    pressed_(key);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> pressed_;
};

QString grouped(std::uint64_t number)
{
    return QLocale(QLocale::English).toString(static_cast<qulonglong>(number));
}

// The confirmation of Delete: its first line, the entries (a folder with what it holds,
// where that was counted), where they are, and that it cannot be undone.
QString confirmation_text(const std::vector<std::string>& names,
                          const std::map<std::string, jobs::TreeCount>& counts, const std::string& server)
{
    const auto entry = [&counts](const std::string& name) {
        QString shown = to_display(name);
        if (const auto count = counts.find(name); count != counts.end())
            shown += QStringLiteral(" (%1 files in %2 folders)")
                         .arg(grouped(count->second.files), grouped(count->second.folders));
        return shown;
    };
    QString text = QStringLiteral("Are you sure you want to delete selected items?\n\n");
    if (names.size() == 1) {
        text += entry(names.front());
    } else {
        constexpr std::size_t shown = 5;
        text += QStringLiteral("%1 items:").arg(names.size());
        for (std::size_t i = 0; i < std::min(shown, names.size()); ++i)
            text += QStringLiteral("\n") + entry(names[i]);
        if (names.size() > shown)
            text += QStringLiteral("\n\u2026");
    }
    if (!server.empty())
        text += QStringLiteral("\n\nOn the server %1.").arg(to_display(server));
    return text + QStringLiteral("\n\nThis cannot be undone.");
}

} // namespace

Panel::Panel(PanelHost host)
    : host_(std::move(host))
{
}

Panel::~Panel() = default;

PanelFrame* Panel::build(const QString& title, QWidget* parent)
{
    frame_ = new PanelFrame(title, parent);
    path.bind(frame_->path_entry());
    QObject::connect(frame_->path_entry(), &QLineEdit::returnPressed, this, [this] { refresh(); });
    QObject::connect(frame_->browse_button(), &QPushButton::clicked, this, [this] { browse(); });
    QObject::connect(frame_->bookmarks_button(), &QPushButton::clicked, this, [this] { Q_EMIT bookmarks_requested(); });
    QObject::connect(frame_->cancel_button(), &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(frame_->reconnect_button(), &QPushButton::clicked, this, [this] { Q_EMIT reconnect_requested(); });
    QObject::connect(frame_->disconnect_button(), &QPushButton::clicked, this,
                     [this] { Q_EMIT disconnect_requested(); });
    QTreeView* list = frame_->list();
    list->viewport()->installEventFilter(new DoubleClickFilter(list, [this] { open_selected(); }));
    list->installEventFilter(
        new PanelKeys(list, [this](QKeyCombination key) { return host_.run_key && host_.run_key(*this, key); }));
    QObject::connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
        QMenu* menu = context_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list->viewport()->mapToGlobal(at));
    });
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { Q_EMIT selection_changed(); });
    QObject::connect(model(), &QAbstractItemModel::modelReset, this, [this] { Q_EMIT selection_changed(); });
    QObject::connect(list->header(), &QHeaderView::sortIndicatorChanged, this,
                     [this](int column, Qt::SortOrder order) { Q_EMIT sort_changed(column, order == Qt::DescendingOrder); });
    QObject::connect(frame_->list(), &PanelListView::space_pressed, this, [this] { compute_folder_sizes(); });
    QObject::connect(frame_->list(), &PanelListView::middle_clicked, this,
                     [this](int row) { open_in_new_tab(model()->row(row).name); });
    QObject::connect(frame_->tab_bar(), &QTabBar::currentChanged, this, [this](int index) { activate_tab(index); });
    QObject::connect(frame_->tab_bar(), &QTabBar::tabCloseRequested, this, [this](int index) {
        activate_tab(index);
        close_tab();
    });
    QObject::connect(frame_->filter_field(), &QLineEdit::textChanged, this,
                     [this](const QString& text) { apply_filter(text.toStdString()); });
    frame_->filter_field()->installEventFilter(new FilterKeys(frame_->filter_field(), [this](int key) {
        if (key == Qt::Key_Escape)
            close_filter();
        else
            tree()->setFocus();
    }));
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setSingleShot(true);
    // A burst of changes on disk makes one relist per interval, not one per change.
    refresh_timer_->setInterval(300);
    QObject::connect(refresh_timer_, &QTimer::timeout, this, [this] {
        if (pending_calls_ == 0)
            keep_view_while([this] { this->list(listed_path_); });
    });
    new PressFilter(frame_, [this] { Q_EMIT activated(); });
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && frame_ && frame_->isAncestorOf(now))
            Q_EMIT activated();
    });
    return frame_;
}

QTreeView* Panel::tree() const
{
    return frame_->list();
}

FileListModel* Panel::model() const
{
    return frame_->model();
}

std::vector<std::string> Panel::marked_names() const
{
    return frame_->marked_names();
}

std::vector<std::string> Panel::selected_names() const
{
    std::vector<std::string> names = marked_names();
    if (names.empty())
        if (const std::optional<std::string> cursor = cursor_name())
            names.push_back(*cursor);
    return names;
}

std::optional<std::string> Panel::cursor_name() const
{
    const QModelIndex current = tree()->currentIndex();
    if (current.isValid())
        return model()->row(current.row()).name;
    return std::nullopt;
}

std::vector<std::string> Panel::selected_paths() const
{
    std::vector<std::string> paths;
    for (const std::string& name : selected_names())
        paths.push_back(joined(name));
    return paths;
}

std::optional<std::string> Panel::current_name() const
{
    if (std::optional<std::string> cursor = cursor_name())
        return cursor;
    const std::vector<std::string> names = marked_names();
    if (!names.empty())
        return names.front();
    return std::nullopt;
}

std::optional<Panel::CurrentEntry> Panel::current_entry() const
{
    const std::optional<std::string> name = current_name();
    if (!name)
        return std::nullopt;
    const PanelRow* row = model()->find(*name);
    return CurrentEntry{*name, joined(*name), row && row->is_dir};
}

std::string Panel::joined(const std::string& name) const
{
    // The rows belong to the folder listed last, which the path field may no longer
    // name if the user has typed since; join with that folder.
    return join_path(listed_path_, name);
}

void Panel::set_source(std::unique_ptr<FolderSource> source, const QString& title, bool session_controls)
{
    ++listing_generation_; // answers of the old source are dropped
    pending_calls_ = 0;
    source_ = std::move(source);
    listed_path_.clear();
    frame_->setTitle(title);
    frame_->show_remote_controls(session_controls);
    frame_->offer_reconnect(false);
    frame_->set_busy(false);
    frame_->browse_button()->setToolTip(session_controls ? QStringLiteral("Home folder on the server") : QString());
    model()->set_show_permissions(session_controls);
    model()->clear();
    // A server's rows have the permissions text, which takes the rest of the width.
    tree()->setColumnWidth(FileListModel::NameColumn, session_controls ? 240 : 300);
    tree()->setColumnWidth(FileListModel::SizeColumn, session_controls ? 90 : 100);
    tree()->setColumnWidth(FileListModel::ModifiedColumn, session_controls ? 130 : 150);
}

void Panel::show_server(std::unique_ptr<FolderSource> source, const QString& title)
{
    close_archive();
    if (!local_)
        local_ = Saved{std::move(source_), listed_path_.empty() ? path.get() : listed_path_, frame_->title()};
    set_source(std::move(source), title, true);
}

void Panel::leave_server()
{
    parked_.reset(); // its connection is closing
    if (!local_)
        return;
    close_archive();
    Saved saved = std::move(*local_);
    local_.reset();
    set_source(std::move(saved.source), saved.title, false);
    path.set(saved.path);
    refresh();
}

std::string Panel::local_path() const
{
    return local_ ? local_->path : path.get();
}

void Panel::refresh()
{
    list(path.get());
}

void Panel::list(const std::string& folder)
{
    list_then(folder, {});
}

void Panel::list_then(const std::string& folder, std::function<void()> then)
{
    const unsigned generation = ++listing_generation_;
    auto answered = std::make_shared<bool>(false);
    QPointer<Panel> self(this);
    pending_calls_ = 1;
    source_->list(folder, [self, generation, folder, answered, then = std::move(then)](SourceListing listing) {
        *answered = true;
        if (!self || generation != self->listing_generation_)
            return;
        self->pending_calls_ = 0;
        const bool ok = listing.ok;
        self->show_listing(folder, std::move(listing));
        if (ok && then)
            then();
    });
    if (!*answered)
        host_.set_status("Listing " + source_->location_text(folder) + "...");
}

void Panel::show_listing(const std::string& folder, SourceListing listing)
{
    if (!listing.ok) {
        // The rows stay those of the last good listing, and the path field names their
        // folder again, so the two never disagree.
        host_.set_status("Error listing " + folder + ": " + listing.error);
        if (!listed_path_.empty())
            path.set(listed_path_);
        frame_->offer_reconnect(true);
        return;
    }
    const std::size_t count = listing.rows.size();
    ++listings_;
    if (folder != listed_path_) {
        model()->forget_folder_sizes();
        if (filtering()) {
            frame_->filter_field()->blockSignals(true);
            frame_->filter_field()->clear();
            frame_->filter_field()->blockSignals(false);
            frame_->filter_row()->hide();
            model()->set_filter({});
        }
    }
    listed_path_ = folder;
    update_drop_target();
    model()->set_rows(std::move(listing.rows));
    frame_->offer_reconnect(false);
    watch_listed_folder();
    update_tab_bar();
    host_.set_status("Listed " + std::to_string(count) + " items in " + folder);
}

void Panel::update_drop_target()
{
    QPointer<Panel> self(this);
    model()->set_drop_target(
        {listed_path_, source_ && source_->can_watch(), this,
         [self](std::vector<std::string> paths, std::string folder, bool move, const void* from) {
             if (self)
                 Q_EMIT self->dropped(std::move(paths), std::move(folder), move, static_cast<const Panel*>(from));
         }});
}

void Panel::open_selected()
{
    const std::vector<std::string> names = marked_names();
    if (!names.empty())
        open_entry(names.front());
}

void Panel::open_current()
{
    const QModelIndex current = tree()->currentIndex();
    if (current.isValid())
        open_entry(model()->row(current.row()).name);
    else
        open_selected();
}

void Panel::open_entry(const std::string& name)
{
    const std::string entry = joined(name);
    QPointer<Panel> self(this);
    source_->stat(entry, [self, entry](EntryKind kind) {
        if (!self)
            return;
        if (kind == EntryKind::regular_file && self->open_archive && self->open_archive(*self, entry))
            return;
        if (kind == EntryKind::directory) {
            self->path.set(normalize_path(entry));
            self->refresh();
        } else if (kind == EntryKind::regular_file && self->source_->can_open_files()) {
            QPointer<QWidget> owner = self->host_.window();
            UserPrompts* prompts = &self->host_.prompts();
            prompts->open_file(entry, [self, owner, entry] {
                if (self && owner)
                    self->host_.prompts().info(owner, QStringLiteral("File"),
                                               QStringLiteral("Selected: ") + to_display(entry));
            });
        }
    });
}

void Panel::go_up()
{
    const std::string& current = path.get();
    const std::string parent = lexical_parent(current);
    if (leave_archive_for(parent))
        return;
    if (same_components(parent, current))
        return;
    std::string_view trimmed = current;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const std::string left(qvl::platform::final_component(trimmed));
    path.set(parent);
    QPointer<Panel> self(this);
    list_then(parent, [self, left] {
        if (self)
            self->select_name(left);
    });
}

void Panel::go_home()
{
    path.set(source_->home());
    refresh();
}

void Panel::browse()
{
    if (!source_->has_folder_chooser()) {
        go_home(); // no chooser for a server: the button goes to the home folder
        return;
    }
    const QString chosen = host_.prompts().folder(host_.window(), path.display());
    if (chosen.isEmpty())
        return;
    path.set(to_native(chosen));
    refresh();
}

void Panel::new_folder()
{
    if (refuse_if_read_only(QStringLiteral("New Folder")))
        return;
    const std::optional<QString> answer = host_.prompts().text(host_.window(), QStringLiteral("New Folder"),
                                                               QStringLiteral("Enter folder name:"));
    if (!answer || answer->isEmpty())
        return;
    const std::string name = to_native(*answer);
    // A typed absolute path stands for itself.
    const std::string target = name.front() == '/' ? name : join_path(path.get(), name);
    QPointer<Panel> self(this);
    source_->make_folder(target, [self, name, shown = *answer](SourceResult result) {
        if (!self)
            return;
        if (!result.ok) {
            self->report_error(QStringLiteral("Error"),
                               QStringLiteral("Failed to create folder: ") + shown
                                   + (result.error.empty() ? QString() : QStringLiteral("\n") + to_display(result.error)));
            return;
        }
        self->list_then(self->path.get(), [self, name] {
            if (!self)
                return;
            // A name typed with more than one component puts the cursor on its first.
            self->select_name(name.substr(0, name.find('/')));
            self->host_.set_status("Created folder: " + name);
        });
        Q_EMIT self->contents_changed();
    });
}

void Panel::delete_selected()
{
    if (refuse_if_read_only(QStringLiteral("Delete")))
        return;
    const std::vector<std::string> names = selected_names();
    if (names.empty()) {
        host_.prompts().warning(host_.window(), QStringLiteral("No Selection"),
                                QStringLiteral("Please select files to delete"));
        return;
    }
    // What the selected local folders hold is counted first (with the progress dialog
    // when that takes long), so that the question can say it.
    std::vector<std::string> folders;
    if (!source_->server())
        for (const std::string& name : names)
            if (const PanelRow* row = model()->find(name); row && row->is_dir)
                folders.push_back(name);
    if (folders.empty())
        return confirm_delete(names, {});
    std::vector<std::string> paths;
    for (const std::string& name : folders)
        paths.push_back(joined(name));
    auto count = std::make_shared<jobs::TreeCountJob>(std::move(paths));
    QPointer<Panel> self(this);
    run_removal_job(
        host_.window(), count,
        [self, count, names, folders](const jobs::Job&) {
            if (!self || count->cancel_requested())
                return;
            std::map<std::string, jobs::TreeCount> counts;
            const auto found = count->counts();
            for (std::size_t i = 0; i < found.size() && i < folders.size(); ++i)
                counts[folders[i]] = found[i];
            self->confirm_delete(names, counts);
        },
        std::chrono::milliseconds(400), QStringLiteral("Counting"));
}

void Panel::confirm_delete(const std::vector<std::string>& names, const std::map<std::string, jobs::TreeCount>& counts)
{
    const ConnectionInfo* server = source_->server();
    const std::string server_name = server ? jobs::remote_connection_label(*server) : std::string();
    if (!host_.prompts().cautious_question(host_.window(), QStringLiteral("Confirm Delete"),
                                           confirmation_text(names, counts, server_name)))
        return;
    std::vector<RemovalEntry> entries;
    for (const std::string& name : names) {
        const PanelRow* row = model()->find(name);
        entries.push_back({joined(name), row && row->is_dir});
    }
    QPointer<Panel> self(this);
    run_removal_job(host_.window(), source_->removal_job(std::move(entries), removal_hook), [self, names](const jobs::Job& job) {
        if (!self)
            return;
        const std::vector<jobs::JobFailure> failures = job.failures();
        constexpr std::size_t boxes = 5; // beyond that, one box lists them all
        if (failures.size() <= boxes) {
            for (const jobs::JobFailure& failure : failures)
                self->report_error(QStringLiteral("Error"),
                                   QStringLiteral("Failed to delete: ")
                                       + to_display(qvl::platform::final_component(failure.entry)));
        } else {
            QString list;
            for (const jobs::JobFailure& failure : failures)
                list += QStringLiteral("\n") + to_display(failure.entry) + QStringLiteral(": ") + to_display(failure.reason);
            self->report_error(QStringLiteral("Error"),
                               QStringLiteral("%1 entries could not be deleted:").arg(failures.size()) + list);
        }
        const bool cancelled = job.cancel_requested();
        self->relist_after_removal(names, [self, cancelled] {
            if (self && cancelled)
                self->host_.set_status("Delete cancelled; " + std::to_string(self->model()->rowCount())
                                       + " items remain in " + self->listed_path_);
        });
        Q_EMIT self->contents_changed();
    });
}

void Panel::rename_selected()
{
    if (refuse_if_read_only(QStringLiteral("Rename")))
        return;
    const std::optional<std::string> name = current_name();
    if (!name) {
        host_.prompts().warning(host_.window(), QStringLiteral("No Selection"),
                                QStringLiteral("Please select a file to rename"));
        return;
    }
    const QString shown = editable_name(*name);
    const PanelRow* row = model()->find(*name);
    const std::optional<QString> answer =
        host_.prompts().edit_name(host_.window(), QStringLiteral("Rename"), QStringLiteral("New name for %1:").arg(shown),
                                  shown, name_stem_length(shown, row && row->is_dir));
    if (!answer || answer->isEmpty() || *answer == shown)
        return;
    const std::string new_name = edited_name_bytes(*name, *answer);
    if (new_name.find('/') != std::string::npos || new_name == "." || new_name == "..") {
        report_error(QStringLiteral("Rename"), QStringLiteral("\"%1\" is not a valid name.").arg(*answer));
        return;
    }
    const std::string folder = listed_path_;
    QPointer<Panel> self(this);
    source_->rename(join_path(folder, *name), join_path(folder, new_name),
                    [self, folder, old_name = *name, new_name](SourceResult result) {
                        if (!self)
                            return;
                        if (!result.ok) {
                            self->report_error(QStringLiteral("Rename"),
                                               QStringLiteral("Could not rename %1 to %2:\n%3")
                                                   .arg(to_display(old_name), to_display(new_name),
                                                        to_display(result.error)));
                            return;
                        }
                        self->list_then(folder, [self, old_name, new_name] {
                            if (!self)
                                return;
                            self->select_name(new_name);
                            self->host_.set_status("Renamed " + old_name + " to " + new_name);
                        });
                        Q_EMIT self->contents_changed();
                    });
}

void Panel::cancel()
{
    source_->cancel();
    ++listing_generation_;
    pending_calls_ = 0;
    frame_->set_busy(false);
    host_.set_status("Cancelled");
    if (listed_path_.empty())
        Q_EMIT disconnect_requested(); // never got as far as a listing
    else
        path.set(listed_path_);
}

void Panel::set_busy(bool busy)
{
    frame_->set_busy(busy);
}

void Panel::select_name(const std::string& name)
{
    FileListModel* rows = model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (rows->row(row).name != name)
            continue;
        frame_->list()->set_cursor_row(row);
        tree()->setFocus();
        return;
    }
}

void Panel::relist_after_removal(const std::vector<std::string>& removed, std::function<void()> then)
{
    // The cursor goes to the first row after the topmost removed one that stays, else
    // to the nearest before it: read now, while the removed rows are still shown.
    std::optional<std::string> landing;
    const FileListModel* rows = model();
    const auto is_removed = [&removed](const std::string& name) {
        return std::find(removed.begin(), removed.end(), name) != removed.end();
    };
    int first = -1;
    for (int row = 0; row < rows->rowCount() && first < 0; ++row)
        if (is_removed(rows->row(row).name))
            first = row;
    if (first >= 0) {
        for (int row = first + 1; row < rows->rowCount() && !landing; ++row)
            if (!is_removed(rows->row(row).name))
                landing = rows->row(row).name;
        for (int row = first - 1; row >= 0 && !landing; --row)
            landing = rows->row(row).name;
    }
    QPointer<Panel> self(this);
    list_then(listed_path_.empty() ? path.get() : listed_path_, [self, landing, then = std::move(then)] {
        if (!self)
            return;
        if (landing)
            self->select_name(*landing);
        if (then)
            then();
    });
}

void Panel::show_filter()
{
    frame_->filter_row()->show();
    frame_->filter_field()->setFocus();
    frame_->filter_field()->selectAll();
}

void Panel::close_filter()
{
    frame_->filter_field()->clear(); // shows every row again
    frame_->filter_row()->hide();
    tree()->setFocus();
}

bool Panel::filtering() const
{
    return !model()->filter().empty();
}

void Panel::apply_filter(const std::string& text)
{
    // The cursor and the marks stay on their rows where the filter still shows them;
    // the rows it hides are unmarked, so that the commands act on what is shown.
    keep_view_while([this, &text] { model()->set_filter(text); });
    if (!tree()->currentIndex().isValid() && model()->rowCount() > 0)
        frame_->list()->set_cursor_row(0);
    Q_EMIT selection_changed();
}

void Panel::compute_folder_sizes()
{
    if (source_->server())
        return; // a server's folders are not walked for a size
    std::vector<std::string> names;
    if (const std::optional<std::string> cursor = cursor_name())
        if (const PanelRow* row = model()->find(*cursor); row && row->is_dir)
            names.push_back(*cursor);
    for (const std::string& name : marked_names())
        if (const PanelRow* row = model()->find(name); row && row->is_dir && !model()->folder_size(name)
            && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    if (names.empty())
        return;
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(joined(name));
    auto count = std::make_shared<jobs::TreeCountJob>(std::move(paths));
    QPointer<Panel> self(this);
    const std::string folder = listed_path_;
    run_removal_job(
        host_.window(), count,
        [self, count, names, folder](const jobs::Job&) {
            if (!self || count->cancel_requested() || self->listed_path_ != folder)
                return;
            const std::vector<jobs::TreeCount> found = count->counts();
            for (std::size_t i = 0; i < found.size() && i < names.size(); ++i)
                self->model()->set_folder_size(names[i], found[i].bytes);
            Q_EMIT self->selection_changed();
        },
        std::chrono::milliseconds(400), QStringLiteral("Calculating Folder Sizes"));
}

void Panel::set_active(bool active)
{
    active_ = active;
    frame_->set_active(active);
}

void Panel::report_error(const QString& title, const QString& text)
{
    host_.prompts().error(host_.window(), title, text);
}


void Panel::copy_paths()
{
    // One path a line and no line end after the last, so that a single path pastes as
    // just the path.
    QStringList lines;
    for (const std::string& path : selected_paths())
        lines.push_back(to_display(path));
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    const auto count = static_cast<std::size_t>(lines.size());
    host_.set_status(count == 1 ? std::string("Copied the path of 1 item")
                                : "Copied the paths of " + std::to_string(count) + " items");
}

QMenu* Panel::context_menu()
{
    auto* menu = new QMenu(frame_);
    menu->setObjectName(QStringLiteral("panel_context_menu"));
    if (host_.fill_context_menu)
        host_.fill_context_menu(*this, *menu);
    return menu;
}

std::string Panel::selection_summary() const
{
    const QModelIndexList rows = tree()->selectionModel()->selectedRows(FileListModel::NameColumn);
    std::uint64_t bytes = 0;
    for (const QModelIndex& index : rows) {
        const PanelRow& row = model()->row(index.row());
        if (!row.is_dir)
            bytes += row.size;
        else if (const std::optional<std::uint64_t> size = model()->folder_size(row.name))
            bytes += *size;
    }
    std::string text = std::to_string(rows.size()) + " of " + std::to_string(model()->rowCount()) + " selected";
    if (!rows.isEmpty())
        text += ", " + FileManager::get_file_size_human(bytes);
    if (filtering())
        text += " \u2014 " + std::to_string(model()->rowCount()) + " of " + std::to_string(model()->total_rows()) + " shown";
    if (const std::optional<std::uint64_t> free = source_ ? source_->free_space(listed_path_) : std::nullopt)
        text += " \u2014 " + FileManager::get_file_size_human(*free) + " free";
    return text;
}

void Panel::set_auto_refresh(bool on)
{
    auto_refresh_ = on;
    watch_listed_folder();
}

void Panel::watch_listed_folder()
{
    const bool wanted = auto_refresh_ && source_ && source_->can_watch() && !listed_path_.empty();
    // A new watch on a big folder costs the kernel a pass over all its entries, so a
    // watch still in place on the same folder (not one swapped in under its name) is kept.
    qvl::platform::FileStatus folder;
    const bool found = wanted && !qvl::platform::status(listed_path_, folder);
    if (found && watcher_ && watched_path_ == listed_path_ && watched_folder_ && folder.same_entry(*watched_folder_)
        && watcher_->watching())
        return;
    watcher_.reset();
    if (!wanted)
        return;
    // The folder's identity is read before the watch begins: a folder swapped in between
    // is then taken for another one next time, and watched anew.
    watched_path_ = listed_path_;
    watched_folder_ = found ? std::optional(folder) : std::nullopt;
    // A shown file that changes (a size, a time) relists too, not only names that come
    // and go; the timer makes a burst of writes one relist.
    watcher_ = std::make_unique<FolderWatcher>(listed_path_, [this] {
        if (!refresh_timer_->isActive())
            refresh_timer_->start();
    });
}

void Panel::keep_view_while(const std::function<void()>& relist)
{
    const std::vector<std::string> selected = marked_names();
    const std::optional<std::string> current = [this]() -> std::optional<std::string> {
        const QModelIndex index = tree()->currentIndex();
        return index.isValid() ? std::optional(model()->row(index.row()).name) : std::nullopt;
    }();
    const int scrolled = tree()->verticalScrollBar()->value();
    const std::string status_before = host_.status ? host_.status() : std::string();
    relist();
    QItemSelection selection;
    const FileListModel* rows = model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const std::string& name = rows->row(row).name;
        if (std::find(selected.begin(), selected.end(), name) != selected.end())
            selection.select(rows->index(row, 0), rows->index(row, rows->columnCount() - 1));
        if (current && name == *current)
            tree()->selectionModel()->setCurrentIndex(rows->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    tree()->selectionModel()->select(selection, QItemSelectionModel::Select);
    tree()->verticalScrollBar()->setValue(scrolled);
    // A relist of its own is no news: the status line keeps what the user last did.
    if (host_.status)
        host_.set_status(status_before);
}

} // namespace qvl::ui
