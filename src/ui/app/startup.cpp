#include "ui/app/startup.h"

#include "core/platform/diagnostics.h"
#include "ui/app/after_first_frame.h"
#include "ui/window/main_window.h"
#include "ui/widgets/user_prompts.h"

#include <QMainWindow>

#include <exception>
#include <string>

namespace qvl::ui {

int run_main_window(UserPrompts& prompts)
{
    std::string failure;
    try {
        QVLMainWindow window;
        // What start-up left for later runs once the window is on the screen.
        after_first_frame(window.root.data(), [&window] {
            window.settle_remote_support();
            window.start_transfer_queue();
        });
        return window.run();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    qvl::print_application_error(failure);
    prompts.error(nullptr, QStringLiteral("Application Error"),
                  QStringLiteral("An error occurred:\n") + QString::fromStdString(failure));
    return 1;
}

} // namespace qvl::ui
