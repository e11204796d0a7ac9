/*
 * Shows one local file in a window whose stack holds three pages: the byte view, a fitted image
 * and a message for a file that cannot be read. The constructor opens the file once and picks the
 * page, trying an image first and then text or hex by the guess from the first 64 KiB. The page in
 * front is itself the state that shows_image() and problem() report. Menus are built after the
 * file is opened, because their check marks are taken from the view at that moment.
 */
#include "ui/viewer/viewer_window.h"

#include "ui/viewer/file_page_view.h"
#include "ui/viewer/page_view_accessible.h"
#include "ui/viewer/text_codec.h"
#include "ui/widgets/native_text.h"

#include <QAccessible>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvl::ui {

namespace {

// Images larger than this are shown as bytes: decoding one would take the memory the
// viewer is meant to spare.
constexpr std::uint64_t largest_image = 256ULL << 20;

} // namespace

ViewerWindow::ViewerWindow(const std::string& path, const QString& name, QWidget* parent)
    : QMainWindow(parent, Qt::Window), path_(path)
{
    // Comes before the view is created, so that the factory is in place by the time an assistive
    // tool asks about it.
    PageViewAccessible::install();
    // The window deletes itself once closed, so it must be created with new, and pointers to it do
    // not outlive the closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("viewer_window"));
    setWindowTitle(QStringLiteral("%1 — View").arg(name));
    resize(900, 640);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    reload_bar_ = new QWidget(central);
    auto* reload_row = new QHBoxLayout(reload_bar_);
    reload_row->addWidget(new QLabel(QStringLiteral("The file changed on disk since it was opened."), reload_bar_), 1);
    auto* reload = new QPushButton(QStringLiteral("Reload"), reload_bar_);
    reload_row->addWidget(reload);
    reload_bar_->hide();
    layout->addWidget(reload_bar_);

    stack_ = new QStackedWidget(central);
    view_ = new FilePageView(stack_);
    image_ = new QLabel(stack_);
    image_->setAlignment(Qt::AlignCenter);
    // A label with a pixmap asks for at least the pixmap's size; without this small minimum the
    // window could not be made smaller than the picture shown.
    image_->setMinimumSize(1, 1);
    problem_ = new QLabel(stack_);
    problem_->setAlignment(Qt::AlignCenter);
    problem_->setWordWrap(true);
    stack_->addWidget(view_);
    stack_->addWidget(image_);
    stack_->addWidget(problem_);
    layout->addWidget(stack_, 1);

    find_bar_ = new QWidget(central);
    auto* find_row = new QHBoxLayout(find_bar_);
    find_row->addWidget(new QLabel(QStringLiteral("Find:"), find_bar_));
    find_text_ = new QLineEdit(find_bar_);
    find_text_->setPlaceholderText(QStringLiteral("text, or hex pairs in the hex view (de ad be ef)"));
    find_row->addWidget(find_text_, 1);
    auto* next = new QPushButton(QStringLiteral("Find Next"), find_bar_);
    find_row->addWidget(next);
    find_result_ = new QLabel(find_bar_);
    find_row->addWidget(find_result_);
    find_bar_->hide();
    layout->addWidget(find_bar_);
    setCentralWidget(central);

    connect(find_text_, &QLineEdit::returnPressed, this, &ViewerWindow::find_next);
    // "Not found" belongs to the query that was searched for, so it goes as soon as the text is
    // edited.
    connect(find_text_, &QLineEdit::textChanged, this, [this] { find_result_->clear(); });
    connect(next, &QPushButton::clicked, this, &ViewerWindow::find_next);
    connect(reload, &QPushButton::clicked, this, [this] {
        // Hiding the bar also arms check_for_changes() again, which does nothing while the bar is
        // offered.
        reload_bar_->hide();
        view_->reload();
    });
    connect(view_, &FilePageView::page_changed, this, [this] {
        // The visible text is put together again for every event, so this is done only while an
        // assistive tool is listening.
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(view_, view_->visible_text());
            QAccessible::updateAccessibility(&event);
        }
    });
    std::error_code error;
    auto pages = std::make_unique<platform::FilePages>(path, error);
    if (error) {
        problem_->setText(QStringLiteral("%1 cannot be read: %2").arg(name, QString::fromStdString(error.message())));
        stack_->setCurrentWidget(problem_);
        // The menu bar is built even for an unreadable file, so that its Close entry is there.
        build_menus();
        return;
    }
    // A copy of its own, because head is still needed after pages has been moved into the view.
    const std::string head(pages->read(0, 64 * 1024));
    if (pages->size() <= largest_image) {
        QImageReader reader(to_display(path));
        // A file that no image format claims, or that claims one but fails to decode, falls
        // through to the text and hex choice below.
        if (!reader.format().isEmpty()) {
            // Applies the orientation stored in the picture's metadata, so that a photo taken
            // sideways is shown upright.
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            if (!image.isNull()) {
                // The view gets the image's bytes as well, so that the Hex and Text entries and
                // Find have something to show when the user leaves the picture.
                view_->open(std::move(pages), "UTF-8", 0, FilePageView::Mode::hex);
                build_menus();
                show_image(QPixmap::fromImage(image));
                return;
            }
        }
    }
    const EncodingGuess guess = guess_encoding(head);
    view_->open(std::move(pages), guess.name, guess.bom_length,
                looks_binary(head, guess) ? FilePageView::Mode::hex : FilePageView::Mode::text);
    build_menus();
    view_->setFocus();

    // Reached only when the file is shown as text or hex at first; the returns above for an image
    // or a problem leave watch_ null.
    watch_ = new QTimer(this);
    watch_->setInterval(1000);
    connect(watch_, &QTimer::timeout, this, &ViewerWindow::check_for_changes);
    watch_->start();
}

