#include "ui/archive/archive_commands.h"

#include "core/platform/platform.h"
#include "jobs/archive/archive_extract_job.h"
#include "jobs/archive/archive_pack_job.h"
#include "ui/archive/archive_folder_source.h"
#include "ui/archive/pack_dialog.h"
#include "ui/jobs/gui_job_questions.h"
#include "ui/jobs/job_commands.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/panel/panel.h"
#include "ui/remote/password_question.h"
#include "ui/viewer/remote_file_fetch.h"
#include "ui/viewer/viewer_window.h"
#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {
namespace {

std::string parent_member(const std::string& member)
{
    const auto slash = member.rfind('/');
    return slash == std::string::npos ? std::string() : member.substr(0, slash);
}

// Asks for a member's password on the GUI thread while the worker waits, giving up the
// wait when the job is cancelled meanwhile.
archive::PasswordQuestion password_question(ArchiveHost host, std::shared_ptr<const std::atomic<bool>*> cancel)
{
    return [host = std::move(host), cancel](const archive::PasswordRequest& request) -> std::optional<std::string> {
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = answer->get_future();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [host, request, answer] {
            if (!host.window) {
                answer->set_value(std::nullopt);
                return;
            }
            const QString name = to_display(platform::final_component(request.archive));
            const QString label = request.retry
                ? u"The password was not right. Password for %1 in %2:"_s.arg(to_display(request.member), name)
                : u"Password for %1 in %2:"_s.arg(to_display(request.member), name);
            answer->set_value(ask_password(host.prompts(), host.window, u"Password"_s, label));
        });
        while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (*cancel && (*cancel)->load(std::memory_order_relaxed))
                return std::nullopt;
        }
        return future.get();
    };
}

void show_failures(QWidget* parent, const QString& title, const QString& what, const jobs::Job& job)
{
    const auto failures = job.failures();
    if (failures.empty())
        return;
    QString details;
    for (const auto& failure : failures)
        details += to_display(failure.entry) + u": "_s + to_display(failure.reason) + u"\n"_s;
    auto* box = new QMessageBox(QMessageBox::Warning, title,
                                failures.size() == 1 ? u"1 entry %1."_s.arg(what)
                                                     : u"%1 entries %2."_s.arg(failures.size()).arg(what),
                                QMessageBox::Ok, parent);
    box->setObjectName(u"job_summary"_s);
    box->setInformativeText(failures.size() <= 5 ? details.trimmed() : QString());
    box->setDetailedText(details.trimmed());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Runs `job` with its progress window over the host's window; `done` runs on the GUI
// thread when it has ended.
void run_with_progress(const ArchiveHost& host, const std::shared_ptr<jobs::Job>& job,
                       const std::shared_ptr<GuiJobQuestions>& questions, const QString& title,
                       std::function<void(const jobs::Job&)> done)
{
    questions->watch_cancel_flag(&job->cancel_flag());
    auto* dialog = new JobProgressDialog(job, title, host.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    questions->set_progress_dialog(dialog);
    QObject::connect(dialog, &JobProgressDialog::job_done, dialog, [dialog, job, done = std::move(done)] {
        done(*job);
        dialog->close();
    });
}

// Extracts `members` (paths in the archive, all in `folder`) of `source` into
// `destination`.
void start_extract(const ArchiveHost& host, const ArchiveFolderSource& source, std::vector<std::string> members,
                   std::string folder, std::string destination, const QString& title,
                   std::function<void(const jobs::Job&)> done)
{
    auto questions = std::make_shared<GuiJobQuestions>(host.window);
    auto cancel = std::make_shared<const std::atomic<bool>*>(nullptr);
    archive::ExtractOptions options;
    options.catalog = source.catalog();
    options.archive_path = options.catalog->archive_path();
    options.folder = std::move(folder);
    options.members = std::move(members);
    options.destination = std::move(destination);
    options.ask_password = password_question(host, cancel);
    auto job = std::make_shared<archive::ArchiveExtractJob>(std::move(options), questions);
    *cancel = &job->cancel_flag();
    run_with_progress(host, job, questions, title, std::move(done));
}

// Reads the member table of `file` on a worker thread, then shows the archive in
// `panel` at `location`; an error box when it cannot be read.
void open_catalog(const ArchiveHost& host, QPointer<Panel> panel, std::string location, std::string file,
                  std::string prefix, std::shared_ptr<void> keep)
{
    const std::string name(platform::final_component(location));
    host.set_status("Reading " + name + "...");
    std::thread([host, panel, location = std::move(location), file = std::move(file), prefix = std::move(prefix),
                 keep = std::move(keep), name] {
        std::string error;
        auto catalog = archive::ArchiveCatalog::read(file, error);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [host, panel, location, prefix, keep, name, error,
                                                                 catalog = std::move(catalog)] {
            if (!panel)
                return;
            if (!catalog) {
                host.set_status("Could not open " + name);
                host.prompts().error(host.window, u"Archive"_s,
                                     u"%1 cannot be opened as an archive:\n%2"_s.arg(to_display(name), to_display(error)));
                return;
            }
            panel->show_archive(std::make_unique<ArchiveFolderSource>(location, catalog, prefix, keep), location);
        });
    }).detach();
}

bool open_archive(const ArchiveHost& host, Panel& panel, const std::string& file)
{
    const std::string name(platform::final_component(file));
    if (!archive::is_archive_name(name))
        return false;
    if (archive_source(panel)) {
        host.set_status("An archive inside an archive opens once it is copied out: " + name);
        return true;
    }
    QPointer<Panel> self(&panel);
    const ConnectionInfo* server = panel.source().server();
    const std::string prefix = panel.source().location_text({});
    if (!server) {
        open_catalog(host, self, file, file, prefix, {});
        return true;
    }
    // A server's archive is read from a private copy, which goes with the source.
    auto* fetch = new RemoteFileFetch(*server, file, "archive", host.set_status, host.window);
    host.set_status("Downloading " + name + "...");
    QObject::connect(fetch, &RemoteFileFetch::fetched, fetch, [host, self, fetch, file, prefix, name](const QString& error) {
        if (!error.isEmpty() || !self) {
            if (!error.isEmpty())
                host.prompts().error(host.window, u"Archive"_s,
                                     u"%1 could not be downloaded: %2"_s.arg(to_display(name), error));
            fetch->deleteLater();
            return;
        }
        std::shared_ptr<void> keep(fetch, [copy = QPointer<RemoteFileFetch>(fetch)](void*) {
            if (copy)
                copy->deleteLater();
        });
        open_catalog(host, self, file, fetch->local_path(), prefix, std::move(keep));
    });
    return true;
}

} // namespace

