#include "ui/edit/remote_edit.h"

#include "core/connection/remote_connection.h"
#include "core/platform/platform.h"
#include "jobs/queue/queue_item.h"
#include "jobs/remote_walk.h"
#include "ui/edit/editor_launch.h"
#include "ui/queue/transfer_queue_host.h"
#include "ui/viewer/remote_file_fetch.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

namespace qvl::ui {

namespace {

std::optional<std::pair<std::uint64_t, std::int64_t>> local_state(const std::string& path)
{
    platform::FileStatus status;
    if (path.empty() || platform::status(path, status))
        return std::nullopt;
    return std::pair{status.size, status.modified_ns()};
}

bool same_on_server(const RemoteEntryStatus& a, const RemoteEntryStatus& b)
{
    return a.exists == b.exists && a.size == b.size && a.modified == b.modified;
}

} // namespace

RemoteEdit::RemoteEdit(ConnectionInfo server, std::string remote_path, Host host, QObject* parent)
    : QObject(parent)
    , server_(std::move(server))
    , remote_path_(std::move(remote_path))
    , name_(platform::final_component(remote_path_))
    , host_(std::move(host))
{
    // What the server has is noted before the download, so that any change after it is
    // one to ask about.
    stat_for_ = StatFor::baseline;
    pending_stat_ = stat_on_server();
    watch_.setInterval(100);
    connect(&watch_, &QTimer::timeout, this, &RemoteEdit::check);
    watch_.start();
    host_.set_status("Downloading " + name_ + " to edit it...");
}

RemoteEdit::~RemoteEdit()
{
    if (pending_stat_.valid())
        pending_stat_.wait();
}

std::string RemoteEdit::local_path() const
{
    return fetched_ ? fetch_->local_path() : std::string();
}

std::future<std::optional<RemoteEntryStatus>> RemoteEdit::stat_on_server() const
{
    return std::async(std::launch::async, [server = server_, path = remote_path_]() -> std::optional<RemoteEntryStatus> {
        auto remote = jobs::job_connection(server, {}, {}, false);
        if (!remote->open())
            return std::nullopt;
        const jobs::DisconnectAtEnd end{*remote};
        auto status = remote->stat(path);
        return status ? std::optional(status.value()) : std::nullopt;
    });
}

void RemoteEdit::fetched(const QString& error)
{
    if (!error.isEmpty()) {
        watch_.stop();
        host_.set_status("Could not edit " + name_);
        host_.prompts().error(host_.window(), QStringLiteral("Edit"),
                              QStringLiteral("%1 could not be downloaded: %2").arg(to_display(name_), error));
        Q_EMIT ended();
        return;
    }
    uploaded_state_ = local_state(fetch_->local_path());
    bool failed = false;
    const auto pid = open_in_editor(fetch_->local_path(), host_.editor_command(), host_.prompts(),
                                    [this, &failed](const QString& why) {
                                        failed = true;
                                        host_.prompts().error(host_.window(), QStringLiteral("Edit"),
                                                              QStringLiteral("%1 cannot be edited: %2")
                                                                  .arg(to_display(name_), why));
                                    });
    if (failed) {
        watch_.stop();
        editor_closed_ = true;
        Q_EMIT ended();
        return;
    }
    if (pid)
        editor_pid_ = *pid;
    fetched_ = true;
    watch_.setInterval(1000);
    host_.set_status("Editing " + name_ + ": each save goes back to the server");
}

void RemoteEdit::check_now()
{
    check();
}

void RemoteEdit::check()
{
    if (!watch_.isActive())
        return;
    if (pending_stat_.valid() && pending_stat_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const std::optional<RemoteEntryStatus> now = pending_stat_.get();
        const StatFor purpose = std::exchange(stat_for_, StatFor::none);
        if (purpose == StatFor::baseline)
            server_state_ = now;
        else if (purpose == StatFor::upload)
            upload_checked(now);
        if (!fetch_) {
            fetch_ = new RemoteFileFetch(server_, remote_path_, "edit", host_.set_status, this);
            connect(fetch_, &RemoteFileFetch::fetched, this, &RemoteEdit::fetched);
        }
    }
    if (!fetched_)
        return;
    if (queued_item_ != 0)
        watch_upload();
    if (editor_pid_ && !process_running(*editor_pid_))
        editor_closed_ = true;

    const auto now = local_state(fetch_->local_path());
    // A save is uploaded once the file has stayed the same for one look: an editor that
    // writes in several steps is not caught half way.
    if (now && now != uploaded_state_ && now == last_seen_ && queued_item_ == 0 && stat_for_ == StatFor::none &&
        !pending_stat_.valid()) {
        to_upload_ = *now;
        stat_for_ = StatFor::upload;
        pending_stat_ = stat_on_server();
    }
    last_seen_ = now;
    finish_if_done();
}

void RemoteEdit::upload_checked(const std::optional<RemoteEntryStatus>& now)
{
    if (now && server_state_ && !same_on_server(*now, *server_state_)) {
        const bool replace = host_.prompts().question(
            host_.window(), QStringLiteral("Edit"),
            QStringLiteral("%1 changed on the server since it was opened for editing.\n\n"
                           "Upload your version over it?")
                .arg(to_display(name_)));
        server_state_ = now;
        if (!replace) {
            uploaded_state_ = to_upload_;
            host_.set_status("Kept the server's version of " + name_);
            return;
        }
    }
    TransferQueueHost* queue = host_.queue();
    if (!queue)
        return;
    queue->remember_connection(server_);
    queue::QueueItem item;
    item.connection = TransferQueueHost::connection_key(server_);
    item.direction = queue::TransferDirection::upload;
    item.source = fetch_->local_path();
    item.destination = remote_path_;
    item.size = static_cast<std::int64_t>(to_upload_.first);
    item.replace = true;
    const auto ids = queue->enqueue(std::span(&item, 1));
    if (!ids.empty())
        queued_item_ = ids.front();
    uploaded_state_ = to_upload_;
}

void RemoteEdit::watch_upload()
{
    TransferQueueHost* queue = host_.queue();
    std::optional<queue::QueueItem> found;
    if (queue)
        for (const queue::QueueItem& item : queue->queue().items())
            if (item.id == queued_item_)
                found = item;
    if (found && queue::is_unfinished(found->state))
        return;
    queued_item_ = 0;
    if (found && found->state == queue::QueueState::failed) {
        host_.set_status("Could not upload " + name_ + ": " + found->reason);
        uploaded_state_.reset(); // the next look tries again
        return;
    }
    if (!found)
        return; // cancelled in the Transfers pane
    ++uploads_;
    host_.set_status("Uploaded " + name_ + " after a change");
    stat_for_ = StatFor::baseline;
    pending_stat_ = stat_on_server();
}

void RemoteEdit::finish_if_done()
{
    if (!editor_closed_ || queued_item_ != 0 || stat_for_ == StatFor::upload || pending_stat_.valid())
        return;
    if (local_state(fetch_->local_path()) != uploaded_state_)
        return;
    watch_.stop();
    Q_EMIT ended();
}

} // namespace qvl::ui
