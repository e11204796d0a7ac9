#pragma once
// EditBookmarksDialog: "Edit Bookmarks": the bookmarks in their order, to rename (a
// double-click or Rename), move up and down, and remove; OK keeps the changes.

#include "core/config/bookmark_store.h"

#include <QDialog>

#include <vector>

class QListWidget;
class QPushButton;

namespace qvl::ui {

class EditBookmarksDialog : public QDialog {
    Q_OBJECT
public:
    EditBookmarksDialog(std::vector<config::Bookmark> bookmarks, QWidget* parent = nullptr);

    // The list as edited.
    const std::vector<config::Bookmark>& bookmarks() const { return bookmarks_; }

    QListWidget* list() const { return list_; }
    QPushButton* up_button() const { return up_; }
    QPushButton* down_button() const { return down_; }
    QPushButton* remove_button() const { return remove_; }
    QPushButton* rename_button() const { return rename_; }

private:
    void fill(int current);
    void move_current(int step);
    void update_buttons();

    std::vector<config::Bookmark> bookmarks_;
    QListWidget* list_;
    QPushButton* rename_;
    QPushButton* up_;
    QPushButton* down_;
    QPushButton* remove_;
};

} // namespace qvl::ui
