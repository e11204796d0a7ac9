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

#include <algorithm>
#include <stdexcept>

namespace qvl::ui {
namespace {

bool any_selected(const Panel& panel)
{
    return !panel.selected_names().empty();
}

bool has_current(const Panel& panel)
{
    return panel.current_name().has_value();
}

std::vector<WindowAction> action_table(PanelPair& panels, TransferCommands& transfers, RemoteSide& remote,
                                       WindowCommands window)
{
    // The commands of the other panel's folder and of the window's jobs act on the
    // active panel: the panel asked becomes the active one first.
    auto on_active = [&panels](std::function<void()> command) {
        return [&panels, command = std::move(command)](Panel& panel) {
            panels.activate(panel);
            command();
        };
    };
    auto ignoring_panel = [](std::function<void()> command) {
        return [command = std::move(command)](Panel&) { command(); };
    };
    using Keys = std::vector<QKeyCombination>;
    return {
        {ActionId::open, QStringLiteral("Open"), {}, {}, {}, Keys{Qt::Key_Return, Qt::Key_Enter},
         [](Panel& panel) { panel.open_current(); }, has_current, {}},
        {ActionId::rename, QStringLiteral("Rename"), {}, {}, {}, Keys{Qt::Key_F2},
         [](Panel& panel) { panel.rename_selected(); }, has_current, {}},
        {ActionId::copy, QStringLiteral("Copy"), QStringLiteral("Copy to other panel"), QStringLiteral("\U0001F4CB"), {},
         Keys{Qt::Key_F5}, on_active([&transfers] { transfers.copy_selected(); }), any_selected, {}},
        {ActionId::move, QStringLiteral("Move"), QStringLiteral("Move to other panel"), QStringLiteral("\u2702\uFE0F"),
         QStringLiteral("Cut"), Keys{Qt::Key_F6}, on_active([&transfers] { transfers.move_selected(); }), any_selected,
         {}},
        {ActionId::delete_entries, QStringLiteral("Delete"), {}, QStringLiteral("\U0001F5D1\uFE0F"), {},
         Keys{Qt::Key_F8, Qt::Key_Delete}, [](Panel& panel) { panel.delete_selected(); }, any_selected, {}},
        {ActionId::new_folder, QStringLiteral("New Folder"), {}, QStringLiteral("\U0001F4C1"), {}, Keys{Qt::Key_F7},
         [](Panel& panel) { panel.new_folder(); }, {}, {}},
        {ActionId::checksums, QStringLiteral("Calculate Checksums"), {}, {}, {}, {},
         on_active([&transfers] { transfers.calculate_checksums(); }),
         [](const Panel& panel) { return any_selected(panel) && !panel.source().server(); }, {}},
        {ActionId::copy_path, QStringLiteral("Copy Path"), {}, {}, {}, {}, [](Panel& panel) { panel.copy_paths(); },
         any_selected, {}},
        {ActionId::refresh, QStringLiteral("Refresh"), {}, QStringLiteral("\u27F2"), {},
         Keys{Qt::ControlModifier | Qt::Key_R}, [](Panel& panel) { panel.refresh(); }, {}, {}},
        {ActionId::show_hidden, QStringLiteral("Show hidden files"), {}, {}, {}, Keys{Qt::ControlModifier | Qt::Key_H},
         on_active([&panels] { panels.toggle_hidden_files(); }), {}, [&panels] { return panels.show_hidden_files(); }},
        {ActionId::go_up, QStringLiteral("Up"), {}, QStringLiteral("\u2191"), {}, Keys{Qt::Key_Backspace},
         [](Panel& panel) { panel.go_up(); }, {}, {}},
        {ActionId::go_home, QStringLiteral("Home"), {}, QStringLiteral("\U0001F3E0"), {}, {},
         [](Panel& panel) { panel.go_home(); }, {}, {}},
        {ActionId::switch_panel, QStringLiteral("Other Panel"), {}, {}, {}, Keys{Qt::Key_Tab, Qt::Key_Backtab},
         [&panels](Panel& panel) { panels.switch_from(panel); }, {}, {}},
        {ActionId::search, QStringLiteral("Search Files"), {}, QStringLiteral("\U0001F50D"), QStringLiteral("Search"),
         {}, on_active([&transfers] { transfers.search_files(); }), {}, {}},
        {ActionId::new_ftp, QStringLiteral("New FTP Connection"), {}, QStringLiteral("\U0001F517"),
         QStringLiteral("Connect"), {}, ignoring_panel([&remote] { remote.new_connection("ftp"); }), {}, {}},
        {ActionId::new_sftp, QStringLiteral("New SFTP Connection"), {}, {}, {}, {},
         ignoring_panel([&remote] { remote.new_connection("sftp"); }), {}, {}},
        {ActionId::new_ftps, QStringLiteral("New FTPS Connection"), {}, {}, {}, {},
         ignoring_panel([&remote] { remote.new_connection("ftps"); }), {}, {}},
        {ActionId::manage_connections, QStringLiteral("Manage Connections"), {}, {}, {}, {},
         ignoring_panel([&remote] { remote.manage_connections(); }), {}, {}},
        {ActionId::preferences, QStringLiteral("Preferences"), {}, {}, {}, {}, ignoring_panel(window.show_preferences),
         {}, {}},
        {ActionId::documentation, QStringLiteral("Documentation"), {}, {}, {}, {},
         ignoring_panel(window.open_documentation), {}, {}},
        {ActionId::about, QStringLiteral("About"), {}, {}, {}, {}, ignoring_panel(window.show_about), {}, {}},
        {ActionId::exit, QStringLiteral("Exit"), {}, {}, {}, {}, ignoring_panel(window.quit), {}, {}},
    };
}

} // namespace

WindowActions::WindowActions(PanelPair& panels, TransferCommands& transfers, RemoteSide& remote, WindowCommands window)
    : panels_(panels)
    , table_(action_table(panels, transfers, remote, std::move(window)))
{
}

const WindowAction& WindowActions::action(ActionId id) const
{
    const auto found = std::find_if(table_.begin(), table_.end(), [id](const WindowAction& a) { return a.id == id; });
    if (found == table_.end())
        throw std::logic_error("an action missing from the table");
    return *found;
}

void WindowActions::run(ActionId id) const
{
    action(id).run(panels_.active());
}

void WindowActions::add_entries(QMenu* menu, std::initializer_list<std::optional<ActionId>> entries) const
{
    for (const std::optional<ActionId>& id : entries) {
        if (!id) {
            menu->addSeparator();
            continue;
        }
        QObject::connect(menu->addAction(action(*id).label), &QAction::triggered, menu, [this, id = *id] { run(id); });
    }
}

QMenuBar* WindowActions::build_menu_bar(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    auto add_cascade = [&](const QString& title, std::initializer_list<std::optional<ActionId>> entries) {
        QMenu* cascade = bar->addMenu(title);
        cascade->setTearOffEnabled(false);
        add_entries(cascade, entries);
    };
    using enum ActionId;
    add_cascade(QStringLiteral("File"), {new_folder, rename, std::nullopt, copy, move, delete_entries, std::nullopt, exit});
    // While start-up has the remote-support probe pending, the menu shows the entries
    // of the usual answer; update_remote_menu() corrects it if the answer differs.
    remote_menu_ = bar->addMenu(QStringLiteral("Remote"));
    remote_menu_->setTearOffEnabled(false);
    fill_remote_menu();
    add_cascade(QStringLiteral("Tools"), {search, checksums, std::nullopt, preferences});
    add_cascade(QStringLiteral("Help"), {documentation, about});
    return bar;
}

void WindowActions::fill_remote_menu()
{
    remote_menu_for_support_ = REMOTE_SUPPORT || remote_support_pending();
    // One of these entries may be the one whose command is running now: it goes later.
    for (QAction* entry : remote_menu_->actions()) {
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
        const QString label = entry.toolbar_label.isEmpty() ? entry.label : entry.toolbar_label;
        auto* button = new SymbolButton(entry.symbol + QLatin1Char(' ') + label, strip);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
        QObject::connect(button, &QPushButton::clicked, button, [this, id] { run(id); });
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
    row->addSpacing(10);
    row->addWidget(separator);
    row->addSpacing(10);

    for (ActionId id : {new_folder, copy, move, delete_entries})
        add_button(id);

    row->addStretch(1);

    for (ActionId id : {new_ftp, search})
        add_button(id);
    return strip;
}

void WindowActions::fill_context_menu(Panel& panel, QMenu& menu) const
{
    using enum ActionId;
    const std::initializer_list<std::optional<ActionId>> entries = {
        open, rename, std::nullopt, copy, move, delete_entries, std::nullopt, new_folder, checksums, copy_path,
        std::nullopt, refresh, show_hidden};
    for (const std::optional<ActionId>& id : entries) {
        if (!id) {
            menu.addSeparator();
            continue;
        }
        const WindowAction& entry = action(*id);
        QAction* item = menu.addAction(entry.context_label.isEmpty() ? entry.label : entry.context_label);
        item->setEnabled(!entry.enabled || entry.enabled(panel));
        if (entry.checked) {
            item->setCheckable(true);
            item->setChecked(entry.checked());
        }
        QObject::connect(item, &QAction::triggered, &panel, [this, id = *id, &panel] { action(id).run(panel); });
    }
}

bool WindowActions::run_key(Panel& panel, QKeyCombination key) const
{
    for (const WindowAction& entry : table_) {
        if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
            entry.run(panel);
            return true;
        }
    }
    return false;
}

} // namespace qvl::ui
