#pragma once
// PanelPair: the window's two panels side by side, which of them is active (the one
// the commands act on), and what the panels keep in the settings: each side's sort
// order, auto refresh and hidden entries.

#include "ui/panel/panel.h"

#include <functional>
#include <memory>
#include <string>

class FileManager;
class QTreeView;
class QVLConfig;
class QWidget;

namespace qvl::ui {

class PanelPair {
public:
    // `show_selection` gets the active panel's selection text whenever it changes.
    PanelPair(const PanelHost& host, QVLConfig& config, std::function<void(const std::string&)> show_selection);
    ~PanelPair();
    PanelPair(const PanelPair&) = delete;
    PanelPair& operator=(const PanelPair&) = delete;

    // Builds the two frames side by side in `parent`, each on a local folder of `files`,
    // and makes the left panel the active one.
    QWidget* build(QWidget* parent, FileManager& files);

    Panel& left() const { return *left_; }
    Panel& right() const { return *right_; }
    Panel& active() const { return *active_; }
    Panel& other() const;
    // The panel whose list `tree` is; the left one for any other tree.
    Panel& of_tree(const QTreeView* tree) const;
    void activate(Panel& panel);
    // Tab in `panel`'s list: the other panel takes the focus and becomes the active one.
    void switch_from(Panel& panel);

    // Lists both panels again with the current settings (hidden entries, auto refresh).
    void apply_listing_settings();
    // Shows or hides hidden entries: writes `show_hidden_files` and lists both panels.
    void toggle_hidden_files();
    bool show_hidden_files() const;
    void update_selection_text();
    // Each panel's tabs, kept under panel_tabs.{side}: {"current", "tabs": [{"path",
    // "server", "column", "descending"}]}.
    void save_tabs();
    void restore_tabs();

private:
    void wire(Panel& panel, const char* side);
    bool auto_refresh() const;

    QVLConfig& config_;
    std::function<void(const std::string&)> show_selection_;
    std::unique_ptr<Panel> left_;
    std::unique_ptr<Panel> right_;
    Panel* active_ = nullptr;
};

} // namespace qvl::ui
