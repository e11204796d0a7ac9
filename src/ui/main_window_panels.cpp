// The two file panels: building them, which one is active, and the Parts' named panel
// operations, each a forward to its panel.
#include "ui/main_window.h"

#include "ui/file_panel.h"
#include "ui/local_folder_source.h"

#include <QMainWindow>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

using qvl::ui::Panel;

// Needs the root window with its central layout, both panel objects and file_manager to exist
// already. The tree pointers and the active panel are set here, and other methods rely on them.
void QVLMainWindow::create_main_panels()
{
    auto* area = new QWidget(root->centralWidget());
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(5, 5, 5, 5);
    auto* splitter = new QSplitter(Qt::Horizontal, area);
    splitter->setChildrenCollapsible(false);
    area_layout->addWidget(splitter);

    // The left panel comes first, which makes it index 0 of the splitter, on the left side.
    for (Panel* panel : {left_panel_.get(), right_panel_.get()}) {
        const QString title = panel == left_panel_.get() ? QStringLiteral("Local Files")
                                                          : QStringLiteral("Remote/Local Files");
        splitter->addWidget(panel->build(title, splitter));
        // Both panels start on local folders; the right one is only titled for remote use as well.
        panel->set_source(std::make_unique<qvl::ui::LocalFolderSource>(*file_manager), title, false);
        QObject::connect(panel, &Panel::activated, root, [this, panel] { activate(*panel); });
    }
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Read after build() has run in the loop above.
    left_tree = left_panel_->tree();
    right_tree = right_panel_->tree();

    // The right panel is the one that can show a server.
    QObject::connect(right_panel_.get(), &Panel::reconnect_requested, root, [this] { reconnect_remote(); });
    QObject::connect(right_panel_.get(), &Panel::disconnect_requested, root, [this] { disconnect_remote(); });

    // Gives active_panel_ its first value; the commands that act on the active panel dereference
    // it without a check.
    activate(*left_panel_);
    static_cast<QVBoxLayout*>(root->centralWidget()->layout())->addWidget(area, 1);
}

// Tells both panels their state, so that exactly one is marked active. Activating the current
// panel again does nothing.
void QVLMainWindow::activate(Panel& panel)
{
    if (active_panel_ == &panel)
        return;
    active_panel_ = &panel;
    left_panel_->set_active(&panel == left_panel_.get());
    right_panel_->set_active(&panel == right_panel_.get());
}

Panel& QVLMainWindow::other_panel() const
{
    return active_panel_ == left_panel_.get() ? *right_panel_ : *left_panel_;
}

// Any tree other than the right one, a null pointer included, counts as the left panel.
Panel& QVLMainWindow::panel_of_tree(const QTreeView* tree) const
{
    return tree == right_tree ? *right_panel_ : *left_panel_;
}

FilePanel* QVLMainWindow::panel_of(const QTreeView* tree) const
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

// These forwards are tied to a fixed side or to the given tree, whichever panel is active.
void QVLMainWindow::refresh_left_panel() { left_panel_->refresh(); }
void QVLMainWindow::refresh_right_panel() { right_panel_->refresh(); }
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

// Unlike go_up_left() and its kind, these three follow the panel that was activated last.
void QVLMainWindow::go_up() { active_panel_->go_up(); }
void QVLMainWindow::refresh_active_panel() { active_panel_->refresh(); }
void QVLMainWindow::go_home() { active_panel_->go_home(); }
