// The panel's tabs: each keeps a folder (local or on a server) and its sort order; the
// panel shows one of them at a time with its one list.
#include "ui/panel/panel.h"

#include "core/config/connection_store.h"
#include "core/platform/platform.h"
#include "ui/panel/file_list_model.h"
#include "ui/panel/panel_frame.h"
#include "ui/panel/panel_list_view.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/path_text.h"

#include <QHeaderView>
#include <QTabBar>
#include <QTreeView>

namespace qvl::ui {
namespace {

// Trailing slashes are dropped first, so "/srv/www/" is labelled "www". The loop leaves at least
// one character, so "/" survives, and a path without a last component is shown whole.
QString tab_label(const PanelTab& tab)
{
    std::string_view path = tab.path;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::string_view last = qvl::platform::final_component(path);
    return to_display(std::string(last.empty() ? path : last));
}

// The folder itself where it exists, else the nearest parent that does.
std::string nearest_existing_folder(std::string path)
{
    qvl::platform::FileStatus status;
    // Climbs one parent at a time while the path has no readable status or is not a folder: with
    // just /a in place, /a/b/c becomes /a/b and then /a. A path that equals its own parent is
    // returned even if it does not exist; without that test the loop would not end there.
    while (qvl::platform::status(path, status) || status.type != qvl::platform::FileType::directory) {
        const std::string parent = lexical_parent(path);
        if (same_components(parent, path))
            return path;
        path = parent;
    }
    return path;
}

} // namespace

// Empty for a local source or none, which is also how PanelTab marks a local folder.
std::string Panel::server_name() const
{
    const ConnectionInfo* server = source_ ? source_->server() : nullptr;
    return server ? connection_name(*server) : std::string();
}

// The same for the source set aside by park_server; empty when nothing is parked.
std::string Panel::parked_server_name() const
{
    const ConnectionInfo* server = parked_ && parked_->source ? parked_->source->server() : nullptr;
    return server ? connection_name(*server) : std::string();
}

PanelTab Panel::live_tab() const
{
    PanelTab tab;
    // The folder last listed wins over the path value, which stands in until something has been
    // listed.
    tab.path = listed_path_.empty() ? path.get() : listed_path_;
    tab.server = server_name();
    // A tab inside an archive keeps the folder that holds the archive.
    if (archive_parent_) {
        tab.path = archive_parent_->path;
        const ConnectionInfo* server = archive_parent_->source ? archive_parent_->source->server() : nullptr;
        tab.server = server ? connection_name(*server) : std::string();
    }
    tab.sort_column = model()->sort_column();
    tab.descending = model()->sort_order() == Qt::DescendingOrder;
    tab.cursor = cursor_name();
    return tab;
}

// The stored entry of the current tab is brought up to date just when the tab is left or copied,
// so the caller gets a copy with the live state put in its place.
std::vector<PanelTab> Panel::tabs() const
{
    std::vector<PanelTab> all = tabs_;
    all[static_cast<std::size_t>(current_tab_)] = live_tab();
    return all;
}

void Panel::new_tab()
{
    // The new tab starts as a copy of the current one and becomes current. Both stand for the same
    // place, so nothing is listed again.
    PanelTab tab = live_tab();
    tabs_[static_cast<std::size_t>(current_tab_)] = tab;
    tabs_.insert(tabs_.begin() + current_tab_ + 1, tab);
    ++current_tab_;
    update_tab_bar();
}

void Panel::open_in_new_tab(const std::string& name)
{
    const PanelRow* row = model()->find(name);
    if (!row || !row->is_dir)
        return;
    // The new tab opens behind the current one: it is inserted after it, so current_tab_ still
    // points at the tab on show.
    PanelTab tab = live_tab();
    tab.path = normalize_path(joined(name));
    // The remembered cursor names a row of the old folder, not of the one being opened.
    tab.cursor.reset();
    tabs_[static_cast<std::size_t>(current_tab_)] = live_tab();
    tabs_.insert(tabs_.begin() + current_tab_ + 1, tab);
    update_tab_bar();
    host_.set_status("Opened " + source_->location_text(tab.path) + " in a new tab");
}

void Panel::close_tab()
{
    if (tabs_.size() < 2) {
        host_.set_status("The last tab cannot be closed");
        return;
    }
    tabs_.erase(tabs_.begin() + current_tab_);
    // The index stays put, so the right-hand neighbour takes over; closing the last of three tabs
    // (index 2) gives min(2, 1) = 1, the left one.
    current_tab_ = std::min(current_tab_, static_cast<int>(tabs_.size()) - 1);
    update_tab_bar();
    show_tab(tabs_[static_cast<std::size_t>(current_tab_)]);
}

void Panel::switch_tab(int step)
{
    const int count = static_cast<int>(tabs_.size());
    // The remainder of a negative number is negative in C++, so count is added before the second
    // one: with three tabs, step -1 from tab 0 gives (-1 + 3) % 3 = 2.
    if (count > 1)
        activate_tab(((current_tab_ + step) % count + count) % count);
}

void Panel::activate_tab(int index)
{
    if (index == current_tab_ || index < 0 || index >= static_cast<int>(tabs_.size()))
        return;
    // The tab being left is saved while current_tab_ still names it and the panel still shows its
    // folder; after the next line the state would land in the wrong entry.
    tabs_[static_cast<std::size_t>(current_tab_)] = live_tab();
    current_tab_ = index;
    update_tab_bar();
    show_tab(tabs_[static_cast<std::size_t>(index)]);
}

void Panel::restore_tabs(std::vector<PanelTab> tabs, int current)
{
    if (tabs.empty())
        return;
    // A saved index may not fit the list of tabs, so it is brought into range before it is used.
    current = std::clamp(current, 0, static_cast<int>(tabs.size()) - 1);
    // No connection is opened by itself at start: a server's tab waits until it is
    // chosen, and the panel starts on a local tab (the first one, or a new one on the
    // folder the panel starts in).
    if (!tabs[static_cast<std::size_t>(current)].server.empty()) {
        const auto local = std::find_if(tabs.begin(), tabs.end(), [](const PanelTab& tab) { return tab.server.empty(); });
        if (local == tabs.end()) {
            tabs.insert(tabs.begin(), PanelTab{path.get(), {}, tabs.front().sort_column, tabs.front().descending, {}});
            current = 0;
        } else {
            current = static_cast<int>(local - tabs.begin());
        }
    }
    tabs_ = std::move(tabs);
    current_tab_ = current;
    update_tab_bar();
    show_tab(tabs_[static_cast<std::size_t>(current_tab_)]);
}

void Panel::show_tab(const PanelTab& tab)
{
    // The sort order is set before the folder is opened. A false result below means that the host
    // could not open the server.
    tree()->sortByColumn(tab.sort_column, tab.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (open_location(tab.server, tab.path, tab.cursor))
        return;
    // The connection is no longer saved: the tab becomes one of the local folder.
    host_.set_status("The connection " + tab.server + " is gone; the tab shows a local folder");
    // The callers pass the very element that is replaced here; the new value is built in full from
    // its sort fields before the assignment overwrites it.
    tabs_[static_cast<std::size_t>(current_tab_)] = PanelTab{local_path(), {}, tab.sort_column, tab.descending, {}};
    open_location({}, local_path());
}

bool Panel::open_location(const std::string& server, const std::string& folder, std::optional<std::string> cursor)
{
    // An open archive is closed first, so that the names and sources compared below are those of
    // the panel itself.
    close_archive();
    const auto list_at = [this, cursor](const std::string& shown_folder) {
        path.set(shown_folder);
        // The callback can run after the panel has been destroyed; the guarded pointer is then
        // null and the cursor is not restored.
        QPointer<Panel> self(this);
        list_then(shown_folder, [self, cursor] {
            if (self && cursor)
                self->select_name(*cursor);
        });
    };
    if (!server.empty()) {
        // A server already shown is just listed, a parked one is brought back with its source, and
        // another one is left to the host.
        if (server == server_name()) {
            list_at(folder);
        } else if (server == parked_server_name()) {
            unpark_server();
            list_at(folder);
        } else if (!host_.open_server || !host_.open_server(*this, server, folder)) {
            return false;
        }
        update_tab_bar();
        return true;
    }
    park_server();
    const std::string existing = nearest_existing_folder(folder);
    list_at(existing);
    if (existing != folder)
        host_.set_status("The folder " + folder + " is gone; the panel shows " + existing);
    update_tab_bar();
    return true;
}

// Swaps the shown server source for the saved local one and keeps the server in parked_, so that
// returning to it needs no new source. local_ is filled while a server is shown; without it the
// panel is already local and nothing happens.
void Panel::park_server()
{
    if (!local_)
        return;
    // The saved state is moved out before source_ is moved into parked_ and replaced.
    Saved local = std::move(*local_);
    local_.reset();
    parked_ = Saved{std::move(source_), listed_path_.empty() ? path.get() : listed_path_, frame_->title()};
    set_source(std::move(local.source), local.title, false);
    path.set(local.path);
}

// The reverse of park_server: the local source goes into local_ and the parked server is shown
// again.
void Panel::unpark_server()
{
    if (!parked_)
        return;
    Saved server = std::move(*parked_);
    parked_.reset();
    local_ = Saved{std::move(source_), listed_path_.empty() ? path.get() : listed_path_, frame_->title()};
    set_source(std::move(server.source), server.title, true);
    path.set(server.path);
}

void Panel::update_tab_bar()
{
    QTabBar* bar = frame_->tab_bar();
    // Adding, removing and selecting tabs makes the bar emit its signals, as if the user had
    // picked a tab.
    const QSignalBlocker quiet(bar);
    while (bar->count() > static_cast<int>(tabs_.size()))
        bar->removeTab(bar->count() - 1);
    while (bar->count() < static_cast<int>(tabs_.size()))
        bar->addTab(QString());
    for (int index = 0; index < bar->count(); ++index) {
        // The current tab's stored entry may be out of date, so its label comes from the panel
        // itself.
        const PanelTab tab = index == current_tab_ ? live_tab() : tabs_[static_cast<std::size_t>(index)];
        const QString label = tab_label(tab);
        bar->setTabText(index, tab.server.empty() ? label : to_display(tab.server) + QStringLiteral(": ") + label);
        bar->setTabToolTip(index, tab.server.empty() ? to_display(tab.path)
                                                     : to_display(tab.server) + QStringLiteral(":") + to_display(tab.path));
    }
    bar->setCurrentIndex(current_tab_);
    bar->setVisible(tabs_.size() > 1);
}

} // namespace qvl::ui
