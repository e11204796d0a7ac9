// The two file panels: building them, which one is active, the window's panel
// operations (each a forward to its panel) and the file commands on the active panel.
#include "ui/window/main_window.h"

#include "ui/panel/panel_frame.h"
#include "ui/panel/local_folder_source.h"

#include <QHeaderView>
#include <iterator>

#include <QMainWindow>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

using qvl::ui::Panel;

// Builds the left and right panels side by side, connects their signals to the window and runs the
// panel commands. Signals from a panel pass through wire_panel(), which activates that panel, runs
// a command on it or saves its sort order in config. active_panel_ is the shared state: activate()
// changes it, and the file commands and the selection text read it. create_main_panels() must run
// before the other methods, because they dereference the panels, and in part active_panel_,
// without a check.
void QVLMainWindow::create_main_panels()
{
    auto* area = new QWidget(root->centralWidget());
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(5, 5, 5, 5);
    auto* splitter = new QSplitter(Qt::Horizontal, area);
    splitter->setChildrenCollapsible(false);
    area_layout->addWidget(splitter);

    // The order inside the loop matters: build() comes before wire_panel(), which already sorts
    // the panel's tree. Both sides start on a local folder source.
    for (Panel* panel : {left_panel_.get(), right_panel_.get()}) {
        const QString title = panel == left_panel_.get() ? QStringLiteral("Local Files")
                                                          : QStringLiteral("Remote/Local Files");
        splitter->addWidget(panel->build(title, splitter));
        panel->set_source(std::make_unique<qvl::ui::LocalFolderSource>(*file_manager), title, false);
        wire_panel(*panel, panel == left_panel_.get() ? "left" : "right");
    }
    // Equal factors share extra width evenly between the panels when the window grows.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Kept so that callers can name a side by its tree; panel_of_tree() compares against
    // right_tree.
    left_tree = left_panel_->tree();
    right_tree = right_panel_->tree();

    // The right panel is the one that can show a server.
    QObject::connect(right_panel_.get(), &Panel::reconnect_requested, root, [this] { reconnect_remote(); });
    QObject::connect(right_panel_.get(), &Panel::disconnect_requested, root, [this] { disconnect_remote(); });

    // Comes after both panels are built, because activate() marks the one and unmarks the other.
    activate(*left_panel_);
    // Stretch 1 gives the panels the spare height, while a widget added with the default 0, such
    // as the toolbar, keeps its own.
    static_cast<QVBoxLayout*>(root->centralWidget()->layout())->addWidget(area, 1);
}

namespace {

// The position is the tree's column index and the text is what config stores. Reordering must
// follow the tree's columns, and renaming an entry makes sort orders already saved under the old
// name fail to match.
constexpr const char* sort_columns[] = {"name", "size", "modified", "permissions"};

} // namespace

// Called once for each panel; side is "left" or "right" and becomes part of the settings key. The
// lambdas hold the panel by reference, which works because the panel is also the sender of the
// signals.
void QVLMainWindow::wire_panel(Panel& panel, const char* side)
{
    QObject::connect(&panel, &Panel::activated, root, [this, &panel] { activate(panel); });
    QObject::connect(&panel, &Panel::command, root,
                     [this, &panel](qvl::ui::PanelCommand command) { run_panel_command(panel, command); });
    QObject::connect(&panel, &Panel::selection_changed, root, [this, &panel] {
        // Without this test a selection change in the inactive panel would overwrite the text of
        // the active one.
        if (&panel == active_panel_)
            update_selection_text();
    });
    QObject::connect(&panel, &Panel::dropped, root,
                     [this, &panel](std::vector<std::string> sources, std::string folder, bool move, const Panel* from) {
                         drop_into(panel, from, std::move(sources), std::move(folder), move);
                     });

    // The sort order of each panel is kept under panel_sort.{side}: {"column", "descending"}.
    const std::string key = std::string("panel_sort.") + side;
    // With nothing stored the default is a null value, which is not an object, so the tree keeps
    // the order it has.
    const SettingsValue stored = config->get(key, SettingsValue());
    if (stored.is_object()) {
        // For example, {"column": "size", "descending": true} matches index 1 and sorts that
        // column downwards. A missing column means "name", and an unknown or non-text one matches
        // nothing.
        const SettingsValue column = stored.value("column", SettingsValue("name"));
        for (int index = 0; index < static_cast<int>(std::size(sort_columns)); ++index)
            if (column.is_string() && column.get<std::string>() == sort_columns[index])
                panel.tree()->sortByColumn(index, is_truthy(stored.value("descending", SettingsValue(false)))
                                                      ? Qt::DescendingOrder
                                                      : Qt::AscendingOrder);
    }
    // Connected only after the stored order has been applied, so restoring it does not write it
    // back.
    QObject::connect(&panel, &Panel::sort_changed, root, [this, key](int column, bool descending) {
        // Guards the array access; a column outside 0 to 3, such as the -1 Qt uses for no column,
        // is not saved.
        if (column >= 0 && column < static_cast<int>(std::size(sort_columns)))
            config->set(key, SettingsValue{{"column", sort_columns[column]}, {"descending", descending}});
    });
    panel.set_auto_refresh(is_truthy(config->get("auto_refresh", true)));
}

