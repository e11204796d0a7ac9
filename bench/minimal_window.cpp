// The floor for bench_startup: the least a Qt Widgets program does to show a window,
// one label in a top-level window and the event loop.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.show();
    return QApplication::exec();
}
