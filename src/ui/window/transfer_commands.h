#pragma once
// TransferCommands: Copy, Move, Search Files and Calculate Checksums, the long work
// that runs as jobs, from the active panel (into the other panel's folder for Copy
// and Move), and entries dropped on a panel.

#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;
struct ConnectionInfo;

namespace qvl::ui {

class Panel;
class PanelPair;
class UserPrompts;

class TransferCommands {
public:
    // Boxes and job windows open over `window`; `set_status` writes the status line.
    TransferCommands(PanelPair& panels, std::function<UserPrompts&()> prompts, QPointer<QWidget> window,
                     std::function<void(const std::string&)> set_status);

    void copy_selected();
    void move_selected();
    void search_files();
    void calculate_checksums();
    // Entries dropped on `target`: `sources` go into `folder`, from the panel `from`
    // (nullptr when they come from another program).
    void drop_into(Panel& target, const Panel* from, std::vector<std::string> sources, std::string folder, bool move);

private:
    void transfer_selected(bool move);
    void start_transfer(const ConnectionInfo* from_server, const ConnectionInfo* to_server,
                        std::vector<std::string> sources, std::string folder, bool move);
    bool local_or_report(const QString& command);

    PanelPair& panels_;
    std::function<UserPrompts&()> prompts_;
    QPointer<QWidget> window_;
    std::function<void(const std::string&)> set_status_;
};

} // namespace qvl::ui
