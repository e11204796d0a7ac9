#pragma once
// Start-up work that the first frame does not need: `work` runs once `window` has put
// its first frame on the screen, from the event loop, after that frame's flush.

#include <functional>

class QWidget;

namespace qvl::ui {
void after_first_frame(QWidget* window, std::function<void()> work);
} // namespace qvl::ui
