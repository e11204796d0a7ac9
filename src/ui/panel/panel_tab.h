#pragma once
// PanelTab: one folder kept open in a panel's tab: where it is, on which server, and
// how it is sorted.

#include <optional>
#include <string>

namespace qvl::ui {

struct PanelTab {
    std::string path;
    std::string server; // the saved connection's name; empty for a local folder
    int sort_column = 0;
    bool descending = false;
    std::optional<std::string> cursor; // the row the cursor was on, while the window lives
};

} // namespace qvl::ui
