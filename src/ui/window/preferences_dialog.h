#pragma once
// PreferencesDialog: a tab "General" with the hidden-files and auto-refresh settings and
// a tab "Transfers" with the connections per server. Save writes them all; closing the
// window any other way drops the changes.

#include <QDialog>

class QCheckBox;
class QSpinBox;
class QLineEdit;
class QVLConfig;

namespace qvl::ui {

class UserPrompts;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(QVLConfig& config, UserPrompts& prompts, QWidget* parent);

    void save_preferences();

Q_SIGNALS:
    // After Save has written the settings, before the confirmation box.
    void saved();

public:
    QCheckBox* show_hidden_files = nullptr;
    QCheckBox* auto_refresh = nullptr;
    QSpinBox* connections_per_server = nullptr;
    QLineEdit* editor = nullptr;
    QCheckBox* ask_before_trash = nullptr;

private:
    QVLConfig& config_;
    UserPrompts& prompts_;
};

} // namespace qvl::ui
