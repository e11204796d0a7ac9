/*
 * Copies one remote file into a fresh folder under the user's cache. The constructor makes the
 * folder and starts a transfer job; a 100 ms timer then polls the job, passes on its progress and,
 * once it has finished, emits fetched() with an empty string for success or else a reason. Each
 * folder records its owner's process id, by which remove_stale_cache_folders() tells abandoned
 * folders from those in use.
 */
#include "ui/viewer/remote_file_fetch.h"

#include "core/platform/atomic_file.h"
#include "core/platform/platform.h"
#include "core/platform/random_name.h"
#include "jobs/remote_transfer_job.h"

#include <cstdlib>
#include <filesystem>

#include <csignal>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qvl::ui {

std::string cache_folder_of(const std::string& kind)
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored like an unset one. private_cache_folder() makes the
    // same choice, and the two must agree or leftovers would be looked for in the wrong place.
    const std::string base = cache && *cache == '/' ? cache : platform::join_path(platform::home_directory(), ".cache");
    return platform::join_path(platform::join_path(base, "qvl"), kind);
}

std::string private_cache_folder(const std::string& kind)
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string folder = cache && *cache == '/' ? cache : platform::join_path(platform::home_directory(), ".cache");
    ::mkdir(folder.c_str(), 0700);
    for (const std::string& part : {std::string("qvl"), kind, random_name_suffix()}) {
        folder = platform::join_path(folder, part);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        // A folder that was there already keeps only its owner in.
        ::chmod(folder.c_str(), 0700);
    }
    if (platform::write_file(platform::join_path(folder, ".owner"), std::to_string(::getpid()) + "\n"))
        return {};
    return folder;
}

void remove_stale_cache_folders(const std::string& kind)
{
    std::vector<std::string> names;
    const std::string root = cache_folder_of(kind);
    if (platform::directory_names(root, names))
        return;
    for (const std::string& name : names) {
        const std::string folder = platform::join_path(root, name);
        std::string owner;
        try {
            owner = files::read_whole_file(platform::join_path(folder, ".owner"));
        } catch (const std::exception&) {
        }
        // A missing or unreadable .owner leaves the text empty, which strtol() turns into 0, so
        // that folder is removed too.
        const long pid = std::strtol(owner.c_str(), nullptr, 10);
        // Signal 0 only tests whether the process exists; EPERM means that it does but belongs to
        // another user. The test for pid > 0 comes first because kill() takes 0 and negative
        // numbers for process groups.
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

RemoteFileFetch::RemoteFileFetch(const ConnectionInfo& server, std::string remote_path, const std::string& kind,
                                 std::function<void(const std::string&)> set_status, QObject* parent)
    : QObject(parent), name_(platform::final_component(remote_path)), set_status_(std::move(set_status))
{
    folder_ = private_cache_folder(kind);
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &RemoteFileFetch::poll);
    if (folder_.empty()) {
        // Emitted from the event loop, since nobody can have connected to fetched() while the
        // constructor still runs.
        QTimer::singleShot(0, this, [this] { Q_EMIT fetched(QStringLiteral("no private folder could be made")); });
        return;
    }
    local_path_ = platform::join_path(folder_, name_);
    jobs::RemoteTransferOptions options;
    options.connection = server;
    options.direction = jobs::TransferDirection::download;
    options.sources = {std::move(remote_path)};
    options.destination = folder_;
    job_ = std::make_shared<jobs::RemoteTransferJob>(std::move(options), nullptr);
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    poll_.start();
}

RemoteFileFetch::~RemoteFileFetch()
{
    // The runner goes before the folder that its job downloads into.
    runner_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void RemoteFileFetch::cancel()
{
    if (job_)
        job_->cancel();
}

void RemoteFileFetch::poll()
{
    if (!job_->finished()) {
        const auto progress = job_->progress();
        // The floor of 8 MiB also rules out a division by zero. With 5,000,000 of 20,000,000 bytes
        // done the result is 500,000,000 / 20,000,000 = 25 %.
        if (progress.totals_known && progress.bytes_total > (8u << 20))
            set_status_("Downloading " + name_ + ": " +
                        std::to_string(progress.bytes_done * 100 / progress.bytes_total) + " %");
        return;
    }
    // Stopping the timer keeps fetched() to a single emission. A cancelled job reports "cancelled"
    // even when it has failures as well.
    poll_.stop();
    runner_.reset();
    const auto failures = job_->failures();
    if (job_->cancel_requested())
        Q_EMIT fetched(QStringLiteral("cancelled"));
    else if (!failures.empty())
        Q_EMIT fetched(QString::fromStdString(failures.front().reason));
    else
        Q_EMIT fetched(QString());
}

} // namespace qvl::ui
