#pragma once
// PackDialog ("Pack"): the format and the file name of a new archive. Changing the
// format changes the name's extension.

#include "jobs/archive/archive_pack_job.h"

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace qvl::ui {

class PackDialog : public QDialog {
    Q_OBJECT
public:
    // The name proposed is `base_name` with the format's extension; `destination` is
    // shown for what it is.
    PackDialog(const QString& base_name, const QString& destination, QWidget* parent);

    archive::PackFormat format() const;
    QString file_name() const;
    QComboBox* format_box() const { return format_; }
    QLineEdit* name_edit() const { return name_; }

private:
    void format_changed();

    QComboBox* format_ = nullptr;
    QLineEdit* name_ = nullptr;
    QString extension_;
};

} // namespace qvl::ui
