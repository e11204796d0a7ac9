#pragma once
// Opens a file in the application the desktop associates with it.

#include <functional>
#include <string>

namespace qvl::ui {

// The opener program: "xdg-open" on Linux and other Unix-like systems, "open" on macOS.
const char* opener_program();

// Runs the opener with `path` as its only argument, without a shell, and reaps it in the
// background so the window stays responsive; its exit status is ignored. A relative
// path is passed with a "./" prefix so a name beginning with "-" is never an option.
// `could_not_start` runs when the opener cannot be started at all.
void open_with_default_application(const std::string& path, const std::function<void()>& could_not_start);

} // namespace qvl::ui
