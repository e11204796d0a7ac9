// The two file panels: building them, listing a folder into a panel, and navigation.
#include "ui/main_window.h"

#include "core/platform.h"
#include "ui/file_list_model.h"
#include "ui/file_panel.h"
#include "ui/path_text.h"
#include "ui/remote_browser.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

// Runs `handler` on a double-click of the first mouse button anywhere in the list,
// rows or empty space; the click itself is consumed, so a listing that the handler
// starts is not disturbed by the view's own double-click handling. A press on the
// empty space below the rows keeps the selection, so such a double-click still acts
// on the selected rows.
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
        if (event->type() == QEvent::MouseButtonPress)
            return !tree_->indexAt(mouse->position().toPoint()).isValid();
        handler_();
        return true;
    }

private:
    QTreeView* tree_;
    std::function<void()> handler_;
};

enum class EntryKind { Directory, RegularFile, Other };

EntryKind kind_of(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return EntryKind::Other;
    if (S_ISDIR(status.st_mode))
        return EntryKind::Directory;
    if (S_ISREG(status.st_mode))
        return EntryKind::RegularFile;
    return EntryKind::Other;
}

} // namespace

void QVLMainWindow::create_main_panels()
{
    auto* area = new QWidget(root->centralWidget());
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(5, 5, 5, 5);
    auto* splitter = new QSplitter(Qt::Horizontal, area);
    splitter->setChildrenCollapsible(false);
    area_layout->addWidget(splitter);

    left_panel_ = new FilePanel(QStringLiteral("Local Files"), splitter);
    right_panel_ = new FilePanel(QStringLiteral("Remote/Local Files"), splitter);
    splitter->addWidget(left_panel_);
    splitter->addWidget(right_panel_);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    left_tree = left_panel_->list();
    right_tree = right_panel_->list();

    left_path.bind(left_panel_->path_entry());
    right_path.bind(right_panel_->path_entry());

    QObject::connect(left_panel_->path_entry(), &QLineEdit::returnPressed, root, [this] { refresh_left_panel(); });
    QObject::connect(right_panel_->path_entry(), &QLineEdit::returnPressed, root, [this] { refresh_right_panel(); });
    QObject::connect(left_panel_->browse_button(), &QPushButton::clicked, root, [this] { browse_left_folder(); });
    QObject::connect(right_panel_->browse_button(), &QPushButton::clicked, root, [this] { browse_right_folder(); });
    QObject::connect(right_panel_->cancel_button(), &QPushButton::clicked, root, [this] { cancel_remote(); });
    QObject::connect(right_panel_->reconnect_button(), &QPushButton::clicked, root, [this] { reconnect_remote(); });
    QObject::connect(right_panel_->disconnect_button(), &QPushButton::clicked, root, [this] { disconnect_remote(); });
    left_tree->viewport()->installEventFilter(new DoubleClickFilter(left_tree, [this] { on_left_double_click(); }));
    right_tree->viewport()->installEventFilter(new DoubleClickFilter(right_tree, [this] { on_right_double_click(); }));

    // The panel the user last worked in (gave the focus, or selected rows in) is the
    // source of Copy and Move.
    active_tree_ = left_tree;
    QObject::connect(qApp, &QApplication::focusChanged, root, [this](QWidget*, QWidget* now) {
        if (now && left_panel_->isAncestorOf(now))
            active_tree_ = left_tree;
        else if (now && right_panel_->isAncestorOf(now))
            active_tree_ = right_tree;
    });
    for (QTreeView* tree : {left_tree, right_tree})
        QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, root,
                         [this, tree](const QItemSelection& selected) {
                             if (!selected.isEmpty())
                                 active_tree_ = tree;
                         });

    static_cast<QVBoxLayout*>(root->centralWidget()->layout())->addWidget(area, 1);
}

FilePanel* QVLMainWindow::panel_of(const QTreeView* tree) const
{
    return tree == left_tree ? left_panel_ : right_panel_;
}

const std::string& QVLMainWindow::listed_path(const QTreeView* tree) const
{
    return tree == left_tree ? left_listed_path_ : right_listed_path_;
}

