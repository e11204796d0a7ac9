#pragma once
// Builds the main window and runs it, and settles the remote-support probe once the
// window is on the screen (ui/remote_support.h); a failure while the window is built is reported
// as "Application error: ..." on standard output and in an error box, with status 1.

namespace qvl::ui {

class UserPrompts;

int run_main_window(UserPrompts& prompts);

} // namespace qvl::ui
