#include "ui/jobs/job_commands.h"

#include <QMessageBox>
#include <QPointer>

#include <memory>

#include "jobs/file_manager.h"
#include "jobs/copy_job.h"
#include "jobs/remote_transfer_job.h"
#include "ui/jobs/checksum_dialog.h"
#include "ui/jobs/copy_confirm_dialog.h"
#include "ui/jobs/gui_job_questions.h"
#include "ui/jobs/job_progress_dialog.h"
#include "ui/widgets/native_text.h"
#include "ui/jobs/search_dialog.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {
namespace {

void show_summary(QWidget* parent, bool move, const jobs::Job& job)
{
    const auto failures = job.failures();
    if (failures.empty())
        return;
    QString details;
    for (const auto& failure : failures)
        details += to_display(failure.entry) + u": "_s + to_display(failure.reason) + u"\n"_s;
    auto* box = new QMessageBox(QMessageBox::Warning, move ? u"Move"_s : u"Copy"_s,
                                failures.size() == 1
                                    ? (move ? u"1 entry could not be moved."_s : u"1 entry could not be copied."_s)
                                    : (move ? u"%1 entries could not be moved."_s : u"%1 entries could not be copied."_s)
                                          .arg(failures.size()),
                                QMessageBox::Ok, parent);
    box->setObjectName(u"job_summary"_s);
    box->setInformativeText(failures.size() <= 5 ? details.trimmed() : QString());
    box->setDetailedText(details.trimmed());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void show_transfer_summary(QWidget* parent, const jobs::RemoteTransferJob& job)
{
    auto* box = new QMessageBox(job.failures().empty() ? QMessageBox::Information : QMessageBox::Warning,
                                u"Transfer"_s, to_display(job.summary()), QMessageBox::Ok, parent);
    box->setObjectName(u"job_summary"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Opens `job`'s progress window, titled `title`, with `questions` asking over it and
// stopping with the job's Cancel. When the job has ended, `on_finished` runs, then
// `summarize` shows what it did over `parent` (null once that has gone), and the
// window closes.
JobProgressDialog* open_progress_dialog(QWidget* parent, const std::shared_ptr<jobs::Job>& job,
                                        GuiJobQuestions& questions, const QString& title, JobFinished on_finished,
                                        std::function<void(QWidget* parent)> summarize)
{
    questions.watch_cancel_flag(&job->cancel_flag());
    auto* dialog = new JobProgressDialog(job, title, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    questions.set_progress_dialog(dialog);
    QObject::connect(dialog, &JobProgressDialog::job_done, dialog,
                     [dialog, owner = QPointer<QWidget>(parent), job, on_finished = std::move(on_finished),
                      summarize = std::move(summarize)] {
                         if (on_finished)
                             on_finished(*job);
                         summarize(owner);
                         dialog->close();
                     });
    return dialog;
}

} // namespace

QDialog* confirm_copy(QWidget* parent, const std::vector<std::string>& sources, std::string destination, bool move,
                      std::function<void(std::string destination)> confirmed)
{
    auto* confirm = new CopyConfirmDialog(sources, destination, move, parent);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(confirm, &QDialog::accepted, confirm,
                     [confirm, confirmed = std::move(confirmed)] { confirmed(confirm->destination()); });
    confirm->open();
    return confirm;
}

QDialog* run_copy_job(QWidget* parent, std::vector<std::string> sources, std::string destination, bool move,
                      JobFinished on_finished)
{
    QPointer<QWidget> owner = parent;
    const std::vector<std::string> shown = sources;
    return confirm_copy(parent, shown, std::move(destination), move,
                        [owner, sources = std::move(sources), move,
                         on_finished = std::move(on_finished)](std::string chosen) {
                            start_copy_job(owner, sources, std::move(chosen), move, on_finished);
                        });
}

JobProgressDialog* start_copy_job(QWidget* parent, std::vector<std::string> sources, std::string destination,
                                  bool move, JobFinished on_finished)
{
    auto questions = std::make_shared<GuiJobQuestions>(parent);
    jobs::CopyOptions options;
    options.sources = std::move(sources);
    options.destination = std::move(destination);
    options.move = move;
    auto job = std::make_shared<jobs::CopyJob>(std::move(options), questions);
    return open_progress_dialog(parent, job, *questions, move ? u"Moving"_s : u"Copying"_s, std::move(on_finished),
                                [job, move](QWidget* owner) { show_summary(owner, move, *job); });
}

QDialog* run_transfer_job(QWidget* parent, ConnectionInfo connection, bool upload, std::vector<std::string> sources,
                          std::string destination, bool move, JobFinished on_finished)
{
    auto* confirm = new CopyConfirmDialog(sources, destination, move, parent);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> owner = parent;
    QObject::connect(
        confirm, &QDialog::accepted, confirm,
        [confirm, owner, connection = std::move(connection), upload, sources = std::move(sources), move,
         on_finished = std::move(on_finished)] {
            auto questions = std::make_shared<GuiJobQuestions>(owner);
            jobs::RemoteTransferOptions options;
            options.connection = connection;
            options.direction = upload ? jobs::TransferDirection::upload : jobs::TransferDirection::download;
            options.sources = sources;
            options.destination = confirm->destination();
            options.move = move;
            auto job = std::make_shared<jobs::RemoteTransferJob>(std::move(options), questions);
            open_progress_dialog(owner, job, *questions, upload ? u"Uploading"_s : u"Downloading"_s, on_finished,
                                 [job](QWidget* parent) { show_transfer_summary(parent, *job); });
        });
    confirm->open();
    return confirm;
}

SearchDialog* open_search_dialog(QWidget* parent, std::string start_folder)
{
    auto* dialog = new SearchDialog(start_folder, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

ChecksumDialog* open_checksum_dialog(QWidget* parent, std::string base_folder, std::vector<std::string> sources)
{
    auto* dialog = new ChecksumDialog(std::move(base_folder), std::move(sources), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

std::string copy_status_text(const jobs::Job& job, bool move)
{
    const jobs::JobProgress progress = job.progress();
    const auto files = [](std::uint64_t count) {
        return std::to_string(count) + (count == 1 ? " file" : " files");
    };
    if (job.cancel_requested())
        return std::string(move ? "Move" : "Copy") + " cancelled after " + files(progress.files_done);
    std::string text = std::string(move ? "Moved " : "Copied ") + files(progress.files_done);
    // A move within one file system renames: no data travels, so no size to tell.
    if (!move || progress.bytes_done > 0)
        text += " (" + FileManager::get_file_size_human(progress.bytes_done) + ")";
    if (const std::size_t failed = job.failures().size(); failed > 0)
        text += "; " + std::to_string(failed) + " failed";
    return text;
}

} // namespace qvl::ui
