#pragma once
// A password asked of the user with a masked entry, so it is never shown.

#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace qvl::ui {

class UserPrompts;

// The real prompts get a masked line edit; scripted prompts (tests) answer through
// text(). Nothing when the user declines.
std::optional<std::string> ask_password(UserPrompts& prompts, QWidget* parent, const QString& title,
                                        const QString& label);

} // namespace qvl::ui
