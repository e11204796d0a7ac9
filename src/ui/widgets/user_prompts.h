#pragma once
// UserPrompts: the one seam through which the window asks the user something or tells
// them something in a modal box, picks a folder, or opens a file with its application.
// The real implementation uses Qt's dialogs; tests install a scripted one so that no
// test ever blocks on a real modal dialog.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace qvl::ui {

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // A one-line text prompt with OK and Cancel; nothing on Cancel.
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label) = 0;
    // The same prompt with `initial` in the field, for editing a value.
    virtual std::optional<QString> edit_text(QWidget* parent, const QString& title, const QString& label,
                                             const QString& initial)
    {
        (void)initial;
        return text(parent, title, label);
    }
    // The prompt of a rename: `initial` with its first `selected` characters selected
    // (the name without its extension); F2 in the field selects all of it.
    virtual std::optional<QString> edit_name(QWidget* parent, const QString& title, const QString& label,
                                             const QString& initial, int selected)
    {
        (void)selected;
        return edit_text(parent, title, label, initial);
    }
    // A yes/no question whose default button is No, for what cannot be undone.
    virtual bool cautious_question(QWidget* parent, const QString& title, const QString& text)
    {
        return question(parent, title, text);
    }
    // A box with one button per label; the index of the one pressed, or nothing when
    // the box is closed without a choice. `fallback` is the default button and the one
    // Escape presses. Nothing unless a subclass shows the box.
    virtual std::optional<int> choice(QWidget* parent, const QString& title, const QString& text,
                                      const QStringList& buttons, int fallback)
    {
        (void)parent, (void)title, (void)text, (void)buttons, (void)fallback;
        return std::nullopt;
    }
    // A folder chooser starting in `start`; the empty text when cancelled.
    virtual QString folder(QWidget* parent, const QString& start) = 0;
    // Starts the system's opener for `path` without waiting for it; calls
    // `could_not_start` on the GUI thread when the opener cannot be started at all.
    virtual void open_file(const std::string& path, std::function<void()> could_not_start) = 0;
};

class QtUserPrompts : public UserPrompts {
public:
    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label) override;
    std::optional<QString> edit_text(QWidget* parent, const QString& title, const QString& label,
                                     const QString& initial) override;
    std::optional<QString> edit_name(QWidget* parent, const QString& title, const QString& label,
                                     const QString& initial, int selected) override;
    bool cautious_question(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<int> choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                              int fallback) override;
    QString folder(QWidget* parent, const QString& start) override;
    void open_file(const std::string& path, std::function<void()> could_not_start) override;
};

} // namespace qvl::ui
