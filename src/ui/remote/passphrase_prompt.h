#pragma once
// How the window asks for an SSH key's passphrase: from any thread, answered on the GUI
// thread. A passphrase the user chose to keep comes from the system's secret store;
// otherwise a masked prompt asks, with a choice (off by default) to keep it there.

#include "core/remote/remote_session.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace qvl::ui {

class PasswordStore;
class UserPrompts;

// The secret store's name for a key file's passphrase.
std::string passphrase_store_name(const std::string& key_file);

// `prompts` is read at each question, so a window whose prompts are replaced (tests)
// asks through the new ones. Answers nothing once `parent` is gone.
PassphraseQuestion make_passphrase_question(std::function<UserPrompts&()> prompts, PasswordStore& passwords,
                                            QPointer<QWidget> parent);

} // namespace qvl::ui
