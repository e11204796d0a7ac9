#pragma once
// Native byte strings (paths and names, UTF-8 or not) shown in and read back from
// widgets, and the number and time texts the job dialogs share.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace qvl::ui {

// For display: UTF-8 decoded, bytes that are not UTF-8 shown as U+FFFD.
QString to_display(std::string_view native);
// Text typed or chosen by the user as native bytes: its UTF-8.
std::string to_native(const QString& text);
QByteArray to_byte_array(std::string_view bytes);
std::string from_byte_array(const QByteArray& bytes);

// A native value shown in an editable field: read back as the exact original bytes as
// long as the user has not changed the text, else as the UTF-8 of the new text.
class NativeFieldValue {
public:
    NativeFieldValue() = default;
    explicit NativeFieldValue(std::string original);
    const QString& shown() const { return shown_; }
    std::string value(const QString& current_text) const;

private:
    std::string original_;
    QString shown_;
};

// "1.5 MB", as the panels write sizes.
QString size_text(std::uint64_t bytes);
// "2024-05-01 13:45" in local time, as the panels write times.
QString modified_text(std::int64_t nanoseconds_since_epoch);
// "0:42", "12:03", "1:02:03".
QString duration_text(double seconds);

} // namespace qvl::ui
