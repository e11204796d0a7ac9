#pragma once
// TransfersPane: the contents of the window's Transfers pane. The queue's rows (a folder
// with its files under it, progress as a bar) and the buttons Start, Pause, Cancel,
// Retry and Clear Finished, which act on the selected rows or, with none selected, on
// every row. Delete in the list cancels, as the Cancel button does.

#include <QWidget>

#include <cstdint>
#include <vector>

class QPushButton;
class QTreeView;

namespace qvl::ui {

class TransferQueueHost;

class TransfersPane : public QWidget {
    Q_OBJECT
public:
    TransfersPane(TransferQueueHost& host, QWidget* parent = nullptr);

    QTreeView* view() const { return view_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* pause_button() const { return pause_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* retry_button() const { return retry_; }
    QPushButton* clear_button() const { return clear_; }

    // The files the buttons act on: those of the selected rows, else all of them.
    std::vector<std::int64_t> target_ids() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update_buttons();

    TransferQueueHost& host_;
    QTreeView* view_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* clear_ = nullptr;
};

} // namespace qvl::ui
