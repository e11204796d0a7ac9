#include "ui/widgets/observable_text.h"

#include "ui/widgets/eliding_label.h"

#include <QLabel>
#include <QLineEdit>

namespace qvl::ui {

ObservableText::ObservableText(std::string initial, QObject* parent)
    : QObject(parent)
    , value_(std::move(initial))
{
}

void ObservableText::set(std::string value)
{
    value_ = std::move(value);
    Q_EMIT changed();
}

void ObservableText::bind(QLineEdit* entry)
{
    entry->setText(display());
    // Only a text that differs from the value's displayed form flows back, so bytes set
    // by the program (a name that is not UTF-8, say) stay exact until the text changes.
    connect(entry, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text == display())
            return;
        value_ = qvl::ui::to_native(text);
        Q_EMIT changed();
    });
    connect(this, &ObservableText::changed, entry, [this, entry] {
        const QString shown = display();
        if (entry->text() != shown)
            entry->setText(shown);
    });
}

void ObservableText::bind(ElidingLabel* label)
{
    label->set_full_text(display());
    connect(this, &ObservableText::changed, label, [this, label] { label->set_full_text(display()); });
}

} // namespace qvl::ui
