#pragma once
// RenameManyDialog: renames the entries selected in one folder by a name mask, search and
// replace and a change of case, with a preview of every old and new name that follows
// the typing. A new name that cannot be used marks its row red, says why, and keeps
// Rename disabled. The batch runs as a job with progress; Undo then renames it back.
// The dialog knows neither the panel nor whether the folder is local or on a server:
// it is given the entries, the folder's names and a way to make the job.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/rename/rename_many_job.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;

namespace qvl::ui {

class RenamePreviewModel;

class RenameManyDialog : public QDialog {
    Q_OBJECT
public:
    // The job that carries out `renames` (old -> new names in the folder).
    using MakeJob = std::function<std::shared_ptr<jobs::RenameManyJob>(std::vector<jobs::RenamePair> renames)>;

    // `entries` in the panel's order (the counter's order); `folder_names` every name the
    // folder listed, the entries' own included.
    RenameManyDialog(std::vector<jobs::RenameEntry> entries, std::vector<std::string> folder_names, MakeJob make_job,
                     QWidget* parent);
    ~RenameManyDialog() override;

    QLineEdit* mask_edit() const { return mask_edit_; }
    QSpinBox* counter_start() const { return start_box_; }
    QSpinBox* counter_step() const { return step_box_; }
    QSpinBox* counter_digits() const { return digits_box_; }
    QLineEdit* search_edit() const { return search_edit_; }
    QLineEdit* replace_edit() const { return replace_edit_; }
    QCheckBox* regex_box() const { return regex_box_; }
    QComboBox* case_combo() const { return case_combo_; }
    QTableView* preview() const { return preview_; }
    QLabel* status_label() const { return status_; }
    QPushButton* rename_button() const { return rename_button_; }
    QPushButton* undo_button() const { return undo_button_; }
    // The plan the preview shows.
    const jobs::RenamePlan& plan() const { return plan_; }
    bool running() const { return running_; }

    void rename();
    void undo();

Q_SIGNALS:
    // A run or an undo ended; `first_name` is the first entry's name now, where one was
    // renamed (the panel lists the folder again and puts the cursor there).
    void batch_done(const std::string& first_name);

protected:
    // While a batch runs the dialog stays: its progress has Cancel, and the panel is
    // listed again only when the batch has ended.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void update_preview();
    void run(std::vector<jobs::RenamePair> renames, bool is_undo);
    void finished(const jobs::RenameManyJob& job, bool is_undo);
    void update_buttons();

    std::vector<jobs::RenameEntry> entries_;
    std::vector<std::string> folder_names_;
    MakeJob make_job_;
    jobs::RenamePlan plan_;
    std::string rules_error_;
    std::vector<jobs::RenamePair> undo_renames_;
    bool running_ = false;

    QLineEdit* mask_edit_ = nullptr;
    QSpinBox* start_box_ = nullptr;
    QSpinBox* step_box_ = nullptr;
    QSpinBox* digits_box_ = nullptr;
    QLineEdit* search_edit_ = nullptr;
    QLineEdit* replace_edit_ = nullptr;
    QCheckBox* regex_box_ = nullptr;
    QComboBox* case_combo_ = nullptr;
    RenamePreviewModel* model_ = nullptr;
    QTableView* preview_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* rename_button_ = nullptr;
    QPushButton* undo_button_ = nullptr;
};

} // namespace qvl::ui
