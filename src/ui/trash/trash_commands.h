#pragma once
// TrashCommands: Delete and F8 in a local panel move the selection to the Trash (as a
// job, with the progress dialog when it takes long); Ctrl+Z puts the last batch back.
// An entry on a drive without a usable Trash is asked about ("Delete permanently?"),
// never deleted silently. A panel on a server has no Trash: its Delete stays.
#include "jobs/trash/trash.h"
#include "ui/widgets/command_host.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qvl::ui {

class Panel;
class UserPrompts;

class TrashCommands : public QObject {
    Q_OBJECT
public:
    struct Host : CommandHost {
        std::function<bool()> ask_first; // the Preferences switch
        std::function<void()> refresh_panels;
    };

    explicit TrashCommands(Host host, QObject* parent = nullptr);

    void move_to_trash(Panel& panel);
    // Restores what the last move to the Trash took; false when there is nothing to undo.
    bool undo();
    // What the last move took, for an undo.
    const std::vector<trash::TrashItem>& last_batch() const { return last_batch_; }

private:
    Host host_;
    std::vector<trash::TrashItem> last_batch_;
};

// Restores `items`, asking what to do where a place is taken (another name, or keep it
// in the Trash); returns how many came back. Failures are shown in one box.
std::size_t restore_items(const std::vector<trash::TrashItem>& items, UserPrompts& prompts, QWidget* window);

} // namespace qvl::ui
