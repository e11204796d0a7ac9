/*
 * Builds the widgets of one side from top to bottom: the path row, a bar with a connection's
 * controls, the tab bar, the list and the filter row. The bar, the tabs and the filter row start
 * hidden, and no signal is connected here, so the frame only lays out and shows. The setters
 * change visibility or the active look and hold no listing state. Marked names are read by using
 * the view's row numbers directly in the model, which works only while no sorting or filtering
 * proxy sits between the two.
 */
#include "ui/panel/panel_frame.h"

#include "ui/panel/file_list_model.h"
#include "ui/panel/panel_list_view.h"
#include "ui/widgets/sized_widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace qvl::ui {

// Every widget gets the frame or one of its children as parent, so Qt deletes them with the frame;
// the layouts made without a parent pass to the outer layout when they are added to it.
PanelFrame::PanelFrame(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
    // One sheet for both looks, chosen by the "active" property, set before the frame
    // has children: switching the property restyles the frame alone, where a new sheet
    // would restyle every widget inside it. Both looks keep the same border width, so
    // the layout does not move. A style sheet names a class in a namespace with "--"
    // for "::".
    setStyleSheet(QStringLiteral("qvl--ui--PanelFrame { border: 2px solid palette(mid); border-radius: 4px; margin-top: 1.1em; }"
                                 "qvl--ui--PanelFrame[active=\"true\"] { border: 2px solid palette(highlight); font-weight: bold; }"
                                 "qvl--ui--PanelFrame::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }"));
    auto* layout = new QVBoxLayout(this);
    // Each row brings its own margins of 5, so a hidden row leaves no gap behind.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* path_row = new QHBoxLayout;
    path_row->setContentsMargins(5, 5, 5, 5);
    path_row->setSpacing(0);
    path_row->addWidget(new QLabel(QStringLiteral("Path:"), this));
    path_row->addSpacing(5);
    path_entry_ = new SizedLineEdit(50, this);
    path_row->addWidget(path_entry_, 1);
    path_row->addSpacing(5);
    browse_button_ = new QPushButton(QStringLiteral("\U0001F4C1"), this);
    browse_button_->setAutoDefault(false);
    browse_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    browse_button_->setMinimumWidth(36);
    browse_button_->setMaximumWidth(48);
    path_row->addWidget(browse_button_);
    bookmarks_button_ = new QPushButton(QStringLiteral("\u2605"), this);
    bookmarks_button_->setObjectName(QStringLiteral("bookmarks_button"));
    bookmarks_button_->setToolTip(QStringLiteral("Bookmarks"));
    bookmarks_button_->setAutoDefault(false);
    bookmarks_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bookmarks_button_->setMinimumWidth(36);
    bookmarks_button_->setMaximumWidth(48);
    path_row->addWidget(bookmarks_button_);
    layout->addLayout(path_row);

    // One container lets a single call show or hide the whole bar, while the widgets inside keep
    // their own shown or hidden state.
    remote_bar_ = new QWidget(this);
    auto* remote_row = new QHBoxLayout(remote_bar_);
    remote_row->setContentsMargins(5, 0, 5, 0);
    busy_indicator_ = new QProgressBar(remote_bar_);
    // An equal minimum and maximum of 0 makes Qt draw a moving bar without a percentage.
    busy_indicator_->setRange(0, 0);
    busy_indicator_->setTextVisible(false);
    busy_indicator_->setMaximumHeight(12);
    remote_row->addWidget(busy_indicator_, 1);
    // The spacer shares the free width with the indicator, and takes all of it while the indicator
    // is hidden, so the buttons stay at the right edge.
    remote_row->addStretch(1);
    auto add_button = [&](const char* label) {
        auto* button = new QPushButton(QString::fromUtf8(label), remote_bar_);
        button->setAutoDefault(false);
        remote_row->addWidget(button);
        return button;
    };
    cancel_button_ = add_button("Cancel");
    reconnect_button_ = add_button("Reconnect");
    disconnect_button_ = add_button("Disconnect");
    layout->addWidget(remote_bar_);
    remote_bar_->hide();
    // Both calls need the buttons made above. Without them, showing the bar would also show the
    // indicator, Cancel and Reconnect, since children not hidden explicitly appear with their
    // parent.
    set_busy(false);
    offer_reconnect(false);

    model_ = new FileListModel(this);
    auto* view = new PanelListView(this);
    view->setModel(model_);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    // Lets the view measure one row for all, which keeps long folders fast but requires rows of
    // equal height.
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Enabling sorting sorts at once by the header's indicator, so name ascending has to be set
    // before that.
    view->header()->setSortIndicator(FileListModel::NameColumn, Qt::AscendingOrder);
    view->header()->setSortIndicatorShown(true);
    view->setSortingEnabled(true); // a header click sorts; folders stay first
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::CopyAction);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(true);
    // Widths can be set only after the model is attached, because the header's columns come from
    // it.
    view->setColumnWidth(FileListModel::NameColumn, 300);
    view->setColumnWidth(FileListModel::SizeColumn, 100);
    view->setColumnWidth(FileListModel::ModifiedColumn, 150);
    list_ = view;

    tab_bar_ = new QTabBar(this);
    tab_bar_->setObjectName(QStringLiteral("panel_tabs"));
    tab_bar_->setTabsClosable(true);
    tab_bar_->setMovable(false);
    tab_bar_->setExpanding(false);
    tab_bar_->setDocumentMode(true);
    // A click on a tab leaves the keyboard focus where it was.
    tab_bar_->setFocusPolicy(Qt::NoFocus);
    tab_bar_->hide();

    auto* list_box = new QVBoxLayout;
    list_box->setContentsMargins(5, 5, 5, 5);
    list_box->setSpacing(0);
    list_box->addWidget(tab_bar_);
    list_box->addWidget(list_);
    layout->addLayout(list_box, 1);

    filter_row_ = new QWidget(this);
    auto* filter_layout = new QHBoxLayout(filter_row_);
    filter_layout->setContentsMargins(5, 0, 5, 5);
    filter_layout->addWidget(new QLabel(QStringLiteral("Filter:"), filter_row_));
    filter_field_ = new QLineEdit(filter_row_);
    filter_field_->setObjectName(QStringLiteral("filter_field"));
    filter_field_->setClearButtonEnabled(true);
    filter_layout->addWidget(filter_field_, 1);
    layout->addWidget(filter_row_);
    filter_row_->hide();
}

