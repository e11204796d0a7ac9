/*
 * Builds the table of commands once, in the constructor, and derives the menus, the toolbar and
 * the key handling from it. Handlers take the panel they act on: the menu bar and the toolbar go
 * through run(), which passes the active panel, while the right-click menu and run_key() pass the
 * panel they were asked about. The enabled rules are asked only for the right-click menu, so
 * handlers must cope with an empty selection themselves. The menu bar's checkable entries are
 * remembered and set again from their `checked` functions, and the Remote menu is refilled when
 * the remote support turns out otherwise than assumed.
 */
#include "ui/window/window_actions.h"

#include "core/connection/remote_connection.h"
#include "ui/panel/panel.h"
#include "ui/remote/remote_side.h"
#include "ui/remote/remote_support.h"
#include "ui/widgets/symbol_button.h"
#include "ui/window/panel_pair.h"
#include "ui/window/transfer_commands.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include <algorithm>
#include <stdexcept>

namespace qvl::ui {
namespace {

// The rule for commands that need a real selection; the cursor's row alone does not satisfy it.
bool any_selected(const PanelState& state)
{
    return state.any_selected;
}

// The rule for commands that can make do with the cursor's row, which state_of() counts in.
bool has_current(const PanelState& state)
{
    return state.has_current;
}

// Gathers the answers for the enabled rules. With nothing selected and the cursor on a row,
// any_selected is false and has_current true, so Open is enabled and Copy is not.
PanelState state_of(const Panel& panel)
{
    PanelState state;
    state.any_selected = !panel.selected_names().empty();
    state.has_current = state.any_selected || panel.tree()->currentIndex().isValid();
    state.on_server = panel.source().server() != nullptr;
    return state;
}

// The handlers keep references to `panels`, `transfers` and `remote`, so all three must live at
// least as long as the table. The callbacks in `window` are copied into the entries.
std::vector<WindowAction> action_table(PanelPair& panels, TransferCommands& transfers, RemoteSide& remote,
                                       WindowCommands window)
{
    // The commands of the other panel's folder and of the window's jobs act on the
    // active panel: the panel asked becomes the active one first.
    auto on_active = [&panels](std::function<void()> command) {
        // The transfer commands read the active and the other panel themselves. Without the
        // switch, Copy chosen by right-click in the inactive right panel would take the left
        // panel's selection; with it, the right panel is the source and the left one the target.
        return [&panels, command = std::move(command)](Panel& panel) {
            panels.activate(panel);
            command();
        };
    };
    // Fits a command that takes no panel to the signature of `run`, and leaves the active panel as
    // it is. The wrapper is never empty itself, so the callback inside must be set: calling an
    // empty std::function throws.
    auto ignoring_panel = [](std::function<void()> command) {
        return [command = std::move(command)](Panel&) { command(); };
    };
    using enum ActionId;
    // Designated initializers must follow the order in which WindowAction declares its members.
    // What an entry leaves out has a meaning: no `enabled` means it can be chosen whatever the
    // selection, no `checked` means it is not checkable, no `keys` means run_key() cannot reach
    // it. The order of the entries matters only to run_key(), as the menus and the toolbar list
    // their ids themselves.
    return {
        {.id = open, .label = QStringLiteral("Open"), .keys = {Qt::Key_Return, Qt::Key_Enter},
         .run = [](Panel& panel) { panel.open_current(); }, .enabled = has_current},
        {.id = view_file, .label = QStringLiteral("View"), .keys = {Qt::Key_F3}, .run = window.view_file,
         .enabled = has_current},
        {.id = edit_file, .label = QStringLiteral("Edit"), .keys = {Qt::Key_F4}, .run = window.edit_file,
         .enabled = has_current},
        {.id = rename, .label = QStringLiteral("Rename"), .keys = {Qt::Key_F2},
         .run = [](Panel& panel) { panel.rename_selected(); }, .enabled = has_current},
        {.id = rename_many, .label = QStringLiteral("Rename Many..."), .keys = {Qt::ControlModifier | Qt::Key_M},
         .run = window.rename_many, .enabled = has_current},
        {.id = copy, .label = QStringLiteral("Copy"), .context_label = QStringLiteral("Copy to other panel"),
         .symbol = QStringLiteral("\U0001F4CB"), .keys = {Qt::Key_F5},
         .run = on_active([&transfers] { transfers.copy_selected(); }), .enabled = any_selected},
        {.id = move, .label = QStringLiteral("Move"), .context_label = QStringLiteral("Move to other panel"),
         .symbol = QStringLiteral("\u2702\uFE0F"), .toolbar_label = QStringLiteral("Cut"), .keys = {Qt::Key_F6},
         .run = on_active([&transfers] { transfers.move_selected(); }), .enabled = any_selected},
        {.id = pack, .label = QStringLiteral("Pack..."), .keys = {Qt::AltModifier | Qt::Key_F5},
         .run = on_active([&transfers] { transfers.pack_selected(); }), .enabled = any_selected},
        {.id = delete_entries, .label = QStringLiteral("Delete"), .symbol = QStringLiteral("\U0001F5D1\uFE0F"),
         .keys = {Qt::ShiftModifier | Qt::Key_F8, Qt::ShiftModifier | Qt::Key_Delete},
         .run = [](Panel& panel) { panel.delete_selected(); }, .enabled = any_selected},
        {.id = move_to_trash, .label = QStringLiteral("Move to Trash"), .keys = {Qt::Key_F8, Qt::Key_Delete},
         .run = window.move_to_trash, .enabled = any_selected},
        {.id = show_trash, .label = QStringLiteral("Show Trash"), .run = ignoring_panel(window.show_trash)},
        {.id = undo_trash, .label = QStringLiteral("Undo"), .keys = {Qt::ControlModifier | Qt::Key_Z},
         .run = ignoring_panel(window.undo_trash)},
        {.id = new_folder, .label = QStringLiteral("New Folder"), .symbol = QStringLiteral("\U0001F4C1"),
         .keys = {Qt::Key_F7}, .run = [](Panel& panel) { panel.new_folder(); }},
        {.id = checksums, .label = QStringLiteral("Calculate Checksums"),
         .run = on_active([&transfers] { transfers.calculate_checksums(); }),
         .enabled = [](const PanelState& state) { return state.any_selected && !state.on_server; }},
        {.id = copy_path, .label = QStringLiteral("Copy Path"), .run = [](Panel& panel) { panel.copy_paths(); },
         .enabled = any_selected},
        {.id = refresh, .label = QStringLiteral("Refresh"), .symbol = QStringLiteral("\u27F2"),
         .keys = {Qt::ControlModifier | Qt::Key_R}, .run = [](Panel& panel) { panel.refresh(); }},
        {.id = show_hidden, .label = QStringLiteral("Show hidden files"), .keys = {Qt::ControlModifier | Qt::Key_H},
         .run = on_active([&panels] { panels.toggle_hidden_files(); }),
         .checked = [&panels] { return panels.show_hidden_files(); }},
        {.id = go_up, .label = QStringLiteral("Up"), .symbol = QStringLiteral("\u2191"), .keys = {Qt::Key_Backspace},
         .run = [](Panel& panel) { panel.go_up(); }},
        {.id = go_home, .label = QStringLiteral("Home"), .symbol = QStringLiteral("\U0001F3E0"),
         .run = [](Panel& panel) { panel.go_home(); }},
        {.id = switch_panel, .label = QStringLiteral("Other Panel"), .keys = {Qt::Key_Tab, Qt::Key_Backtab},
         .run = [&panels](Panel& panel) { panels.switch_from(panel); }},
        {.id = search, .label = QStringLiteral("Search Files"), .symbol = QStringLiteral("\U0001F50D"),
         .toolbar_label = QStringLiteral("Search"), .run = on_active([&transfers] { transfers.search_files(); })},
        {.id = new_ftp, .label = QStringLiteral("New FTP Connection"), .symbol = QStringLiteral("\U0001F517"),
         .toolbar_label = QStringLiteral("Connect"),
         .run = ignoring_panel([&remote] { remote.new_connection("ftp"); })},
        {.id = new_sftp, .label = QStringLiteral("New SFTP Connection"),
         .run = ignoring_panel([&remote] { remote.new_connection("sftp"); })},
        {.id = new_ftps, .label = QStringLiteral("New FTPS Connection"),
         .run = ignoring_panel([&remote] { remote.new_connection("ftps"); })},
        {.id = manage_connections, .label = QStringLiteral("Manage Connections"),
         .run = ignoring_panel([&remote] { remote.manage_connections(); })},
        {.id = show_transfers, .label = QStringLiteral("Transfers"), .run = ignoring_panel(window.toggle_transfers),
         .checked = window.transfers_shown},
        {.id = compare_folders, .label = QStringLiteral("Compare Folders"),
         .run = ignoring_panel(window.compare_folders)},
        {.id = synchronize_folders, .label = QStringLiteral("Synchronize Folders..."),
         .run = ignoring_panel(window.synchronize_folders)},
        {.id = preferences, .label = QStringLiteral("Preferences"), .run = ignoring_panel(window.show_preferences)},
        {.id = documentation, .label = QStringLiteral("Documentation"),
         .run = ignoring_panel(window.open_documentation)},
        {.id = about, .label = QStringLiteral("About"), .run = ignoring_panel(window.show_about)},
        {.id = exit, .label = QStringLiteral("Exit"), .run = ignoring_panel(window.quit)},
        {.id = new_tab, .label = QStringLiteral("New Tab"), .keys = {Qt::ControlModifier | Qt::Key_T},
         .run = [](Panel& panel) { panel.new_tab(); }},
        {.id = close_tab, .label = QStringLiteral("Close Tab"), .keys = {Qt::ControlModifier | Qt::Key_W},
         .run = [](Panel& panel) { panel.close_tab(); }},
        {.id = next_tab, .label = QStringLiteral("Next Tab"), .keys = {Qt::ControlModifier | Qt::Key_Tab},
         .run = [](Panel& panel) { panel.switch_tab(1); }},
        {.id = previous_tab, .label = QStringLiteral("Previous Tab"), .keys = {Qt::ControlModifier | Qt::Key_Backtab},
         .run = [](Panel& panel) { panel.switch_tab(-1); }},
        {.id = quick_filter, .label = QStringLiteral("Filter"), .keys = {Qt::ControlModifier | Qt::Key_I},
         .run = [](Panel& panel) { panel.show_filter(); }},
        {.id = add_bookmark, .label = QStringLiteral("Add Bookmark"), .keys = {Qt::ControlModifier | Qt::Key_D},
         .run = window.add_bookmark},
        {.id = show_bookmarks, .label = QStringLiteral("Bookmarks"), .keys = {Qt::ControlModifier | Qt::Key_B},
         .run = window.show_bookmarks},
        {.id = edit_bookmarks, .label = QStringLiteral("Edit Bookmarks..."), .run = ignoring_panel(window.edit_bookmarks)},
        {.id = properties, .label = QStringLiteral("Properties"),
         .keys = {Qt::AltModifier | Qt::Key_Return, Qt::AltModifier | Qt::Key_Enter},
         .run = window.show_properties, .enabled = has_current},
    };
}

} // namespace

// No method changes table_ after this, so the references that action() hands out stay valid as
// long as this object does.
WindowActions::WindowActions(PanelPair& panels, TransferCommands& transfers, RemoteSide& remote, WindowCommands window)
    : panels_(panels)
    , table_(action_table(panels, transfers, remote, std::move(window)))
{
}

const WindowAction& WindowActions::action(ActionId id) const
{
    const auto found = std::find_if(table_.begin(), table_.end(), [id](const WindowAction& a) { return a.id == id; });
    // Each id placed in a menu or on the toolbar needs an entry in the table; a new ActionId
    // without one ends here as soon as something asks for it.
    if (found == table_.end())
        throw std::logic_error("an action missing from the table");
    return *found;
}

void WindowActions::run(ActionId id) const
{
    // The enabled rule is not asked, so a command such as Copy gets here with nothing selected and
    // has to answer that itself, as TransferCommands does with a warning.
    action(id).run(panels_.active());
}

void WindowActions::add_entries(QMenu* menu, std::initializer_list<std::optional<ActionId>> entries)
{
    for (const std::optional<ActionId>& id : entries) {
        if (!id) {
            menu->addSeparator();
            continue;
        }
        QAction* entry = menu->addAction(action(*id).label);
        // Only entries with a `checked` function are remembered for update_checked_entries(); in
        // the menu bar as built below that is Transfers.
        if (action(*id).checked) {
            entry->setCheckable(true);
            entry->setChecked(action(*id).checked());
            checkable_entries_.emplace_back(*id, entry);
        }
        // The id is captured by value, since the list that `id` refers into is gone by the time
        // the entry is chosen.
        QObject::connect(entry, &QAction::triggered, menu, [this, id = *id] {
            run(id);
            // Qt flips a checkable entry by itself when it is chosen. Reading the state back
            // afterwards corrects the mark where the command did not change anything, and picks up
            // what the command changed elsewhere.
            update_checked_entries();
        });
    }
}

void WindowActions::update_checked_entries()
{
    for (const auto& [id, entry] : checkable_entries_)
        if (entry)
            entry->setChecked(action(id).checked());
}

QMenuBar* WindowActions::build_menu_bar(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    // Captures by reference, which is fine because it is called only within this function; the
    // connection inside it outlives the call and therefore captures only `this`.
    auto add_cascade = [&](const QString& title, std::initializer_list<std::optional<ActionId>> entries) {
        QMenu* cascade = bar->addMenu(title);
        cascade->setTearOffEnabled(false);
        add_entries(cascade, entries);
        // A state can change by other ways than this menu, so the marks are read again each time
        // it opens.
        QObject::connect(cascade, &QMenu::aboutToShow, cascade, [this] { update_checked_entries(); });
    };
    using enum ActionId;
    add_cascade(QStringLiteral("File"),
                {new_folder, rename, rename_many, view_file, edit_file, std::nullopt, copy, move, pack, move_to_trash,
                 delete_entries,
                 std::nullopt, show_trash, std::nullopt, properties, std::nullopt, exit});
    add_cascade(QStringLiteral("Panel"), {new_tab, close_tab, next_tab, previous_tab, std::nullopt, quick_filter,
                                          std::nullopt, add_bookmark, show_bookmarks, edit_bookmarks});
    // While start-up has the remote-support probe pending, the menu shows the entries
    // of the usual answer; update_remote_menu() corrects it if the answer differs.
    remote_menu_ = bar->addMenu(QStringLiteral("Remote"));
    // Made without add_cascade(), because remote_menu_ has to be kept for refilling. It needs no
    // update as it opens, since none of its entries is checkable.
    remote_menu_->setTearOffEnabled(false);
    fill_remote_menu();
    add_cascade(QStringLiteral("Tools"), {search, checksums, std::nullopt, compare_folders, synchronize_folders,
                                          std::nullopt, show_transfers, std::nullopt, preferences});
    add_cascade(QStringLiteral("Help"), {documentation, about});
    return bar;
}

void WindowActions::fill_remote_menu()
{
    // A pending probe counts as support. If REMOTE_SUPPORT is then true, update_remote_menu()
    // finds nothing to do; if it is false, the flag differs and the menu is filled again, with FTP
    // as the only new connection.
    remote_menu_for_support_ = REMOTE_SUPPORT || remote_support_pending();
    // One of these entries may be the one whose command is running now: it goes later.
    for (QAction* entry : remote_menu_->actions()) {
        // Taken out at once, although deleted later, so that old and new entries do not show
        // together. Separators are actions too and go the same way. actions() returns a list of
        // its own, so removing entries does not disturb the loop.
        remote_menu_->removeAction(entry);
        entry->deleteLater();
    }
    using enum ActionId;
    if (remote_menu_for_support_)
        add_entries(remote_menu_, {new_ftp, new_sftp, new_ftps, std::nullopt, manage_connections});
    else
        add_entries(remote_menu_, {new_ftp, std::nullopt, manage_connections});
}

void WindowActions::update_remote_menu()
{
    // The pointer is null before build_menu_bar() has run and after the menu bar has been deleted;
    // the later build fills the menu by itself.
    if (remote_menu_ && remote_menu_for_support_ != REMOTE_SUPPORT)
        fill_remote_menu();
}

QWidget* WindowActions::build_toolbar(QWidget* parent) const
{
    auto* strip = new QWidget(parent);
    strip->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(5, 2, 5, 2);
    row->setSpacing(0);

    auto add_button = [&](ActionId id) {
        const WindowAction& entry = action(id);
        // The shorter toolbar text wins where there is one: new_ftp reads "Connect" here but "New
        // FTP Connection" in the menu, while go_up has none and keeps "Up".
        const QString label = entry.toolbar_label.isEmpty() ? entry.label : entry.toolbar_label;
        auto* button = new SymbolButton(entry.symbol + QLatin1Char(' ') + label, strip);
        button->setAutoDefault(false);
        // The button can be reached with Tab, but a mouse click leaves the keyboard focus where it
        // was, for example in a panel's list.
        button->setFocusPolicy(Qt::TabFocus);
        QObject::connect(button, &QPushButton::clicked, button, [this, id] { run(id); });
        // The row's own spacing is 0, so these gaps are all there is: 2 on each side puts 4 pixels
        // between neighbouring buttons.
        row->addSpacing(2);
        row->addWidget(button);
        row->addSpacing(2);
    };

    using enum ActionId;
    for (ActionId id : {go_up, refresh, go_home})
        add_button(id);

    auto* separator = new QFrame(strip);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    // Together with the 2 pixels beside each button this leaves 10 + 2 = 12 pixels on either side
    // of the line.
    row->addSpacing(10);
    row->addWidget(separator);
    row->addSpacing(10);

    for (ActionId id : {new_folder, copy, move, delete_entries})
        add_button(id);

    // Takes up the spare width, which pushes the buttons added after it to the right edge.
    row->addStretch(1);

    for (ActionId id : {new_ftp, search})
        add_button(id);
    return strip;
}

// The entries act on `panel`, the one the menu was asked for, whether or not it is the active one;
// commands that need it active switch to it through their handler.
void WindowActions::fill_context_menu(Panel& panel, QMenu& menu) const
{
    using enum ActionId;
    const std::initializer_list<std::optional<ActionId>> entries = {
        open,       view_file, edit_file, rename,    rename_many, std::nullopt, copy,         move,    move_to_trash,
        delete_entries, std::nullopt, new_folder, checksums, copy_path, std::nullopt, refresh, show_hidden,
        std::nullopt,   properties};
    const PanelState state = state_of(panel);
    for (const std::optional<ActionId>& id : entries) {
        if (!id) {
            menu.addSeparator();
            continue;
        }
        const WindowAction& entry = action(*id);
        QAction* item = menu.addAction(entry.context_label.isEmpty() ? entry.label : entry.context_label);
        // An entry without a rule stays enabled. With files selected on a server, for example,
        // Copy is enabled and Calculate Checksums is not.
        item->setEnabled(!entry.enabled || entry.enabled(state));
        if (entry.checked) {
            item->setCheckable(true);
            // Read once, as the menu is filled: these items are not in checkable_entries_, so
            // update_checked_entries() does not reach them.
            item->setChecked(entry.checked());
        }
        // The panel is also the context object, so the connection ends with it and the captured
        // reference is not used after the panel is gone.
        QObject::connect(item, &QAction::triggered, &panel, [this, id = *id, &panel] { action(id).run(panel); });
    }
}

bool WindowActions::run_key(Panel& panel, QKeyCombination key) const
{
    for (const WindowAction& entry : table_) {
        // The whole combination must match, modifiers included: F8 alone finds move_to_trash,
        // Shift+F8 finds delete_entries. If two entries had the same key, the earlier one in the
        // table would win.
        if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
            entry.run(panel);
            // The key counts as handled even when the command finds nothing to act on, because the
            // enabled rule is not asked here.
            return true;
        }
    }
    return false;
}

} // namespace qvl::ui