void enable_archives(Panel& panel, ArchiveHost host)
{
    static const bool cleaned = [] {
        remove_stale_cache_folders("archive");
        return true;
    }();
    (void)cleaned;
    panel.open_archive = [host = std::move(host)](Panel& self, const std::string& file) {
        return open_archive(host, self, file);
    };
}

ArchiveFolderSource* archive_source(const Panel& panel)
{
    return dynamic_cast<ArchiveFolderSource*>(&panel.source());
}

bool archive_transfer(const ArchiveHost& host, const Panel* from, Panel& to, std::vector<std::string> sources,
                      std::string folder, bool move)
{
    const QString title = move ? u"Move"_s : u"Copy"_s;
    if (archive_source(to)) {
        host.prompts().warning(host.window, title, QString::fromLatin1(archive_read_only_text));
        return true;
    }
    ArchiveFolderSource* source = from ? archive_source(*from) : nullptr;
    if (!source)
        return false;
    if (to.source().server()) {
        host.prompts().warning(host.window, title,
                               u"Members of an archive are copied into a local folder: make the other panel show one."_s);
        return true;
    }
    std::vector<std::string> members;
    for (const auto& path : sources)
        if (const auto member = source->member_of(path); member && !member->empty())
            members.push_back(*member);
    if (members.empty())
        return true;
    const std::string inside = parent_member(members.front());
    QPointer<Panel> target(&to);
    QPointer<Panel> origin(const_cast<Panel*>(from));
    confirm_copy(host.window, sources, std::move(folder), false,
                 [host, origin, target, members = std::move(members), inside, move](std::string destination) {
                     if (!origin)
                         return;
                     ArchiveFolderSource* source = archive_source(*origin);
                     if (!source)
                         return;
                     start_extract(host, *source, members, inside, std::move(destination), u"Copying"_s,
                                   [host, target, move](const jobs::Job& job) {
                                       std::string text = copy_status_text(job, false);
                                       if (move)
                                           text += " (the archive is read-only: nothing was removed from it)";
                                       if (target)
                                           target->list_then(target->path.get(), [] {});
                                       host.set_status(text);
                                       show_failures(host.window, u"Copy"_s, u"could not be copied"_s, job);
                                   });
                 });
    return true;
}

