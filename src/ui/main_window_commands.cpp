// The file commands of the main window: New Folder and Delete, on the left panel.
#include "ui/main_window.h"

#include "ui/file_panel.h"
#include "ui/path_text.h"

#include <QMainWindow>

void QVLMainWindow::new_folder()
{
    const std::optional<QString> answer = prompts_->text(root, QStringLiteral("New Folder"),
                                                         QStringLiteral("Enter folder name:"));
    if (!answer || answer->isEmpty())
        return;
    const std::string name = qvl::ui::to_native(*answer);
    if (file_manager->create_directory(qvl::ui::join_path(left_path.get(), name))) {
        refresh_left_panel();
        status_text.set("Created folder: " + name);
    } else {
        prompts_->error(root, QStringLiteral("Error"), QStringLiteral("Failed to create folder: ") + *answer);
    }
}

void QVLMainWindow::delete_selected()
{
    const std::vector<std::string> names = left_panel_->selected_names();
    if (names.empty()) {
        prompts_->warning(root, QStringLiteral("No Selection"), QStringLiteral("Please select files to delete"));
        return;
    }
    if (!prompts_->question(root, QStringLiteral("Confirm Delete"),
                            QStringLiteral("Are you sure you want to delete selected items?")))
        return;
    // The rows are entries of the folder listed last, not of text typed into the
    // path field since; deleting relative to that text could hit other files.
    const std::string directory = left_listed_path_;
    for (const std::string& name : names) {
        if (file_manager->delete_file(qvl::ui::join_path(directory, name)))
            status_text.set("Deleted: " + name);
        else
            prompts_->error(root, QStringLiteral("Error"),
                            QStringLiteral("Failed to delete: ") + qvl::ui::to_display(name));
    }
    refresh_left_panel();
}
