/*
 * Runs the main window and turns an exception that leaves it into a console line, an error prompt
 * and exit status 1.
 */
#include "ui/startup.h"

#include "ui/main_window.h"
#include "ui/user_prompts.h"

#include <exception>
#include <iostream>

namespace qvl::ui {

int run_main_window(UserPrompts& prompts)
{
    std::string failure;
    try {
        QVLMainWindow window;
        return window.run();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // Printed before the prompt opens, so the reason is on the console whatever becomes of the
    // dialog.
    std::cout << "Application error: " << failure << std::endl;
    prompts.error(nullptr, QStringLiteral("Application Error"),
                  QStringLiteral("An error occurred:\n") + QString::fromStdString(failure));
    return 1;
}

} // namespace qvl::ui
