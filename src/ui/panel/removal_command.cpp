/*
 * Shows a progress dialog for a job and holds the caller in a local event loop until the job ends
 * or the wait runs out. A slower job goes on under the dialog after the return.
 */
#include "ui/panel/removal_command.h"

#include "ui/jobs/job_progress_dialog.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace qvl::ui {

JobProgressDialog* run_removal_job(QWidget* parent, std::shared_ptr<jobs::Job> job,
                                   std::function<void(const jobs::Job&)> on_finished,
                                   std::chrono::milliseconds quick_wait, const QString& title)
{
    auto* dialog = new JobProgressDialog(job, title, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QEventLoop quick;
    QPointer<QEventLoop> waiting(&quick); // gone once this call has returned
    QObject::connect(dialog, &JobProgressDialog::job_done, dialog, [dialog, job, waiting, on_finished] {
        if (waiting)
            waiting->quit();
        if (on_finished)
            on_finished(*job);
        dialog->close();
    });
    QTimer::singleShot(quick_wait, &quick, &QEventLoop::quit);
    QPointer<JobProgressDialog> alive(dialog);
    quick.exec(QEventLoop::ExcludeUserInputEvents);
    // The dialog may have been deleted inside the loop; the guarded pointer then gives null, not a
    // dangling address.
    return alive.data();
}

} // namespace qvl::ui
