// The floor for bench_startup: the least a Qt Widgets program does to show a window,
// one label in a top-level window and the event loop. QVL_MINIMAL_WINDOW_SIZE=WxH
// gives the window that size.
#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    int width = 0;
    int height = 0;
    if (const char* size = std::getenv("QVL_MINIMAL_WINDOW_SIZE"); size && std::sscanf(size, "%dx%d", &width, &height) == 2)
        label.resize(width, height);
    label.show();
    return QApplication::exec();
}
