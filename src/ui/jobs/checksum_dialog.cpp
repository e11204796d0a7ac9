#include "ui/jobs/checksum_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

#include "core/platform/platform.h"
#include "ui/widgets/native_text.h"

using namespace Qt::Literals::StringLiterals;

namespace qvl::ui {

ChecksumDialog::ChecksumDialog(std::string base_folder, std::vector<std::string> sources, QWidget* parent)
    : QDialog(parent)
    , base_folder_(std::move(base_folder))
    , sources_(std::move(sources))
{
    setWindowTitle(u"Calculate Checksums"_s);
    platform::FileStatus status;
    verifiable_ = sources_.size() == 1 && !platform::status(sources_.front(), status)
        && status.type == platform::FileType::regular;
    resize(720, 420);

    algorithm_box_ = new QComboBox(this);
    for (const auto& info : jobs::hash_algorithms())
        algorithm_box_->addItem(QString::fromUtf8(info.label.data(), static_cast<qsizetype>(info.label.size())),
                                static_cast<int>(info.algorithm));
    algorithm_box_->setCurrentIndex(algorithm_box_->findData(static_cast<int>(jobs::HashAlgorithm::sha256)));
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(u"Algorithm:"_s, this));
    top->addWidget(algorithm_box_);
    top->addStretch(1);

    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);

    copy_button_ = new QPushButton(u"Copy"_s, this);
    save_button_ = new QPushButton(u"Save as..."_s, this);
    verify_button_ = new QPushButton(u"Verify"_s, this);
    verify_button_->setToolTip(u"Check the files listed in the selected checksum file"_s);
    stop_button_ = new QPushButton(u"Stop"_s, this);
    auto* close = new QPushButton(u"Close"_s, this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy_button_);
    buttons->addWidget(save_button_);
    buttons->addWidget(verify_button_);
    buttons->addStretch(1);
    buttons->addWidget(stop_button_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(text_, 1);
    layout->addWidget(bar_);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(algorithm_box_, &QComboBox::currentIndexChanged, this, [this] { calculate(); });
    connect(copy_button_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(text_->toPlainText()); });
    connect(save_button_, &QPushButton::clicked, this, &ChecksumDialog::save_as);
    connect(verify_button_, &QPushButton::clicked, this, &ChecksumDialog::verify);
    connect(stop_button_, &QPushButton::clicked, this, &ChecksumDialog::stop);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(&timer_, &QTimer::timeout, this, &ChecksumDialog::poll);
    calculate();
}

ChecksumDialog::~ChecksumDialog() = default; // the runner cancels and joins

jobs::HashAlgorithm ChecksumDialog::algorithm() const
{
    return static_cast<jobs::HashAlgorithm>(algorithm_box_->currentData().toInt());
}

void ChecksumDialog::calculate()
{
    checksum_job_ = std::make_shared<jobs::ChecksumJob>(jobs::ChecksumOptions{base_folder_, sources_, algorithm()});
    verify_job_.reset();
    start(checksum_job_);
}

void ChecksumDialog::verify()
{
    if (!verifiable_)
        return;
    verify_job_ = std::make_shared<jobs::VerifyJob>(sources_.front());
    checksum_job_.reset();
    start(verify_job_);
}

void ChecksumDialog::start(std::shared_ptr<jobs::Job> job)
{
    runner_.reset(); // a running job is cancelled and joined first
    job_ = std::move(job);
    output_.clear();
    text_->clear();
    status_->setText(verify_job_ ? u"Verifying..."_s : u"Calculating..."_s);
    bar_->setValue(0);
    runner_ = std::make_unique<jobs::JobRunner>(job_);
    timer_.start(100);
    update_buttons();
}

void ChecksumDialog::stop()
{
    if (job_)
        job_->cancel();
}

void ChecksumDialog::poll()
{
    if (!job_)
        return;
    const bool finished = job_->finished();
    const auto progress = job_->progress();
    if (progress.totals_known && progress.bytes_total > 0)
        bar_->setValue(static_cast<int>(1000.0 * static_cast<double>(progress.bytes_done)
                                        / static_cast<double>(progress.bytes_total)));
    if (!finished) {
        status_->setText(u"%1 %2 of %3 files"_s.arg(verify_job_ ? u"Verifying"_s : u"Hashing"_s)
                             .arg(progress.files_done)
                             .arg(progress.totals_known ? QString::number(progress.files_total) : u"..."_s));
        return;
    }
    timer_.stop();
    runner_.reset();
    bar_->setValue(1000);

    QString status;
    if (checksum_job_) {
        output_ = checksum_job_->output_text();
        status = u"%1 files hashed"_s.arg(checksum_job_->entries().size());
    } else if (verify_job_) {
        output_ = verify_job_->report_text();
        status = to_display(jobs::VerifyJob::summary_text(verify_job_->summary()));
    }
    text_->setPlainText(to_display(output_));
    if (job_->cancel_requested())
        status += u" (stopped)"_s;
    const auto failures = job_->failures();
    if (!failures.empty()) {
        status += u"; %1 could not be read:"_s.arg(failures.size());
        for (const auto& failure : failures)
            status += u"\n"_s + to_display(failure.entry) + u": "_s + to_display(failure.reason);
    }
    status_->setText(status);
    update_buttons();
    Q_EMIT job_finished();
}

bool ChecksumDialog::save_to(const std::string& path, QString& error) const
{
    // Bytes as they are: names that are not UTF-8 must survive for a later check.
    if (const std::error_code failure = platform::write_file(path, output_)) {
        error = to_display(failure.message());
        return false;
    }
    return true;
}

std::string ChecksumDialog::suggested_file_name() const
{
    const std::string suffix(jobs::hash_info(algorithm()).file_suffix);
    if (sources_.size() == 1)
        return std::string(platform::final_component(sources_.front())) + suffix;
    return "checksums" + suffix;
}

void ChecksumDialog::save_as()
{
    const auto& info = jobs::hash_info(algorithm());
    const QString suffix = QString::fromUtf8(info.file_suffix.data(), static_cast<qsizetype>(info.file_suffix.size()));
    QFileDialog chooser(this, u"Save Checksums"_s, to_display(base_folder_));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setDefaultSuffix(suffix.mid(1));
    chooser.setNameFilters({u"%1 checksums (*%2)"_s.arg(QString::fromUtf8(info.label.data(),
                                                                           static_cast<qsizetype>(info.label.size())),
                                                        suffix),
                            u"All files (*)"_s});
    chooser.selectFile(to_display(suggested_file_name()));
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString path = chooser.selectedFiles().front();
    QString error;
    if (!save_to(from_byte_array(QFile::encodeName(path)), error))
        QMessageBox::warning(this, u"Save Checksums"_s, u"Could not save %1:\n%2"_s.arg(path, error));
}

void ChecksumDialog::update_buttons()
{
    const bool idle = !running();
    const bool have_lines = idle && checksum_job_ && !output_.empty();
    copy_button_->setEnabled(idle && !output_.empty());
    save_button_->setEnabled(have_lines);
    verify_button_->setEnabled(idle && verifiable_);
    stop_button_->setEnabled(!idle);
    algorithm_box_->setEnabled(true);
}

} // namespace qvl::ui
