// The menu bar, the toolbar, Preferences and the two Help commands.
#include "ui/window/main_window.h"

#include "core/connection/remote_connection.h"
#include "ui/window/preferences_dialog.h"
#include "ui/remote/remote_support.h"
#include "ui/widgets/symbol_button.h"
#include "ui/window/website.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Fills the menu bar and the toolbar from pairs of a label and a pointer to a QVLMainWindow
// method, so a new command is a table row or one more add_button call. A chosen action or clicked
// button runs the paired method on the window through a connection tied to root. The Remote menu
// is filled by its own method, because its entries depend on remote support and can be rebuilt
// after start-up. Preferences, Documentation and About are the commands implemented here; the rest
// are only referred to.
struct MenuEntry {
    const char* label;  // nullptr for a separator
    // A separator row carries nullptr here too; add_entries tests the label first, so that pointer
    // is never called.
    void (QVLMainWindow::*command)();
};

// Appends the rows in order at the end of the menu, so a menu that is being refilled has to be
// emptied first.
void add_entries(QVLMainWindow* window, QMenu* menu, std::initializer_list<MenuEntry> entries)
{
    for (const MenuEntry& entry : entries) {
        if (!entry.label) {
            menu->addSeparator();
            continue;
        }
        // The pointer is copied because entry refers into the caller's initializer list, which is
        // gone by the time the action is triggered.
        auto command = entry.command;
        // With root as context object, Qt drops the connection when root is destroyed, so the
        // captured window pointer is not used after that.
        QObject::connect(menu->addAction(QString::fromUtf8(entry.label)), &QAction::triggered, window->root,
                         [window, command] { (window->*command)(); });
    }
}

} // namespace

// Rebuilds the Remote menu from scratch and records in remote_menu_for_support_ which variant it
// shows. If the probe is pending, the long variant appears; should the answer then be false,
// settle_remote_support() sees true against false and calls this again for the short one.
void QVLMainWindow::fill_remote_menu()
{
    // A pending probe counts as support, so this can be true while REMOTE_SUPPORT is still false.
    remote_menu_for_support_ = REMOTE_SUPPORT || qvl::ui::remote_support_pending();
    // One of these entries may be the one whose command is running now: it goes later.
    for (QAction* entry : remote_menu_->actions()) {
        // actions() returns its list by value, so removing entries does not disturb the loop.
        // Removal takes the entry out of the menu at once, while deleteLater() waits for the event
        // loop and so lets a running triggered signal finish.
        remote_menu_->removeAction(entry);
        entry->deleteLater();
    }
    if (remote_menu_for_support_) {
        add_entries(this, remote_menu_,
                    {{"New FTP Connection", &QVLMainWindow::new_ftp_connection},
                     {"New SFTP Connection", &QVLMainWindow::new_sftp_connection},
                     {"New FTPS Connection", &QVLMainWindow::new_ftps_connection},
                     {nullptr, nullptr},
                     {"Manage Connections", &QVLMainWindow::manage_connections}});
    } else {
        // Without support only the SFTP and FTPS entries drop out; FTP and Manage Connections
        // stay.
        add_entries(this, remote_menu_,
                    {{"New FTP Connection", &QVLMainWindow::new_ftp_connection},
                     {nullptr, nullptr},
                     {"Manage Connections", &QVLMainWindow::manage_connections}});
    }
}

// Builds the whole bar before handing it to root. It also sets remote_menu_, which
// settle_remote_support() tests before it refills the menu.
void QVLMainWindow::create_menu()
{
    auto* bar = new QMenuBar(root);
    auto add_cascade = [&](const char* title, std::initializer_list<MenuEntry> entries) {
        QMenu* cascade = bar->addMenu(QString::fromUtf8(title));
        cascade->setTearOffEnabled(false);
        add_entries(this, cascade, entries);
    };

    add_cascade("File", {{"New Folder", &QVLMainWindow::new_folder},
                         {"Rename", &QVLMainWindow::rename_selected},
                         {nullptr, nullptr},
                         {"Copy", &QVLMainWindow::copy_selected},
                         {"Move", &QVLMainWindow::move_selected},
                         {"Delete", &QVLMainWindow::delete_selected},
                         {nullptr, nullptr},
                         {"Exit", &QVLMainWindow::on_closing}});
    // While start-up has the remote-support probe pending, the menu shows the entries
    // of the usual answer; settle_remote_support() corrects it if the answer differs.
    remote_menu_ = bar->addMenu(QStringLiteral("Remote"));
    remote_menu_->setTearOffEnabled(false);
    // Needs remote_menu_ to be set already, since it empties and fills the menu through that
    // pointer.
    fill_remote_menu();
    add_cascade("Tools", {{"Search Files", &QVLMainWindow::search_files},
                          {"Calculate Checksums", &QVLMainWindow::calculate_checksums},
                          {nullptr, nullptr},
                          {"Preferences", &QVLMainWindow::show_preferences}});
    add_cascade("Help", {{"Documentation", &QVLMainWindow::open_documentation},
                         {"About", &QVLMainWindow::show_about}});
    root->setMenuBar(bar);
}