void QVLMainWindow::refresh_left_panel()
{
    refresh_panel(left_tree, left_path.get());
}

void QVLMainWindow::refresh_right_panel()
{
    if (right_remote())
        list_remote(right_path.get());
    else
        refresh_panel(right_tree, right_path.get());
}

void QVLMainWindow::refresh_panel(QTreeView* tree, const std::string& path)
{
    auto* model = panel_of(tree)->model();
    model->clear();
    (tree == left_tree ? left_listed_path_ : right_listed_path_) = path;
    std::vector<PanelRow> rows;
    try {
        // Rows are made one record at a time, so a big folder never holds every record
        // and every row at once.
        const bool listed = file_manager->visit_directory(
            path, [&](const FileInfo& file_info) { rows.push_back(PanelRow::from(file_info)); },
            [&](std::size_t count) { rows.reserve(count); });
        if (!listed)
            rows = {}; // a failed listing shows nothing, even after some rows were made
        const std::size_t count = rows.size();
        model->set_rows(std::move(rows));
        status_text.set("Listed " + std::to_string(count) + " items in " + path);
    } catch (const std::exception& failure) {
        model->set_rows(std::move(rows));
        status_text.set("Error listing " + path + ": " + failure.what());
    }
}

void QVLMainWindow::on_left_double_click()
{
    handle_double_click(left_tree, left_path, [this] { refresh_left_panel(); });
}

void QVLMainWindow::on_right_double_click()
{
    handle_double_click(right_tree, right_path, [this] { refresh_right_panel(); });
}

void QVLMainWindow::handle_double_click(QTreeView* tree, ObservableText& path_var,
                                        const std::function<void()>& refresh_func)
{
    const std::vector<std::string> selected = panel_of(tree)->selected_names();
    if (selected.empty())
        return;
    if (tree == right_tree && right_remote()) {
        const PanelRow* row = panel_of(tree)->model()->find(selected.front());
        if (row && row->is_dir) {
            path_var.set(qvl::ui::normalize_path(qvl::ui::join_path(listed_path(tree), row->name)));
            refresh_func();
        }
        return;
    }
    // The rows belong to the folder listed last, which the path field may no longer
    // name if the user has typed since; join with that folder.
    const std::string joined = qvl::ui::join_path(listed_path(tree), selected.front());
    switch (kind_of(joined)) {
    case EntryKind::Directory:
        path_var.set(qvl::ui::normalize_path(joined));
        refresh_func();
        break;
    case EntryKind::RegularFile: {
        QPointer<QMainWindow> owner = root;
        prompts_->open_file(joined, [this, owner, joined] {
            if (owner)
                prompts_->info(owner, QStringLiteral("File"),
                               QStringLiteral("Selected: ") + qvl::ui::to_display(joined));
        });
        break;
    }
    case EntryKind::Other:
        break;
    }
}

void QVLMainWindow::go_up_left()
{
    const std::string& path = left_path.get();
    const std::string parent = qvl::ui::lexical_parent(path);
    if (qvl::ui::same_components(parent, path))
        return;
    left_path.set(parent);
    refresh_left_panel();
}

void QVLMainWindow::go_home_left()
{
    left_path.set(qvl::platform::home_directory());
    refresh_left_panel();
}

void QVLMainWindow::browse_left_folder()
{
    browse_folder(left_path, [this] { refresh_left_panel(); });
}

void QVLMainWindow::browse_right_folder()
{
    if (right_remote()) {
        // There is no folder chooser for a server: the button goes to the home folder.
        const ConnectionInfo info = right_remote()->info();
        open_remote(info);
        return;
    }
    browse_folder(right_path, [this] { refresh_right_panel(); });
}

void QVLMainWindow::browse_folder(ObservableText& path_var, const std::function<void()>& refresh_func)
{
    const QString chosen = prompts_->folder(root, path_var.display());
    if (chosen.isEmpty())
        return;
    path_var.set(qvl::ui::to_native(chosen));
    refresh_func();
}
