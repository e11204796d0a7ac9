#pragma once
// CommandHost: what a part of the window that runs a command needs from the window
// around it, without knowing the window: the status line, the prompts and the parent of
// its boxes.
#include <functional>
#include <string>

class QWidget;

namespace qvl::ui {

class UserPrompts;

struct CommandHost {
    std::function<void(const std::string&)> set_status;
    std::function<UserPrompts&()> prompts;
    std::function<QWidget*()> window;
};

} // namespace qvl::ui
