#pragma once
// The program's widget style: Fusion, with the menu bar's overflow arrow read from
// Qt's resources only once it is drawn or measured. Every QMenuBar asks for that
// arrow when it is made; reading it decodes three images and loads Qt's image-format
// plugins, work the first frame does not need while the menus fit.

class QStyle;

namespace qvl::ui {

// A new style for QApplication::setStyle, or nullptr where Fusion is missing.
QStyle* make_application_style();

} // namespace qvl::ui
