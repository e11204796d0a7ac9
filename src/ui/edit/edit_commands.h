#pragma once
// EditCommands: F4, Edit. A local file opens in the editor; a server's file is edited
// through a RemoteEdit, which uploads each save. Keeps the edits still watched, so that
// Quit can ask first, and clears the copies a program that is gone left behind.
#include "ui/edit/remote_edit.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace qvl::ui {

class Panel;

class EditCommands : public QObject {
    Q_OBJECT
public:
    // Removes the copies of earlier runs that are gone.
    EditCommands(RemoteEdit::Host host, QObject* parent = nullptr);

    void edit(Panel& panel);
    // Server files still watched for saves.
    std::size_t watched() const;
    const std::vector<QPointer<RemoteEdit>>& edits() const { return edits_; }

private:
    RemoteEdit::Host host_;
    std::vector<QPointer<RemoteEdit>> edits_;
};

} // namespace qvl::ui
