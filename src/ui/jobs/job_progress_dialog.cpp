#include "ui/jobs/job_progress_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/native_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

JobProgressDialog::JobProgressDialog(std::shared_ptr<jobs::Job> job, const QString& title, QWidget* parent,
                                     std::chrono::milliseconds show_delay)
    : QDialog(parent)
    , job_(std::move(job))
    , show_delay_(show_delay)
{
    setWindowTitle(title);
    setModal(false);
    setMinimumWidth(480);

    current_file_ = new QLabel(this);
    current_file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    current_file_->setWordWrap(true);
    files_ = new QLabel(this);
    bytes_ = new QLabel(this);
    speed_ = new QLabel(this);
    time_left_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0); // busy until the totals are known

    auto* form = new QFormLayout;
    form->addRow(u"File:"_s, current_file_);
    form->addRow(u"Files:"_s, files_);
    form->addRow(u"Size:"_s, bytes_);
    form->addRow(u"Speed:"_s, speed_);
    form->addRow(u"Time left:"_s, time_left_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancel_button_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &JobProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(bar_);
    layout->addWidget(buttons);

    connect(&timer_, &QTimer::timeout, this, &JobProgressDialog::poll);
    since_start_.start();
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    timer_.start(poll_interval_ms);
}

JobProgressDialog::~JobProgressDialog() = default; // the runner cancels and joins

void JobProgressDialog::reject()
{
    if (!done_) {
        job_->cancel();
        cancel_button_->setEnabled(false);
        cancel_button_->setText(u"Cancelling..."_s);
        return; // the dialog closes when the worker has stopped
    }
    QDialog::reject();
}

void JobProgressDialog::poll()
{
    if (done_)
        return;
    const jobs::JobProgress p = job_->progress();
    current_file_->setText(to_display(p.current_file));
    const QString files_total = p.totals_known ? QString::number(p.files_total) : u"..."_s;
    files_->setText(u"%1 of %2"_s.arg(p.files_done).arg(files_total));
    bytes_->setText(u"%1 of %2"_s.arg(size_text(p.bytes_done), p.totals_known ? size_text(p.bytes_total) : u"..."_s));
    speed_->setText(p.elapsed_seconds > 0.2 ? size_text(static_cast<std::uint64_t>(p.bytes_per_second)) + u"/s"_s : QString());
    time_left_->setText(p.seconds_left ? duration_text(*p.seconds_left) : QString());
    if (p.totals_known) {
        // Bytes where there are any, else entries; scaled to the bar's int range.
        const double fraction = p.bytes_total > 0
            ? static_cast<double>(p.bytes_done) / static_cast<double>(p.bytes_total)
            : (p.files_total > 0 ? static_cast<double>(p.files_done) / static_cast<double>(p.files_total) : 0.0);
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(std::min(1.0, fraction) * 1000));
    }

    if (job_->finished()) {
        done_ = true;
        timer_.stop();
        runner_->wait();
        hide();
        Q_EMIT job_done();
        return;
    }
    if (!isVisible() && since_start_.elapsed() >= show_delay_.count())
        show();
}

} // namespace qvl::ui