ViewerWindow::~ViewerWindow() = default;

void ViewerWindow::build_menus()
{
    QMenu* view_menu = menuBar()->addMenu(QStringLiteral("View"));
    auto* modes = new QActionGroup(this);
    QAction* text = view_menu->addAction(QStringLiteral("Text"));
    QAction* hex = view_menu->addAction(QStringLiteral("Hex"));
    for (QAction* mode : {text, hex}) {
        mode->setCheckable(true);
        modes->addAction(mode);
    }
    (view_->mode() == FilePageView::Mode::hex ? hex : text)->setChecked(true);
    // Both modes also bring the view to the front, which is how the user gets from an image to its
    // bytes. triggered() fires when the user picks an entry, not on the setChecked() above.
    connect(text, &QAction::triggered, this, [this] {
        view_->set_mode(FilePageView::Mode::text);
        stack_->setCurrentWidget(view_);
    });
    connect(hex, &QAction::triggered, this, [this] {
        view_->set_mode(FilePageView::Mode::hex);
        stack_->setCurrentWidget(view_);
    });
    QAction* wrap = view_menu->addAction(QStringLiteral("Wrap Lines"));
    wrap->setCheckable(true);
    connect(wrap, &QAction::toggled, view_, &FilePageView::set_wrap);
    view_menu->addSeparator();
    QAction* find = view_menu->addAction(QStringLiteral("Find..."));
    find->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_F));
    connect(find, &QAction::triggered, this, &ViewerWindow::show_find_bar);
    QAction* next = view_menu->addAction(QStringLiteral("Find Next"));
    next->setShortcut(QKeySequence(Qt::Key_F3));
    connect(next, &QAction::triggered, this, [this] {
        // F3 with nothing to search for opens the find bar instead of doing nothing.
        if (find_text_->text().isEmpty())
            show_find_bar();
        else
            find_next();
    });
    view_menu->addSeparator();
    QAction* close_entry = view_menu->addAction(QStringLiteral("Close"));
    connect(close_entry, &QAction::triggered, this, &QWidget::close);

    QMenu* encoding_menu = menuBar()->addMenu(QStringLiteral("Encoding"));
    encodings_ = new QActionGroup(this);
    for (const std::string& name : offered_encodings()) {
        QAction* entry = encoding_menu->addAction(QString::fromStdString(name));
        entry->setCheckable(true);
        // Compared by exact spelling. A guess taken from the locale that is not on the list, such
        // as ISO-8859-2, leaves every entry unchecked.
        entry->setChecked(name == view_->encoding());
        encodings_->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, name] { view_->set_encoding(name); });
    }
}

bool ViewerWindow::shows_image() const
{
    return stack_->currentWidget() == image_;
}

bool ViewerWindow::reload_offered() const
{
    // isHidden() tells whether the bar itself was hidden; isVisible() would also be false while
    // the whole window is not shown yet.
    return !reload_bar_->isHidden();
}

QString ViewerWindow::problem() const
{
    return stack_->currentWidget() == problem_ ? problem_->text() : QString();
}

void ViewerWindow::show_image(QPixmap image)
{
    // The picture is kept at full size, so that each fit scales from the original and growing the
    // window again loses no detail.
    picture_ = std::move(image);
    stack_->setCurrentWidget(image_);
    fit_image();
}

void ViewerWindow::fit_image()
{
    // Every resize comes here, also in windows that show no image.
    if (picture_.isNull())
        return;
    // In a room of 800 x 600 a picture of 2000 x 1000 becomes 800 x 400, while one of 300 x 200
    // keeps its size.
    const QSize room = stack_->size();
    // Fitted to the window, never blown up past its own size.
    const QPixmap shown = picture_.width() > room.width() || picture_.height() > room.height()
                              ? picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              : picture_;
    image_->setPixmap(shown);
}

void ViewerWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    fit_image();
}

void ViewerWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window, or first the find bar when it has the focus.
    if (event->key() != Qt::Key_Escape)
        return QMainWindow::keyPressEvent(event);
    // Both tests count: with the bar open but the focus elsewhere, Escape closes the window.
    if (find_bar_->isVisible() && find_text_->hasFocus()) {
        find_bar_->hide();
        view_->setFocus();
    } else {
        close();
    }
}

void ViewerWindow::show_find_bar()
{
    // Find works on the view's bytes, so an image gives way to them here; otherwise a match would
    // be marked out of sight.
    stack_->setCurrentWidget(view_);
    find_bar_->show();
    find_text_->setFocus();
    // With the old query selected, typing replaces it, while Enter searches for it again.
    find_text_->selectAll();
}

void ViewerWindow::find_next()
{
    if (find_text_->text().isEmpty())
        return;
    const bool found = view_->find(find_text_->text());
    find_result_->setText(found ? QString() : QStringLiteral("Not found"));
}

void ViewerWindow::check_for_changes()
{
    // The cheap tests come first: there may be no open file, and the disk is not asked again once
    // a reload is on offer.
    if (view_->pages() && reload_bar_->isHidden() && view_->pages()->changed_on_disk())
        reload_bar_->show();
}

} // namespace qvl::ui
