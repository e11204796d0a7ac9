#pragma once
// PanelFrame: one of the two panes: a titled frame with the path row (label, path
// entry, folder-chooser button) above the list of the folder's entries.

#include <QGroupBox>

#include <string>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabBar;
class QTreeView;

namespace qvl::ui {

class FileListModel;
class PanelListView;

class PanelFrame : public QGroupBox {
    Q_OBJECT
public:
    PanelFrame(const QString& title, QWidget* parent = nullptr);

    QLineEdit* path_entry() const { return path_entry_; }
    QPushButton* browse_button() const { return browse_button_; }
    // "★": the bookmarks' list.
    QPushButton* bookmarks_button() const { return bookmarks_button_; }
    PanelListView* list() const { return list_; }
    // The panel's tabs above the list, shown once there are two.
    QTabBar* tab_bar() const { return tab_bar_; }
    // The quick filter's row under the list: "Filter:" and its field; hidden until asked for.
    QWidget* filter_row() const { return filter_row_; }
    QLineEdit* filter_field() const { return filter_field_; }
    FileListModel* model() const { return model_; }

    // Names of the marked rows, in display order, as exact bytes.
    std::vector<std::string> marked_names() const;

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
    QPushButton* bookmarks_button_;
    QWidget* remote_bar_;
    QProgressBar* busy_indicator_;
    QPushButton* cancel_button_;
    QPushButton* reconnect_button_;
    QPushButton* disconnect_button_;
    PanelListView* list_;
    QTabBar* tab_bar_;
    QWidget* filter_row_;
    QLineEdit* filter_field_;
    FileListModel* model_;
    bool active_ = false;
};

} // namespace qvl::ui
