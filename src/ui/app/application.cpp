#include "ui/app/application.h"

#include "core/platform/diagnostics.h"

#include <QFont>
#include <QStyleFactory>

#include <exception>
#include <string>

namespace qvl::ui {

QVLApplication::QVLApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quorvel"));
    setApplicationVersion(QStringLiteral("1.0.0"));
    setDesktopFileName(QStringLiteral("org.quorvel.Quorvel"));
}

bool QVLApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        qvl::print_error_line(std::string("Unhandled error in event handler: ") + failure.what());
    } catch (...) {
        qvl::print_error_line("Unhandled error in event handler: unknown failure");
    }
    return false;
}

namespace {
const QString text_family = QStringLiteral("DejaVu Sans");
const QString emoji_family = QStringLiteral("Noto Color Emoji");
} // namespace

void apply_application_font()
{
    QFont font = QApplication::font();
    font.setFamilies({text_family, emoji_family});
    QApplication::setFont(font);
}

} // namespace qvl::ui
