#pragma once
// FilePanel: one of the two panes: a titled frame with the path row (label, path
// entry, folder-chooser button) above the list of the folder's entries.

#include <QGroupBox>

class FileListModel;
class QLineEdit;
class QPushButton;
class QTreeView;

class FilePanel : public QGroupBox {
    Q_OBJECT
public:
    FilePanel(const QString& title, QWidget* parent = nullptr);

    QLineEdit* path_entry() const { return path_entry_; }
    QPushButton* browse_button() const { return browse_button_; }
    QTreeView* list() const { return list_; }
    FileListModel* model() const { return model_; }

    // Names of the selected rows, in display order, as exact bytes.
    std::vector<std::string> selected_names() const;

private:
    QLineEdit* path_entry_;
    QPushButton* browse_button_;
    QTreeView* list_;
    FileListModel* model_;
};