// The property is invalid until the first call, so that call goes through even when its value
// equals the stored one; later calls with an unchanged value skip the restyling.
void PanelFrame::set_active(bool active)
{
    if (active == active_ && property("active").isValid())
        return;
    active_ = active;
    // Must come before the repolish below, since Qt does not reevaluate a property selector by
    // itself when the property changes.
    setProperty("active", active);
    // The sheet stays; only this frame is styled again for the property it now has.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void PanelFrame::show_remote_controls(bool shown)
{
    // What was last set for busy and reconnect survives while the bar is hidden and shows when it
    // returns.
    remote_bar_->setVisible(shown);
}

void PanelFrame::set_busy(bool busy)
{
    busy_indicator_->setVisible(busy);
    cancel_button_->setVisible(busy);
}

void PanelFrame::offer_reconnect(bool offered)
{
    reconnect_button_->setVisible(offered);
}

std::vector<std::string> PanelFrame::marked_names() const
{
    QModelIndexList rows = list_->selectionModel()->selectedRows(FileListModel::NameColumn);
    // The selection model promises no order, so rows marked as 7, 2, 5 are returned as 2, 5, 7,
    // the order on screen. With nothing marked the result is empty.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& index : rows)
        names.push_back(model_->row(index.row()).name);
    return names;
}

} // namespace qvl::ui
