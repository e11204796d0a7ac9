#pragma once
// ViewerWindow: F3's window, "{name} — View". Text in its encoding (a menu offers
// others), binary files as hex beside their text, images fitted to the window; Find
// (Ctrl+F, F3 for the next); a bar offers to reload when the file changes on disk.
// Not modal: several may be open at once; Escape closes one.
#include <QMainWindow>
#include <QPixmap>

#include <string>

class QActionGroup;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QWidget;

namespace qvl::ui {

class FilePageView;

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    // Shows the local file `path` under the name `name` (a remote file's own name when
    // `path` is its downloaded copy). A file that cannot be read shows why.
    ViewerWindow(const std::string& path, const QString& name, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    FilePageView* page_view() const { return view_; }
    bool shows_image() const;
    bool reload_offered() const;
    QString problem() const;
    void show_find_bar();
    // Checks the file on disk now (the window also does so every second).
    void check_for_changes();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build_menus();
    void show_image(QPixmap image);
    void fit_image();
    void find_next();

    std::string path_;
    QStackedWidget* stack_ = nullptr;
    FilePageView* view_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* problem_ = nullptr;
    QPixmap picture_;
    QWidget* find_bar_ = nullptr;
    QLineEdit* find_text_ = nullptr;
    QLabel* find_result_ = nullptr;
    QWidget* reload_bar_ = nullptr;
    QActionGroup* encodings_ = nullptr;
    QTimer* watch_ = nullptr;
};

} // namespace qvl::ui