void QVLMainWindow::run_panel_command(Panel& panel, qvl::ui::PanelCommand command)
{
    // The commands below work on the active panel, so the sender has to become active first. This
    // also makes other_panel() mean the one opposite the sender.
    activate(panel);
    switch (command) {
    case qvl::ui::PanelCommand::copy: copy_selected(); break;
    case qvl::ui::PanelCommand::move: move_selected(); break;
    case qvl::ui::PanelCommand::checksums: calculate_checksums(); break;
    case qvl::ui::PanelCommand::toggle_hidden: toggle_hidden_files(); break;
    case qvl::ui::PanelCommand::switch_panel: {
        Panel& other = other_panel();
        other.tree()->setFocus(Qt::TabFocusReason);
        // Returns early if the focus change has already activated the other panel.
        activate(other);
        break;
    }
    }
}

void QVLMainWindow::toggle_hidden_files()
{
    // A missing setting counts as false, so the first toggle stores true.
    config->set("show_hidden_files", !is_truthy(config->get("show_hidden_files", false)));
    apply_listing_settings();
}

// Reads auto_refresh once for both panels and then refreshes each, so it also serves as the step
// after any change to the listing settings.
void QVLMainWindow::apply_listing_settings()
{
    const bool auto_refresh = is_truthy(config->get("auto_refresh", true));
    for (Panel* panel : {left_panel_.get(), right_panel_.get()}) {
        panel->set_auto_refresh(auto_refresh);
        panel->refresh();
    }
}

void QVLMainWindow::update_selection_text()
{
    // There is no active panel until create_main_panels() activates the left one; until then the
    // text is empty.
    selection_text.set(active_panel_ ? active_panel_->selection_summary() : std::string());
}

void QVLMainWindow::activate(Panel& panel)
{
    // Repeated activation is common, as each panel command asks for it, and ends here without
    // touching the frames.
    if (active_panel_ == &panel)
        return;
    active_panel_ = &panel;
    left_panel_->set_active(&panel == left_panel_.get());
    right_panel_->set_active(&panel == right_panel_.get());
    update_selection_text();
}

Panel& QVLMainWindow::other_panel() const
{
    // Anything but an active left panel gives the left one, including no active panel.
    return active_panel_ == left_panel_.get() ? *right_panel_ : *left_panel_;
}

Panel& QVLMainWindow::panel_of_tree(const QTreeView* tree) const
{
    // Only right_tree selects the right panel; any other pointer, null included, falls back to the
    // left.
    return tree == right_tree ? *right_panel_ : *left_panel_;
}

PanelFrame* QVLMainWindow::panel_of(const QTreeView* tree) const
{
    return panel_of_tree(tree).frame();
}

const std::string& QVLMainWindow::listed_path(const QTreeView* tree) const
{
    return panel_of_tree(tree).listed_path();
}

QTreeView* QVLMainWindow::active_tree() const
{
    return active_panel_->tree();
}

void QVLMainWindow::refresh_left_panel() { left_panel_->refresh(); }
void QVLMainWindow::refresh_right_panel() { right_panel_->refresh(); }
// Lists the given path, while the refresh methods above repeat the panel's own listing.
void QVLMainWindow::refresh_panel(QTreeView* tree, const std::string& path) { panel_of_tree(tree).list(path); }
void QVLMainWindow::on_left_double_click() { left_panel_->open_selected(); }
void QVLMainWindow::on_right_double_click() { right_panel_->open_selected(); }
void QVLMainWindow::go_up_left() { left_panel_->go_up(); }
void QVLMainWindow::go_home_left() { left_panel_->go_home(); }
void QVLMainWindow::browse_left_folder() { left_panel_->browse(); }
void QVLMainWindow::browse_right_folder() { right_panel_->browse(); }

void QVLMainWindow::handle_double_click(QTreeView* tree, ObservableText&, const std::function<void()>&)
{
    // The panel knows its own path value and refresh.
    panel_of_tree(tree).open_selected();
}

void QVLMainWindow::go_up() { active_panel_->go_up(); }
void QVLMainWindow::refresh_active_panel() { active_panel_->refresh(); }
void QVLMainWindow::go_home() { active_panel_->go_home(); }

// The file commands that stay in the active panel's folder.
void QVLMainWindow::new_folder() { active_panel_->new_folder(); }
void QVLMainWindow::delete_selected() { active_panel_->delete_selected(); }
void QVLMainWindow::rename_selected() { active_panel_->rename_selected(); }
