#pragma once
// QVLApplication: the QApplication of the process. Every event, and so every handler
// that a click, key or timer runs, passes through notify(): the one guard that reports
// an escaped failure on standard error and lets the event loop go on.

#include <QApplication>

namespace qvl::ui {

class QVLApplication : public QApplication {
public:
    QVLApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The application font: a text font followed by the colour emoji font, so the emoji
// in labels keep their colour whatever other symbol fonts are installed.
void apply_application_font();
} // namespace qvl::ui
