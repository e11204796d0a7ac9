// A transfer queue in a process of its own, for the test that kills the program in the
// middle of a transfer: starts every item of the queue file given over one connection,
// holds each transfer once it has passed the byte given, and waits to be killed.
//
// Usage: queue_runner QUEUE_FILE HOLD_AT_BYTE
// The server comes from the environment: QVL_RUNNER_TYPE, QVL_RUNNER_PORT,
// QVL_RUNNER_USER, QVL_RUNNER_PASSWORD, QVL_RUNNER_KNOWN_HOSTS (host 127.0.0.1), and the
// checkpoint from QVL_RUNNER_CHECKPOINT.

#include "held_transfer_worker.h"

#include "core/connection/remote_connection.h"
#include "jobs/queue/remote_transfer_worker.h"
#include "jobs/queue/transfer_queue.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qvl::queue;
    if (argc != 3) {
        std::fprintf(stderr, "usage: queue_runner QUEUE_FILE HOLD_AT_BYTE\n");
        return 2;
    }
    REMOTE_SUPPORT = true;
    RemoteWorkerSettings settings;
    settings.connection.type = variable("QVL_RUNNER_TYPE");
    settings.connection.host = "127.0.0.1";
    settings.connection.port = std::stoll(variable("QVL_RUNNER_PORT"));
    settings.connection.username = variable("QVL_RUNNER_USER");
    settings.connection.password = variable("QVL_RUNNER_PASSWORD");
    settings.known_hosts_file = variable("QVL_RUNNER_KNOWN_HOSTS");
    settings.host_key_question = [](const PeerIdentity&) { return true; };
    settings.checkpoint = std::stoll(variable("QVL_RUNNER_CHECKPOINT"));

    auto gate = std::make_shared<TransferGate>();
    gate->hold_at(std::stoll(argv[2]));
    TransferQueueStore store(argv[1]);
    TransferQueue queue(
        store,
        [&](const std::string&, WorkerFailure& failure) -> std::unique_ptr<TransferWorker> {
            std::unique_ptr<TransferWorker> worker = open_remote_worker(settings, failure);
            if (!worker)
                return nullptr;
            return std::make_unique<HeldTransferWorker>(std::move(worker), gate);
        },
        1);
    std::vector<std::int64_t> ids;
    for (const QueueItem& item : queue.items())
        ids.push_back(item.id);
    queue.start(ids);
    for (;;)
        ::pause(); // until killed
}
