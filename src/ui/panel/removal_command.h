#pragma once
// Runs the job behind Delete with the progress dialog, which appears when the job takes
// longer than the copy's delay and offers Cancel.

#include "jobs/job.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

namespace qvl::ui {

class JobProgressDialog;

// Starts `job`. A job that ends within `quick_wait` has ended when this returns, so a
// small delete is complete, listed and reported before the command returns; user input
// waits meanwhile. `on_finished` runs on the GUI thread once the job has ended (also
// after Cancel), before the dialog closes.
// `title` names the work in the progress dialog.
JobProgressDialog* run_removal_job(QWidget* parent, std::shared_ptr<jobs::Job> job,
                                   std::function<void(const jobs::Job&)> on_finished,
                                   std::chrono::milliseconds quick_wait = std::chrono::milliseconds(400),
                                   const QString& title = QStringLiteral("Deleting"));

} // namespace qvl::ui
