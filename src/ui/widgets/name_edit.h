#pragma once
// Editing a file name whose bytes need not be valid UTF-8. The field shows each valid
// character as itself and each byte of an invalid sequence as U+FFFD; what the user
// left unchanged at the start and the end keeps its original bytes, so changing one
// character of a Latin-1 name changes exactly that character.

#include <QString>

#include <string>

namespace qvl::ui {

QString editable_name(const std::string& name);
// How much of `shown` a rename selects at first: a file's name without its extension
// (the part after the last dot, unless that dot starts the name); a folder's whole name.
int name_stem_length(const QString& shown, bool is_folder);
// The native bytes for `edited`, a changed form of editable_name(original).
std::string edited_name_bytes(const std::string& original, const QString& edited);

} // namespace qvl::ui
