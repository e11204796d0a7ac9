#pragma once
// Opening a file for editing: in the editor command the user chose (run without a shell,
// the file's path as its last argument), or else in the application the desktop
// associates with the file, as a double-click opens it. The editor runs on its own: it
// outlives this program.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qvl::ui {

class UserPrompts;

// Starts the editor on `path`. With an editor command, gives the editor's process id
// (so that the caller can tell when it ends); with none, the desktop's opener is used and
// nothing tells when the editor closes. `failed` gets a reason when nothing started.
std::optional<std::int64_t> open_in_editor(const std::string& path, const std::string& command, UserPrompts& prompts,
                                           const std::function<void(const QString&)>& failed);

// Whether the process `pid` still runs.
bool process_running(std::int64_t pid);

} // namespace qvl::ui
