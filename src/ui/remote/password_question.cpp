#include "ui/remote/password_question.h"

#include "ui/widgets/native_text.h"
#include "ui/widgets/user_prompts.h"

#include <QInputDialog>

namespace qvl::ui {

std::optional<std::string> ask_password(UserPrompts& prompts, QWidget* parent, const QString& title,
                                        const QString& label)
{
    std::optional<QString> answer;
    if (dynamic_cast<QtUserPrompts*>(&prompts)) {
        bool accepted = false;
        QString typed = QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), &accepted);
        if (accepted)
            answer = typed;
    } else {
        answer = prompts.text(parent, title, label);
    }
    if (!answer)
        return std::nullopt;
    return to_native(*answer);
}

} // namespace qvl::ui
