/*
 * Converts between native bytes and Qt's text, and formats sizes, times and durations. Decoding
 * for display loses bytes that are not UTF-8, so an editable value keeps its original bytes beside
 * the shown text.
 */
#include "ui/widgets/native_text.h"

#include <QDateTime>

#include <cmath>

#include "jobs/file_manager.h"

namespace qvl::ui {

QString to_display(std::string_view native)
{
    return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

std::string to_native(const QString& text)
{
    return text.toStdString();
}

QByteArray to_byte_array(std::string_view bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string from_byte_array(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The shown text is decoded from original_, not from the moved-from parameter, so original_ must
// stay declared before shown_.
NativeFieldValue::NativeFieldValue(std::string original)
    : original_(std::move(original))
    , shown_(to_display(original_))
{
}

std::string NativeFieldValue::value(const QString& current_text) const
{
    // Text that was changed and then typed back to the shown form also gives the original bytes.
    if (current_text == shown_)
        return original_;
    return to_native(current_text);
}

QString size_text(std::uint64_t bytes)
{
    return QString::fromStdString(FileManager::get_file_size_human(bytes));
}

QString modified_text(std::int64_t nanoseconds_since_epoch)
{
    const auto local = QDateTime::fromMSecsSinceEpoch(nanoseconds_since_epoch / 1'000'000).toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString duration_text(double seconds)
{
    // Rounding comes before the split so that it carries: 59.6 becomes 60 and shows as "1:00".
    // Negative values count as 0.
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace qvl::ui
