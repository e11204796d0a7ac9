#pragma once
// PanelFrame: one of the two panes: a titled frame with the path row (label, path
// entry, folder-chooser button) above the list of the folder's entries.

#include <QGroupBox>

#include <string>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace qvl::ui {

class FileListModel;

class PanelFrame : public QGroupBox {
    Q_OBJECT
public:
    PanelFrame(const QString& title, QWidget* parent = nullptr);

    QLineEdit* path_entry() const { return path_entry_; }
    QPushButton* browse_button() const { return browse_button_; }
    QTreeView* list() const { return list_; }
    FileListModel* model() const { return model_; }

    // Names of the selected rows, in display order, as exact bytes.
    std::vector<std::string> selected_names() const;

    // The controls of a remote folder: a busy indicator with Cancel while the server
    // works, Reconnect after a failure, and Disconnect. Hidden while the panel is local.
    void show_remote_controls(bool shown);
    void set_busy(bool busy);
    void offer_reconnect(bool offered);
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* reconnect_button() const { return reconnect_button_; }
    QPushButton* disconnect_button() const { return disconnect_button_; }
    QProgressBar* busy_indicator() const { return busy_indicator_; }

    // The panel the commands act on: a bold title and a border in the highlight colour.
    void set_active(bool active);
    bool active() const { return active_; }

private:
    QLineEdit* path_entry_;
    QPushButton* browse_button_;
    QWidget* remote_bar_;
    QProgressBar* busy_indicator_;
    QPushButton* cancel_button_;
    QPushButton* reconnect_button_;
    QPushButton* disconnect_button_;
    QTreeView* list_;
    FileListModel* model_;
    bool active_ = false;
};

} // namespace qvl::ui
