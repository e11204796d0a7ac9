#pragma once
// CopyConfirmDialog: "Copy 3 entries to:" with the destination folder, which the user
// may edit, and Copy (or Move) and Cancel.

#include <QDialog>

#include <string>
#include <vector>

#include "ui/widgets/native_text.h"

class QLineEdit;
class QPushButton;

namespace qvl::ui {

class CopyConfirmDialog : public QDialog {
    Q_OBJECT
public:
    CopyConfirmDialog(const std::vector<std::string>& sources, const std::string& destination, bool move,
                      QWidget* parent);

    // The destination as native bytes: the original ones while the text is unchanged.
    std::string destination() const;

    QLineEdit* destination_edit() const { return destination_edit_; }
    QPushButton* confirm_button() const { return confirm_; }

private:
    NativeFieldValue destination_;
    QLineEdit* destination_edit_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

} // namespace qvl::ui
