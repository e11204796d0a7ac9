#pragma once
// GuiJobQuestions: answers a worker thread's questions with dialogs on the GUI thread.
// The worker posts the question to the GUI thread and waits for the answer; when the
// job is cancelled meanwhile, the wait ends at once and the dialog is closed. Several
// worker threads may ask at once (the transfer queue's connections), with or without a
// progress dialog to ask over.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

#include "jobs/job_questions.h"

class QMessageBox;

namespace qvl::ui {

class GuiJobQuestions : public jobs::JobQuestions {
public:
    // Dialogs open over `parent` (may be null). Once a non-null `parent` has gone, every
    // question is answered Cancel without a dialog.
    explicit GuiJobQuestions(QWidget* parent);

    // The job's cancel flag; set before the job starts. The flag must outlive this.
    void watch_cancel_flag(const std::atomic<bool>* flag) { cancel_ = flag; }
    // The job's progress dialog: a question shows it first, if it is still waiting for
    // its delay, and opens as its child, so the question stands above it with and
    // without a window manager.
    void set_progress_dialog(QWidget* dialog) { progress_ = dialog; }

    // Ends the waits of every question asked now or later with Cancel and closes their
    // dialogs: for an owner that goes away while workers may still ask. Any thread.
    void close_questions() noexcept { closed_->store(true, std::memory_order_relaxed); }

    jobs::ConflictAnswer ask_conflict(const jobs::ConflictQuestion& question) override;
    jobs::ErrorChoice ask_error(const jobs::ErrorQuestion& question) override;

private:
    QWidget* question_parent() const;
    // The parent was given and has been destroyed since (GUI thread).
    bool parent_gone() const { return had_parent_ && !parent_; }

    QPointer<QWidget> parent_;
    bool had_parent_ = false;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<QWidget> progress_;
    const std::atomic<bool>* cancel_ = nullptr;
};

// The box for an error a job met: Retry, Skip, Skip All, Cancel. Maps its result.
QMessageBox* make_job_error_box(const jobs::ErrorQuestion& question, QWidget* parent);
jobs::ErrorChoice job_error_choice(QMessageBox* box);

} // namespace qvl::ui
