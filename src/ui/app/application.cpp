#include "ui/app/application.h"

#include <QFont>
#include <QStyleFactory>

#include <exception>
#include <iostream>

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
        std::cerr << "Unhandled error in event handler: " << failure.what() << std::endl;
    } catch (...) {
        std::cerr << "Unhandled error in event handler: unknown failure" << std::endl;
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
