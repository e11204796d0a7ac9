#include "ui/queue/transfers_pane.h"

#include "ui/queue/transfer_queue_host.h"
#include "ui/queue/transfer_queue_model.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace qvl::ui {
namespace {

using queue::QueueState;

// The progress column as a bar; a size not known yet shows no bar.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant percent = index.data(TransferQueueModel::percent_role);
        if (!percent.isValid() || percent.toInt() < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The row's selection background first, then the bar over it.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent.toInt();
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        bar.state = option.state | QStyle::State_Horizontal;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

bool any_in(const TransferQueueModel& model, const std::vector<std::int64_t>& ids,
            std::initializer_list<QueueState> states)
{
    return std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
        const queue::QueueItem* item = model.item(id);
        return item && std::find(states.begin(), states.end(), item->state) != states.end();
    });
}

} // namespace

TransfersPane::TransfersPane(TransferQueueHost& host, QWidget* parent)
    : QWidget(parent)
    , host_(host)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->setSpacing(4);

    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("transfers_view"));
    view_->setModel(&host_.model());
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setItemDelegateForColumn(TransferQueueModel::progress_column, new ProgressDelegate(view_));
    view_->installEventFilter(this);
    QHeaderView* header = view_->header();
    header->setStretchLastSection(false);
    header->resizeSection(TransferQueueModel::name_column, 200);
    header->resizeSection(TransferQueueModel::direction_column, 80);
    header->resizeSection(TransferQueueModel::route_column, 280);
    header->resizeSection(TransferQueueModel::size_column, 80);
    header->resizeSection(TransferQueueModel::progress_column, 110);
    header->resizeSection(TransferQueueModel::speed_column, 90);
    // The state takes the room left: a failure's reason is the longest text.
    header->setSectionResizeMode(TransferQueueModel::state_column, QHeaderView::Stretch);
    layout->addWidget(view_, 1);

    auto* buttons = new QHBoxLayout;
    auto add_button = [&](const QString& label, const char* name) {
        auto* button = new QPushButton(label, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    start_ = add_button(QStringLiteral("Start"), "transfers_start");
    pause_ = add_button(QStringLiteral("Pause"), "transfers_pause");
    cancel_ = add_button(QStringLiteral("Cancel"), "transfers_cancel");
    retry_ = add_button(QStringLiteral("Retry"), "transfers_retry");
    buttons->addStretch(1);
    clear_ = add_button(QStringLiteral("Clear Finished"), "transfers_clear_finished");
    layout->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, [this] { host_.start(target_ids()); });
    connect(pause_, &QPushButton::clicked, this, [this] { host_.pause(target_ids()); });
    connect(cancel_, &QPushButton::clicked, this, [this] { host_.cancel(target_ids()); });
    connect(retry_, &QPushButton::clicked, this, [this] { host_.retry(target_ids()); });
    connect(clear_, &QPushButton::clicked, this, [this] { host_.clear_finished(); });

    // The buttons follow the rows' states and the selection.
    TransferQueueModel* model = &host_.model();
    connect(model, &QAbstractItemModel::dataChanged, this, &TransfersPane::update_buttons);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TransfersPane::update_buttons);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TransfersPane::update_buttons);
    connect(model, &QAbstractItemModel::modelReset, this, &TransfersPane::update_buttons);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TransfersPane::update_buttons);
    update_buttons();
}

std::vector<std::int64_t> TransfersPane::target_ids() const
{
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return host_.model().all_file_ids();
    return host_.model().file_ids(rows);
}

void TransfersPane::update_buttons()
{
    const TransferQueueModel& model = host_.model();
    const std::vector<std::int64_t> ids = target_ids();
    start_->setEnabled(any_in(model, ids, {QueueState::paused, QueueState::failed}));
    pause_->setEnabled(any_in(model, ids, {QueueState::queued, QueueState::running}));
    cancel_->setEnabled(
        any_in(model, ids, {QueueState::queued, QueueState::running, QueueState::paused, QueueState::failed}));
    retry_->setEnabled(any_in(model, ids, {QueueState::failed}));
    const std::vector<std::int64_t> all = model.all_file_ids();
    clear_->setEnabled(any_in(model, all, {QueueState::done, QueueState::verified}));
}

bool TransfersPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // Only what is selected: Delete with nothing selected must not cancel everything.
        if (view_->selectionModel()->hasSelection())
            host_.cancel(target_ids());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qvl::ui
