#pragma once
// TrashWindow: File ▸ Show Trash. Lists what the home trash and the trashes of the
// mounted drives hold, with where each item came from and when it was deleted;
// "Restore" puts the selected items back, "Delete Permanently" and "Empty Trash" ask
// first. Damaged entries are listed below, never touched.
#include "jobs/trash/trash.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qvl::ui {

class UserPrompts;

class TrashWindow : public QDialog {
    Q_OBJECT
public:
    // `changed` runs after items were restored or removed (the panels list again).
    TrashWindow(std::function<UserPrompts&()> prompts, std::function<void()> changed, QWidget* parent = nullptr);

    void reload();
    QTreeWidget* list() const { return list_; }
    const std::vector<trash::TrashItem>& items() const { return items_; }
    void restore_selected();
    void delete_selected();
    void empty();

private:
    std::vector<trash::TrashItem> selected() const;

    std::function<UserPrompts&()> prompts_;
    std::function<void()> changed_;
    QTreeWidget* list_ = nullptr;
    QLabel* problems_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* delete_ = nullptr;
    std::vector<trash::TrashItem> items_;
};

} // namespace qvl::ui
