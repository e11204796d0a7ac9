#pragma once
// PreferencesDialog: one tab "General" with the hidden-files and auto-refresh settings.
// Save writes both; closing the window any other way drops the changes.

#include <QDialog>

class QCheckBox;
class QVLConfig;

namespace qvl::ui {

class UserPrompts;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(QVLConfig& config, UserPrompts& prompts, QWidget* parent);

    void save_preferences();

Q_SIGNALS:
    // After Save has written both settings, before the confirmation box.
    void saved();

public:
    QCheckBox* show_hidden_files = nullptr;
    QCheckBox* auto_refresh = nullptr;

private:
    QVLConfig& config_;
    UserPrompts& prompts_;
};

} // namespace qvl::ui
