#pragma once
// The one permissions text the panels show, "drwxr-xr-x" style, for local, SFTP and FTP
// records alike. The records keep their own forms (three octal digits for local and
// SFTP entries, the listing's first field for FTP); this turns any of them into the text.

#include <string>

#include "core/listing/file_info.h"

namespace qvl {

// Three octal digits become the type letter ("d" for a folder, else "-") and nine
// permission letters; a ten-character type-and-permission text is kept as it is; a
// record without a mode ("---") gives an empty text; anything else is kept unchanged.
std::string permissions_text(const FileInfo& entry);
// `type` and the mode's permission bits (with set-id and sticky letters), "drwxr-xr-x".
std::string mode_text(char type, unsigned mode);

} // namespace qvl
