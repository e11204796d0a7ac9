#pragma once
// ChecksumDialog: computes checksums of the selected files and folders with a chosen
// algorithm (SHA-256 first) and shows them as coreutils lines, with Copy and
// "Save as...". Verify checks the files listed in a selected checksum file.

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "jobs/checksum_job.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qvl::ui {

class ChecksumDialog : public QDialog {
    Q_OBJECT
public:
    // `base_folder`: the folder the names in the lines are relative to (the panel's).
    // Calculation starts at once with the first algorithm.
    ChecksumDialog(std::string base_folder, std::vector<std::string> sources, QWidget* parent);
    ~ChecksumDialog() override;

    void calculate();
    // Checks the entries listed in the selected checksum file.
    void verify();
    void stop();
    bool running() const { return runner_ != nullptr; }

    // The lines as bytes (names are native bytes), as "Save as..." writes them.
    const std::string& output() const { return output_; }
    bool save_to(const std::string& path, QString& error) const;
    // The file name "Save as..." proposes: "<name>.sha256" or "checksums.sha256".
    std::string suggested_file_name() const;

    QComboBox* algorithm_box() const { return algorithm_box_; }
    QPlainTextEdit* text_view() const { return text_; }
    QLabel* status_label() const { return status_; }
    QPushButton* copy_button() const { return copy_button_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* verify_button() const { return verify_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    jobs::HashAlgorithm algorithm() const;

Q_SIGNALS:
    void job_finished();

private:
    void start(std::shared_ptr<jobs::Job> job);
    void poll();
    void save_as();
    void update_buttons();

    std::string base_folder_;
    std::vector<std::string> sources_;
    std::string output_;
    bool verifiable_ = false; // one regular file selected
    std::shared_ptr<jobs::Job> job_;
    std::shared_ptr<jobs::ChecksumJob> checksum_job_;
    std::shared_ptr<jobs::VerifyJob> verify_job_;
    std::unique_ptr<jobs::JobRunner> runner_;
    QTimer timer_;

    QComboBox* algorithm_box_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* verify_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
};

} // namespace qvl::ui