bool view_archive_member(const ArchiveHost& host, Panel& panel)
{
    ArchiveFolderSource* source = archive_source(panel);
    if (!source)
        return false;
    const auto entry = panel.current_entry();
    if (!entry)
        return true;
    const auto member = source->member_of(entry->path);
    if (entry->is_dir || !member || member->empty()) {
        host.set_status("View shows files: " + entry->name + " is a folder");
        return true;
    }
    const std::string folder = private_cache_folder("view");
    if (folder.empty()) {
        host.prompts().error(host.window, u"View"_s, u"No private folder could be made for the copy."_s);
        return true;
    }
    const std::string name = entry->name;
    host.set_status("Extracting " + name + " to view it...");
    start_extract(host, *source, {*member}, parent_member(*member), folder, u"Extracting"_s,
                  [host, folder, name](const jobs::Job& job) {
                      const std::string path = platform::join_path(folder, name);
                      const auto failures = job.failures();
                      if (!failures.empty() || job.cancel_requested() || !platform::entry_exists(path)) {
                          std::error_code ignored;
                          std::filesystem::remove_all(folder, ignored);
                          if (!failures.empty())
                              host.prompts().error(host.window, u"View"_s,
                                                   u"%1 could not be extracted: %2"_s.arg(
                                                       to_display(name), to_display(failures.front().reason)));
                          host.set_status("Could not view " + name);
                          return;
                      }
                      host.set_status("Viewing " + name);
                      auto* viewer = new ViewerWindow(path, to_display(name), host.window);
                      // The extracted copy goes with its window.
                      QObject::connect(viewer, &QObject::destroyed, [folder] {
                          std::error_code ignored;
                          std::filesystem::remove_all(folder, ignored);
                      });
                      viewer->show();
                  });
    return true;
}

void pack_selection(const ArchiveHost& host, Panel& from, Panel& to)
{
    if (archive_source(from) || from.source().server()) {
        host.prompts().info(host.window, u"Pack"_s,
                            u"Pack works on local files: make a panel with a local folder active."_s);
        return;
    }
    if (archive_source(to) || to.source().server() || to.listed_path().empty()) {
        host.prompts().warning(host.window, u"Pack"_s,
                               u"Pack puts the archive into the other panel's folder, which must be a local folder."_s);
        return;
    }
    const std::vector<std::string> names = from.selected_names();
    if (names.empty()) {
        host.prompts().warning(host.window, u"No Selection"_s, u"Please select files to pack"_s);
        return;
    }
    std::string base = names.size() == 1 ? names.front() : std::string(platform::final_component(from.listed_path()));
    if (base.empty())
        base = "archive";
    const std::string destination = to.listed_path();
    auto* dialog = new PackDialog(to_display(base), to_display(destination), host.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Panel> target(&to);
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [host, dialog, target, destination, sources = from.selected_paths()] {
                         archive::PackOptions options;
                         options.sources = sources;
                         options.destination = destination;
                         options.name = to_native(dialog->file_name().trimmed());
                         options.format = dialog->format();
                         if (options.name.find('/') != std::string::npos || options.name == "."
                             || options.name == "..") {
                             host.prompts().error(host.window, u"Pack"_s,
                                                  u"\"%1\" is not a valid name."_s.arg(dialog->file_name()));
                             return;
                         }
                         auto questions = std::make_shared<GuiJobQuestions>(host.window);
                         auto job = std::make_shared<archive::ArchivePackJob>(options, questions);
                         run_with_progress(host, job, questions, u"Packing"_s,
                                           [host, target, name = options.name](const jobs::Job& job) {
                                               const bool packed = job.failures().empty() && !job.cancel_requested();
                                               host.set_status(job.cancel_requested() ? "Pack cancelled"
                                                                   : packed        ? "Packed into " + name
                                                                                   : "Pack of " + name + " failed");
                                               if (target)
                                                   target->list_then(target->path.get(), [target, name, packed] {
                                                       if (target && packed)
                                                           target->select_name(name);
                                                   });
                                               show_failures(host.window, u"Pack"_s, u"could not be packed"_s, job);
                                           });
                     });
    dialog->open();
}

} // namespace qvl::ui
