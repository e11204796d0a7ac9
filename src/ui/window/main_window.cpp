#include "ui/window/main_window.h"

#include "ui/bookmarks/bookmark_commands.h"
#include "core/platform/diagnostics.h"
#include "core/platform/platform.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/remote/queue_worker_factory.h"
#include "ui/remote/remote_side.h"
#include "ui/remote/remote_support.h"
#include "ui/widgets/application_style.h"
#include "ui/widgets/eliding_label.h"
#include "ui/window/panel_pair.h"
#include "ui/window/transfer_commands.h"
#include "ui/window/window_actions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace qvl::ui {
namespace {

constexpr int default_width = 1200;
constexpr int default_height = 800;

// Routes the window manager's close request to the closing handler.
class CloseRequestFilter : public QObject {
public:
    CloseRequestFilter(QObject* parent, std::function<void()> on_close)
        : QObject(parent)
        , on_close_(std::move(on_close))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == parent()) {
            event->ignore();
            on_close_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_close_;
};

// Fits `window`, with its frame where the frame is known, into the room its screen
// offers: a size stored on a larger screen, or forced once by an overlong text, must not
// put part of the window past this one. Only what stands out changes.
void fit_to_screen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    const int width = std::min(inner.width(), room.width() - (outer.width() - inner.width()));
    const int height = std::min(inner.height(), room.height() - (outer.height() - inner.height()));
    if (width != inner.width() || height != inner.height())
        window.resize(width, height);
    // A window's position is its frame's; the left and top edges win where a minimum
    // size keeps the window bigger than the room.
    const QRect frame = window.frameGeometry();
    const int x = std::max(room.left(), std::min(frame.x(), room.left() + room.width() - frame.width()));
    const int y = std::max(room.top(), std::min(frame.y(), room.top() + room.height() - frame.height()));
    if (x != frame.x() || y != frame.y())
        window.move(x, y);
}

// Calls `on_show` each time its parent is shown, when the window system has given the
// window its frame.
class ShowFilter : public QObject {
public:
    ShowFilter(QObject* parent, std::function<void()> on_show)
        : QObject(parent)
        , on_show_(std::move(on_show))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            on_show_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_show_;
};

// A stored window dimension: a whole number in decimal digits, as a JSON number or
// as JSON text. Anything else is refused.
std::optional<int> window_dimension(const SettingsValue& value)
{
    long long number = -1;
    if (value.is_number_integer()) {
        number = value.get<long long>();
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        number = std::stoll(text);
    }
    if (number < 0 || number > QWIDGETSIZE_MAX)
        return std::nullopt;
    return static_cast<int>(number);
}

