#pragma once
// JobProgressDialog: runs a job on its worker thread and shows its progress (current
// file, files and bytes done of the total, speed, time left, Cancel). It stays hidden
// for jobs that end within the show delay. Destroying it cancels the job and waits.

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <memory>

#include "jobs/job.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qvl::ui {

class JobProgressDialog : public QDialog {
    Q_OBJECT
public:
    // Starts `job` at once. The dialog is non-modal: the window stays usable.
    JobProgressDialog(std::shared_ptr<jobs::Job> job, const QString& title, QWidget* parent,
                      std::chrono::milliseconds show_delay = std::chrono::milliseconds(500));
    ~JobProgressDialog() override;

    jobs::Job& job() const { return *job_; }
    bool job_finished() const { return done_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    static constexpr int poll_interval_ms = 100;

Q_SIGNALS:
    // Once, on the GUI thread, after the worker thread has ended (also after Cancel).
    void job_done();

protected:
    // Escape and the window's close button cancel the job as well.
    void reject() override;

private:
    void poll();

    std::shared_ptr<jobs::Job> job_;
    std::unique_ptr<jobs::JobRunner> runner_;
    std::chrono::milliseconds show_delay_;
    QElapsedTimer since_start_;
    QTimer timer_;
    bool done_ = false;

    QLabel* current_file_ = nullptr;
    QLabel* files_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* time_left_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

} // namespace qvl::ui
