#pragma once
// ScriptedPrompts: answers the window's boxes, prompts and choosers from queues and
// records everything shown, so UI tests never block on a real modal dialog.

#include "ui/widgets/user_prompts.h"

#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <vector>

class ScriptedPrompts : public qvl::ui::UserPrompts {
public:
    struct Shown {
        std::string kind; // "info", "warning", "error", "question", "choice", "text", "folder"
        QString title;
        QString text;
    };

    std::vector<Shown> shown;
    std::deque<bool> answers;                    // for question()
    std::deque<std::optional<QString>> texts;    // for text()
    std::deque<QString> folders;                 // for folder()
    std::deque<std::optional<int>> choices;      // for choice(); nothing: closed
    std::vector<QStringList> choice_buttons;     // the buttons of each choice()
    std::vector<std::string> opened;             // paths given to open_file()
    bool opener_missing = false;
    std::vector<QString> initial_texts;          // the field's text of each edit_text()
    std::vector<std::size_t> cautious;           // indexes in `shown` of questions that default to No
    QWidget* last_parent = nullptr;

    void info(QWidget* parent, const QString& title, const QString& text) override { record(parent, "info", title, text); }
    void warning(QWidget* parent, const QString& title, const QString& text) override { record(parent, "warning", title, text); }
    void error(QWidget* parent, const QString& title, const QString& text) override { record(parent, "error", title, text); }
    bool question(QWidget* parent, const QString& title, const QString& text) override
    {
        record(parent, "question", title, text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label) override
    {
        record(parent, "text", title, label);
        if (texts.empty())
            return std::nullopt;
        // The string taken out, not the optional: GCC 12 takes a copied optional QString
        // for one that may be read uninitialised in optimised builds.
        const bool answered = texts.front().has_value();
        QString answer = answered ? std::move(*texts.front()) : QString();
        texts.pop_front();
        if (!answered)
            return std::nullopt;
        return answer;
    }
    std::optional<QString> edit_text(QWidget* parent, const QString& title, const QString& label,
                                     const QString& initial) override
    {
        initial_texts.push_back(initial);
        return text(parent, title, label);
    }
    bool cautious_question(QWidget* parent, const QString& title, const QString& text) override
    {
        cautious.push_back(shown.size());
        return question(parent, title, text);
    }
    std::optional<int> choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                              int) override
    {
        record(parent, "choice", title, text);
        choice_buttons.push_back(buttons);
        if (choices.empty())
            return std::nullopt;
        const auto answer = choices.front();
        choices.pop_front();
        return answer;
    }
    QString folder(QWidget* parent, const QString& start) override
    {
        record(parent, "folder", QString(), start);
        if (folders.empty())
            return {};
        QString answer = folders.front();
        folders.pop_front();
        return answer;
    }
    void open_file(const std::string& path, std::function<void()> could_not_start) override
    {
        opened.push_back(path);
        if (opener_missing && could_not_start)
            could_not_start();
    }

    std::size_t count(const std::string& kind) const
    {
        std::size_t n = 0;
        for (const auto& s : shown)
            n += s.kind == kind;
        return n;
    }

private:
    void record(QWidget* parent, const char* kind, const QString& title, const QString& text)
    {
        last_parent = parent;
        shown.push_back({kind, title, text});
    }
};