// Needs root to have a central widget with a vertical layout. The strip is appended to that layout
// just as create_main_panels() appends its area, so whichever of the two runs first ends up on
// top.
void QVLMainWindow::create_toolbar()
{
    auto* strip = new QWidget(root->centralWidget());
    strip->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(5, 2, 5, 2);
    row->setSpacing(0);

    // The row's own spacing is 0 and each button brings 2 pixels on both sides, so neighbours
    // stand 4 apart. Beside the separator the extra 10 makes it 12.
    auto add_button = [&](const char* label, void (QVLMainWindow::*command)()) {
        auto* button = new SymbolButton(QString::fromUtf8(label), strip);
        button->setAutoDefault(false);
        // Tab can reach the button, but a mouse click does not pull the keyboard focus out of the
        // file list.
        button->setFocusPolicy(Qt::TabFocus);
        QObject::connect(button, &QPushButton::clicked, root, [this, command] { (this->*command)(); });
        row->addSpacing(2);
        row->addWidget(button);
        row->addSpacing(2);
    };

    add_button("\u2191 Up", &QVLMainWindow::go_up);
    add_button("\u27F2 Refresh", &QVLMainWindow::refresh_active_panel);
    add_button("\U0001F3E0 Home", &QVLMainWindow::go_home);

    auto* separator = new QFrame(strip);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    row->addSpacing(10);
    row->addWidget(separator);
    row->addSpacing(10);

    add_button("\U0001F4C1 New Folder", &QVLMainWindow::new_folder);
    add_button("\U0001F4CB Copy", &QVLMainWindow::copy_selected);
    // Runs the same method as Move in the File menu.
    add_button("\u2702\uFE0F Cut", &QVLMainWindow::move_selected);
    add_button("\U0001F5D1\uFE0F Delete", &QVLMainWindow::delete_selected);

    // The stretch takes up the spare width and pushes Connect and Search to the right edge.
    row->addStretch(1);

    add_button("\U0001F517 Connect", &QVLMainWindow::new_ftp_connection);
    add_button("\U0001F50D Search", &QVLMainWindow::search_files);

    // The cast is unchecked, so the central widget's layout must really be a QVBoxLayout.
    static_cast<QVBoxLayout*>(root->centralWidget()->layout())->addWidget(strip);
}

void QVLMainWindow::show_preferences()
{
    // show() returns at once, so the outcome arrives only through the saved signal; a dialog
    // closed without it leaves the panels alone.
    auto* dialog = new PreferencesDialog(*config, *prompts_, root);
    // Both panels show the new settings at once.
    QObject::connect(dialog, &PreferencesDialog::saved, root, [this] { apply_listing_settings(); });
    dialog->show();
}

void QVLMainWindow::open_documentation()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(qvl::website::documentation_url().c_str())));
}

// Both placeholders are filled by one arg() call, so a percent sign inside the version text cannot
// be taken for the second placeholder.
QString QVLMainWindow::about_text()
{
    return QStringLiteral("Quorvel v%1\n"
                          "\n"
                          "A cross-platform file manager with FTP/SFTP support\n"
                          "and cloud integration.\n"
                          "\n"
                          "Features:\n"
                          "\u2022 Cross-platform file management\n"
                          "\u2022 FTP/SFTP client integration\n"
                          "\u2022 Multiple connection support\n"
                          "\u2022 Cloud storage integration\n"
                          "\u2022 Advanced file operations\n"
                          "\u2022 Secure file transfers\n"
                          "\u2022 Intuitive user interface\n"
                          "\n"
                          "For support and documentation:\n"
                          "%2\n")
        .arg(QLatin1String(version), QString::fromStdString(qvl::website::support_url()));
}

void QVLMainWindow::show_about()
{
    prompts_->info(root, QStringLiteral("About QVL"), about_text());
}