// A settings value as the text a path field shows: text as it is, anything else in
// its JSON form.
std::string settings_text(const SettingsValue& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

QVLMainWindow::QVLMainWindow()
    : config(std::make_unique<QVLConfig>())
    , file_manager(std::make_unique<FileManager>(*config))
    , root(new QMainWindow)
    , prompts_(std::make_unique<QtUserPrompts>())
    , panels_(std::make_unique<PanelPair>(panel_host(), *config,
                                          [this](const std::string& text) { selection_text.set(text); }))
    , left_path(panels_->left().path)
    , right_path(panels_->right().path)
    , remote_(std::make_unique<RemoteSide>(
          panels_->right(), *config, [this]() -> UserPrompts& { return *prompts_; }, root.data(),
          [this](const std::string& text) { status_text.set(text); }, [this] { settle_remote_support(); }))
    , remote_connections(remote_->connections())
    , transfers_(std::make_unique<TransferCommands>(
          *panels_, [this]() -> UserPrompts& { return *prompts_; }, root.data(),
          [this](const std::string& text) { status_text.set(text); }))
    , actions_(std::make_unique<WindowActions>(*panels_, *transfers_, *remote_,
                                               WindowCommands{[this] { on_closing(); }, [this] { toggle_transfers(); },
                                                              [this] { return transfers_shown(); },
                                                              [this] { show_preferences(); },
                                                              [this] { open_documentation(); },
                                                              [this] { show_about(); },
                                                              [this] { compare_folders(); },
                                                              [this] { synchronize_folders(); },
                                                              [this](Panel& panel) { view_file(panel); },
                                                              [this](Panel& panel) { edit_file(panel); },
                                                              [this](Panel& panel) { move_to_trash(panel); },
                                                              [this] { show_trash(); }, [this] { undo_trash(); },
                                                              [this](Panel& panel) { rename_many(panel); },
                                                              [this](Panel& panel) { show_properties(panel); },
                                                              [this](Panel& panel) { bookmark_commands().add_current(panel); },
                                                              [this](Panel& panel) { bookmark_commands().show_menu(panel); },
                                                              [this] { bookmark_commands().edit(); }}))
{
    root->setWindowTitle(QStringLiteral("Quorvel v%1").arg(QLatin1String(version)));
    apply_window_size();

    // Qt has no "clam" theme; Fusion is its plain, platform-neutral look.
    style = make_application_style();
    if (style)
        QApplication::setStyle(style);

    const std::string home = qvl::platform::home_directory();
    left_path.set(settings_text(config->get("last_directories.left", home)));
    right_path.set(settings_text(config->get("last_directories.right", home)));

    auto* central = new QWidget(root);
    auto* regions = new QVBoxLayout(central);
    regions->setContentsMargins(0, 0, 0, 0);
    regions->setSpacing(0);
    root->setCentralWidget(central);

    create_menu();
    create_toolbar();
    create_main_panels();
    create_status_bar();

    refresh_left_panel();
    refresh_right_panel();
    panels_->restore_tabs();

    root->installEventFilter(new CloseRequestFilter(root, [this] { on_closing(); }));
}

QVLMainWindow::~QVLMainWindow()
{
    close_transfer_queue();
    remote_->close(); // joins the workers
    delete root.data();
}

PanelHost QVLMainWindow::panel_host()
{
    return {[this](const std::string& text) { status_text.set(text); },
            [this]() -> UserPrompts& { return *prompts_; },
            [this]() -> QWidget* { return root; },
            [this] { return status_text.get(); },
            [this](Panel& panel, QMenu& menu) { actions_->fill_context_menu(panel, menu); },
            [this](Panel& panel, QKeyCombination key) { return actions_->run_key(panel, key); },
            // Only the right panel shows servers.
            [this](Panel& panel, const std::string& name, const std::string& path) {
                return &panel == &right() && remote_->open_saved(name, path);
            }};
}

void QVLMainWindow::apply_window_size()
{
    const SettingsValue stored_width = config->get("window.width", default_width);
    const SettingsValue stored_height = config->get("window.height", default_height);
    std::optional<int> width = window_dimension(stored_width);
    std::optional<int> height = window_dimension(stored_height);
    if (!width || !height) {
        // A hand-edited size must not keep the program from starting.
        qvl::print_diagnostic("Invalid window size in settings: " + stored_width.dump() + "x" + stored_height.dump()
                              + "; using " + std::to_string(default_width) + "x" + std::to_string(default_height));
        width = default_width;
        height = default_height;
    }
    root->resize(*width, *height);
    fit_to_screen(*root);
    root->installEventFilter(new ShowFilter(root, [window = root.data()] { fit_to_screen(*window); }));
}

void QVLMainWindow::create_menu()
{
    root->setMenuBar(actions_->build_menu_bar(root));
}

void QVLMainWindow::create_toolbar()
{
    QWidget* central = root->centralWidget();
    static_cast<QVBoxLayout*>(central->layout())->addWidget(actions_->build_toolbar(central));
}

void QVLMainWindow::create_main_panels()
{
    QWidget* area = panels_->build(root->centralWidget(), *file_manager);
    left_tree = left().tree();
    right_tree = right().tree();
    for (Panel* panel : {&left(), &right()})
        QObject::connect(panel, &Panel::bookmarks_requested, root,
                         [this, panel] { bookmark_commands().show_menu(*panel); });
    static_cast<QVBoxLayout*>(root->centralWidget()->layout())->addWidget(area, 1);
}

void QVLMainWindow::create_status_bar()
{
    // The window's status bar, so that the status line stays the bottom edge with the
    // Transfers pane shown above it.
    auto* bar = new QStatusBar(root);
    bar->setSizeGripEnabled(false);
    bar->setContentsMargins(0, 0, 0, 0);
    status_bar = new QWidget(bar);
    auto* row = new QHBoxLayout(status_bar);
    row->setContentsMargins(5, 0, 5, 0);
    status_text.set("Ready");
    // Both texts are shortened to the room they have: a long message (a long path, a
    // server's error) must never widen the window. The message takes the room the
    // selection text leaves; a layout that shares out the shortfall evenly would give
    // a short text none.
    auto* label = new ElidingLabel(Qt::ElideMiddle, status_bar);
    label->setObjectName(QStringLiteral("status_text"));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_text.bind(label);
    row->addWidget(label, 1);
    // The active panel's selection and free space, against the right edge.
    auto* selection = new ElidingLabel(Qt::ElideRight, status_bar);
    selection->setObjectName(QStringLiteral("selection_text"));
    selection_text.bind(selection);
    row->addWidget(selection);
    panels_->update_selection_text();
    bar->addWidget(status_bar, 1);
    root->setStatusBar(bar);
}

void QVLMainWindow::settle_remote_support()
{
    qvl::ui::settle_remote_support();
    if (actions_)
        actions_->update_remote_menu();
}

void QVLMainWindow::on_closing()
{
    // Both questions first, then what they decided: staying in either changes nothing.
    const std::optional<TransfersOnQuit> transfers = ask_transfers_on_quit();
    if (!transfers || !jobs_may_end() || !edits_may_end())
        return;
    end_transfers(*transfers);
    // A remote path means nothing on the next start: keep the local folder instead.
    config->set("last_directories.left", left().local_path());
    config->set("last_directories.right", right().local_path());
    panels_->save_tabs();
    config->set("window.width", root->width());
    config->set("window.height", root->height());
    remote_->disconnect_all();
    if (root) {
        root->hide();
        root->deleteLater();
    }
    QCoreApplication::quit();
}

int QVLMainWindow::run()
{
    root->show();
    return QApplication::exec();
}

bool QVLMainWindow::jobs_may_end()
{
    QList<JobProgressDialog*> running;
    for (auto* dialog : root->findChildren<JobProgressDialog*>())
        if (!dialog->job_finished())
            running.push_back(dialog);
    if (running.isEmpty())
        return true;
    if (!prompts_->cautious_question(root, QStringLiteral("Quit"),
                                     QStringLiteral("Work is still running (%1). Cancel it and quit?\n\n"
                                                    "No keeps the window open and the work going.")
                                         .arg(running.size() == 1 ? running.front()->windowTitle()
                                                                  : QStringLiteral("%1 jobs").arg(running.size()))))
        return false;
    // Each dialog cancels its job and waits for the worker when it goes.
    for (auto* dialog : running)
        delete dialog;
    return true;
}

void QVLMainWindow::set_prompts(std::unique_ptr<UserPrompts> prompts)
{
    prompts_ = std::move(prompts);
}

} // namespace qvl::ui
