#pragma once
// SearchDialog: a non-modal window that searches a folder tree by name patterns and,
// optionally, contained text or a regular expression. Results stream into the list while
// the search runs; double-clicking one reports its folder and name for the main window.
// An invalid expression is shown under the text field, and the search does not start.

#include <QByteArray>
#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

#include "jobs/search_job.h"
#include "ui/widgets/native_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace qvl::ui {

class SearchResultsModel;

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    SearchDialog(const std::string& start_folder, QWidget* parent);
    ~SearchDialog() override; // stops a running search

    void start();
    void stop();
    bool running() const { return runner_ != nullptr; }

    SearchResultsModel* results() const { return model_; }
    QLineEdit* start_folder_edit() const { return folder_edit_; }
    QLineEdit* pattern_edit() const { return pattern_edit_; }
    QLineEdit* text_edit() const { return text_edit_; }
    QCheckBox* regex_box() const { return regex_box_; }
    QCheckBox* binary_box() const { return binary_box_; }
    QCheckBox* match_case_box() const { return case_box_; }
    QLabel* text_error_label() const { return text_error_; }
    QLabel* name_error_label() const { return name_error_; }
    QCheckBox* include_hidden_box() const { return hidden_box_; }
    QCheckBox* follow_links_box() const { return links_box_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QLabel* status_label() const { return status_; }
    QTableView* view() const { return view_; }

    // Activates the result in a row of the view as a double-click does.
    void activate_row(int view_row);

Q_SIGNALS:
    // A result was double-clicked: list `folder` and select `name` (native bytes).
    void result_activated(const QByteArray& folder, const QByteArray& name);
    // The search ended, by itself or by Stop.
    void search_finished();

private:
    void poll();
    void browse();
    void update_buttons();
    // Checks the text, and the names as an expression, as the search would compile them;
    // shows why one is invalid. True when both are valid.
    bool check_text();

    NativeFieldValue start_folder_;
    std::shared_ptr<jobs::SearchJob> job_;
    std::unique_ptr<jobs::JobRunner> runner_;
    QTimer timer_;

    SearchResultsModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QLineEdit* folder_edit_ = nullptr;
    QLineEdit* pattern_edit_ = nullptr;
    QLineEdit* text_edit_ = nullptr;
    QLabel* text_error_ = nullptr;
    QLabel* name_error_ = nullptr;
    QCheckBox* regex_box_ = nullptr;
    QCheckBox* binary_box_ = nullptr;
    QCheckBox* case_box_ = nullptr;
    QCheckBox* hidden_box_ = nullptr;
    QCheckBox* links_box_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QLabel* status_ = nullptr;
    QTableView* view_ = nullptr;
};

} // namespace qvl::ui
