#pragma once
// The commands of archives shown as folders: entering one from a panel (a server's
// archive is downloaded into a private folder first), copying members out into the
// other panel's folder, viewing a member, and packing a selection into a new archive.
// Each runs its work as a job with a progress window; questions go through the window's
// prompts.

#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace qvl::ui {

class ArchiveFolderSource;
class Panel;
class UserPrompts;

// What the archive commands need of the window.
struct ArchiveHost {
    std::function<UserPrompts&()> prompts;
    QPointer<QWidget> window;
    std::function<void(const std::string&)> set_status;
};

// Lets `panel` enter archives: opening an archive file reads its member table on a
// worker thread and shows its root; one that cannot be read gives an error box and the
// panel stays where it was.
void enable_archives(Panel& panel, ArchiveHost host);

// The archive `panel` shows, or nullptr.
ArchiveFolderSource* archive_source(const Panel& panel);

// Copy or Move of `sources` from the panel `from` (nullptr: another program) into
// `folder` of `to`, where either panel shows an archive: out of one, its members are
// extracted (a move copies, as the archive is read-only); into one, it is refused.
// False when neither panel shows an archive.
bool archive_transfer(const ArchiveHost& host, const Panel* from, Panel& to, std::vector<std::string> sources,
                      std::string folder, bool move);

// F3 on a member of the archive `panel` shows: extracted into a private folder, which
// goes with the viewer window. False when the panel shows no archive.
bool view_archive_member(const ArchiveHost& host, Panel& panel);

// File ▸ Pack: the selection of `from` packed into a new archive in the folder of `to`,
// after the Pack dialog.
void pack_selection(const ArchiveHost& host, Panel& from, Panel& to);

} // namespace qvl::ui
