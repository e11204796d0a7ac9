#include "ui/remote/remote_side.h"

#include "core/config/connection_store.h"
#include "core/config/qvl_config.h"
#include "core/connection/remote_connection.h"
#include "ui/panel/panel.h"
#include "ui/remote/connection_check.h"
#include "ui/remote/connection_dialog.h"
#include "ui/remote/manage_connections_dialog.h"
#include "ui/remote/passphrase_prompt.h"
#include "ui/remote/password_question.h"
#include "ui/remote/password_store.h"
#include "ui/remote/remote_browser.h"
#include "ui/remote/remote_folder_source.h"
#include "ui/remote/remote_support.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QWidget>

namespace qvl::ui {

RemoteSide::RemoteSide(Panel& panel, const QVLConfig& config, std::function<UserPrompts&()> prompts,
                       QPointer<QWidget> window, std::function<void(const std::string&)> set_status,
                       std::function<void()> settle_support)
    : panel_(panel)
    , config_(config)
    , prompts_(std::move(prompts))
    , window_(std::move(window))
    , set_status_(std::move(set_status))
    , settle_support_(std::move(settle_support))
    , passwords_(std::make_unique<PasswordStore>())
{
    // Every connection of this window (panel, jobs, tests) asks for key passphrases here.
    set_default_passphrase_question(make_passphrase_question(prompts_, *passwords_, window_));
    QObject::connect(&panel_, &Panel::reconnect_requested, window_.data(), [this] { reconnect(); });
    QObject::connect(&panel_, &Panel::disconnect_requested, window_.data(), [this] { disconnect(); });
}

RemoteSide::~RemoteSide()
{
    close();
}

void RemoteSide::disconnect_all()
{
    for (auto& [name, connection] : connections_)
        connection->disconnect();
}

void RemoteSide::close()
{
    set_default_passphrase_question({});
    disconnect_all();
    connections_.clear(); // joins the workers
}

bool RemoteSide::supported_or_report()
{
    settle_support_();
    if (!REMOTE_SUPPORT)
        prompts_().error(
            window_, QStringLiteral("Not Available"),
            QStringLiteral("Remote connection support not available.\nPlease install required dependencies."));
    return REMOTE_SUPPORT;
}

void RemoteSide::new_connection(const std::string& connection_type)
{
    if (supported_or_report())
        show_connection_dialog(connection_type);
}

void RemoteSide::show_connection_dialog(const std::string& connection_type)
{
    auto* dialog = new ConnectionDialog(connection_type, prompts_(), window_);
    dialog->set_saved_records(ConnectionStore(config_.connections_file).load());
    dialog->keep_record = [this, dialog](const ConnectionInfo& info) { return keep_connection_record(info, dialog); };
    dialog->show();
}

void RemoteSide::manage_connections()
{
    auto* dialog = new ManageConnectionsDialog(ConnectionStore(config_.connections_file), *passwords_, prompts_(),
                                               window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &ManageConnectionsDialog::connect_requested, window_.data(),
                     [this](const ConnectionInfo& info) { open(info); });
    dialog->show();
}

bool RemoteSide::keep_connection_record(const ConnectionInfo& info, QWidget* dialog)
{
    ConnectionStore store(config_.connections_file);
    const RememberResult result = remember_connection(info, store, *passwords_, [&](const std::string& name) {
        return confirm_replace_connection(prompts_(), dialog, name);
    });
    if (result.declined)
        return false;
    if (!result.record_saved) {
        prompts_().error(window_, QStringLiteral("Error"),
                         QStringLiteral("The connection could not be saved in %1.")
                             .arg(QString::fromStdString(config_.connections_file.string())));
        return false;
    }
    if (result.password == PasswordStore::Status::unavailable && !info.password.value_or("").empty())
        warn_password_not_stored(prompts_(), window_);
    return true;
}

RemoteBrowser* RemoteSide::shown() const
{
    const auto found = connections_.find(shown_name_);
    return found == connections_.end() ? nullptr : found->second.get();
}

void RemoteSide::open(const ConnectionInfo& info, std::optional<std::string> start_path)
{
    if (!supported_or_report())
        return;
    if (!shown_name_.empty())
        disconnect();
    const std::string name = connection_name(info);
    QPointer<QWidget> owner = window_;
    auto browser = std::make_unique<RemoteBrowser>(
        info, [this, owner](const PeerIdentity& peer) {
            return owner && ask_host_key(prompts_(), owner, peer);
        });
    RemoteBrowser* opening = browser.get();
    QObject::connect(opening, &RemoteBrowser::busy_changed, &panel_, &Panel::set_busy);
    connections_[name] = std::move(browser);
    shown_name_ = name;
    // The panel shows the server from now on, with no rows until the session is open
    // and its first folder listed.
    auto home = std::make_shared<std::string>();
    // Hidden entries follow the same setting as on a local panel, read at each listing.
    const QVLConfig& config = config_;
    panel_.show_server(
        std::make_unique<RemoteFolderSource>(*opening, home, [&config] { return show_hidden_files(config); }),
        to_display(name));
    panel_.set_busy(opening->busy());
    set_status_("Connecting to " + name + "...");
    opening->open([this, name, home, start_path](const RemoteBrowser::ConnectResult& result) {
        if (!result.ok) {
            set_status_("Connection to " + name + " failed: " + result.error);
            prompts_().warning(window_, QStringLiteral("Connection Failed"),
                               QStringLiteral("Could not connect to %1:\n%2")
                                   .arg(to_display(name), to_display(result.error)));
            disconnect();
            return;
        }
        *home = result.home;
        panel_.path.set(start_path.value_or(result.home));
        panel_.refresh();
    });
}

bool RemoteSide::open_saved(const std::string& name, const std::string& path)
{
    std::optional<ConnectionInfo> record = ConnectionStore(config_.connections_file).find(name);
    if (!record)
        return false;
    std::optional<ConnectionInfo> info = with_stored_password(*record, *passwords_);
    if (!info) {
        std::optional<std::string> typed = ask_password(prompts_(), window_, QStringLiteral("Connect"),
                                                        QStringLiteral("Password for %1:").arg(to_display(name)));
        if (!typed)
            return true; // the user chose not to connect
        info = std::move(record);
        info->password = std::move(typed);
    }
    open(*info, path);
    return true;
}

void RemoteSide::reconnect()
{
    RemoteBrowser* browser = shown();
    if (!browser)
        return;
    const ConnectionInfo info = browser->info();
    const std::string path = panel_.path.get();
    open(info, path);
}

void RemoteSide::disconnect()
{
    if (shown_name_.empty())
        return;
    const auto found = connections_.find(shown_name_);
    shown_name_.clear();
    panel_.leave_server();
    if (found != connections_.end()) {
        found->second->disconnect();
        connections_.erase(found);
    }
}

} // namespace qvl::ui
