#pragma once
// Entry points for the main window's Copy, Move, Search Files and Calculate Checksums
// commands. Paths are native byte strings. Each returns as soon as its first window is
// shown; the work goes on in the background and the windows delete themselves.

#include "core/remote/connection_info.h"

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace qvl::jobs {
class Job;
}

namespace qvl::ui {

// Runs on the GUI thread when a job has ended, with the job to read its counters from.
using JobFinished = std::function<void(const jobs::Job&)>;

// What a finished copy, move or transfer did, for the status line: "Copied 5 files
// (1.2 MB)", "Moved 2 files; 1 failed", "Copy cancelled after 3 files".
std::string copy_status_text(const jobs::Job& job, bool move);

class ChecksumDialog;
class JobProgressDialog;
class SearchDialog;

// Asks for confirmation ("Copy 3 entries to:", destination editable), then copies or
// moves `sources` into the destination folder with a progress window that appears when
// the job takes longer than half a second; conflicts and errors are asked in dialogs.
// `on_finished` runs on the GUI thread when the job has ended (also after Cancel, not
// when the confirmation is declined); a summary box lists the entries that failed.
// Returns the confirmation dialog.
QDialog* run_copy_job(QWidget* parent, std::vector<std::string> sources, std::string destination, bool move,
                      JobFinished on_finished);

// The confirmation alone ("Copy 3 entries to:", destination editable): `confirmed` runs
// with the destination chosen when the user accepts. Returns the dialog.
QDialog* confirm_copy(QWidget* parent, const std::vector<std::string>& sources, std::string destination, bool move,
                      std::function<void(std::string destination)> confirmed);

// The same without the confirmation: the job starts at once.
JobProgressDialog* start_copy_job(QWidget* parent, std::vector<std::string> sources, std::string destination,
                                  bool move, JobFinished on_finished);

// Uploads local `sources` into the remote folder `destination`, or downloads remote
// `sources` into the local folder `destination`, over a connection of the job's own
// built from `connection` (with its password; its host key must be known already).
// The same confirmation, progress, conflict questions and Cancel as a copy; the
// summary box tells what was transferred and that the sizes were checked.
QDialog* run_transfer_job(QWidget* parent, ConnectionInfo connection, bool upload, std::vector<std::string> sources,
                          std::string destination, bool move, JobFinished on_finished);

// Opens the non-modal search window on `start_folder`. Connect its
// SearchDialog::result_activated(folder, name) to show a result in a panel.
SearchDialog* open_search_dialog(QWidget* parent, std::string start_folder);

// Opens the checksum window for `sources` (files and folders); line names are relative
// to `base_folder`. With one file selected, Verify checks it as a checksum file.
ChecksumDialog* open_checksum_dialog(QWidget* parent, std::string base_folder, std::vector<std::string> sources);

} // namespace qvl::ui
