#pragma once
// When REMOTE_SUPPORT is decided. The probe initialises libcurl and libssh (and with
// them the TLS library), which the first frame does not need: the program hands the
// probe over here before it builds the window and settles it once the window is on
// the screen. Anything that needs the answer earlier settles it first, and so waits
// for the probe instead of reading a value that is not decided yet.
//
// Without a handed-over probe (the tests, which set REMOTE_SUPPORT themselves) nothing
// is pending and settling changes nothing.

#include <functional>

namespace qvl::ui {

// Hands over the probe; it returns the value for REMOTE_SUPPORT. GUI thread only.
void defer_remote_support_probe(std::function<bool()> probe);

// True while a handed-over probe has not run yet.
bool remote_support_pending();

// Runs the pending probe, if any, and sets REMOTE_SUPPORT from it; returns REMOTE_SUPPORT.
bool settle_remote_support();

} // namespace qvl::ui
