#pragma once
// One row of the transfer queue: a file to move between a local and a remote folder, or
// the folder row its files hang under. Paths are native bytes; the server is named by
// its saved connection, never by credentials.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvl::queue {

enum class TransferDirection { download, upload };

enum class QueueState { queued, running, paused, failed, done, verified };

// The words the queue file stores; also the stable names the UI maps to its labels.
std::string_view state_name(QueueState state);
std::optional<QueueState> state_from_name(std::string_view name);
std::string_view direction_name(TransferDirection direction);
std::optional<TransferDirection> direction_from_name(std::string_view name);

// Queued, running and paused items still have work to do.
bool is_unfinished(QueueState state);

struct QueueItem {
    std::int64_t id = 0;     // given by the store
    std::int64_t parent = 0; // the folder row this file belongs to; 0 for a top row
    bool folder = false;     // a folder row: its files are its children
    std::string connection;  // the saved connection's name
    TransferDirection direction = TransferDirection::download;
    std::string source;
    std::string destination;
    std::int64_t size = -1; // -1 while unknown
    std::int64_t transferred = 0;
    QueueState state = QueueState::queued;
    std::string reason; // why it failed, or which check passed
    bool move = false;  // the source goes once the file has arrived and been checked
    // A folder to make at `destination` (an empty folder of the source) rather than a
    // file to transfer.
    bool directory = false;
    // The user chose to replace what stands at `destination` (a synchronization that
    // listed it): no conflict question; a folder there still fails the item.
    bool replace = false;

    bool operator==(const QueueItem&) const = default;
};

} // namespace qvl::queue
