#pragma once
// ConflictDialog: an entry of the same name stands where a copy or move wants to put
// one. Offers Overwrite, Overwrite if older, Skip, Rename (with the proposed free name,
// editable) and Cancel, "Resume" where a partial file of ours is there, and "Apply to
// all" for the rest of the job.

#include <QDialog>

#include "jobs/job_questions.h"
#include "ui/widgets/native_text.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qvl::ui {

class ConflictDialog : public QDialog {
    Q_OBJECT
public:
    ConflictDialog(const jobs::ConflictQuestion& question, QWidget* parent);

    // The user's choice; closing the dialog any other way cancels the job.
    jobs::ConflictAnswer answer() const { return answer_; }

    QPushButton* button(jobs::ConflictChoice choice) const;
    QLineEdit* rename_edit() const { return rename_edit_; }
    QCheckBox* apply_to_all_box() const { return apply_to_all_; }

private:
    void choose(jobs::ConflictChoice choice);

    jobs::ConflictAnswer answer_{jobs::ConflictChoice::cancel, {}, false};
    NativeFieldValue proposed_name_;
    QLineEdit* rename_edit_ = nullptr;
    QCheckBox* apply_to_all_ = nullptr;
    QPushButton* overwrite_ = nullptr;
    QPushButton* overwrite_if_older_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* resume_ = nullptr; // hidden unless a partial file can be resumed
    QPushButton* cancel_ = nullptr;
};

// True for a name that can stand in a folder: not empty, no "/", not "." or "..".
bool is_valid_entry_name(const QString& name);

} // namespace qvl::ui
