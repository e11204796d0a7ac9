#pragma once
// ObservableText: one text value that widgets bind to. A bound entry writes the user's
// typing into it at every keystroke; setting it updates every bound widget at once.
// The value is kept as native bytes, so a path that is not valid UTF-8 survives being
// set and read back exactly; only the displayed form uses replacement characters.

#include <QObject>
#include <QString>

#include <string>

#include "ui/widgets/native_text.h"

class QLineEdit;

namespace qvl::ui {

class ElidingLabel;

class ObservableText : public QObject {
    Q_OBJECT
public:
    explicit ObservableText(std::string initial = {}, QObject* parent = nullptr);

    const std::string& get() const { return value_; }
    QString display() const { return qvl::ui::to_display(value_); }
    void set(std::string value);

    void bind(QLineEdit* entry);
    void bind(ElidingLabel* label);

Q_SIGNALS:
    void changed();

private:
    std::string value_;
};

} // namespace qvl::ui
