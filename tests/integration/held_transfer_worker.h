#pragma once
// A queue worker wrapped for the tests: each run is held once its position has passed a
// byte given by the test (in the progress call, so the transfer is under way and its
// connection open) until the test lets go or the queue stops it, and the position each
// run began at is noted, which tells how much it sent again.

#include "jobs/queue/transfer_worker.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TransferGate {
public:
    // Runs are held once past `byte`; -1 holds none.
    void hold_at(std::int64_t byte)
    {
        std::lock_guard lock(mutex_);
        hold_at_ = byte;
        released_ = false;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int held() const
    {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The first position each run reported: where it began.
    std::vector<std::int64_t> first_positions() const
    {
        std::lock_guard lock(mutex_);
        return first_positions_;
    }

    void began(std::int64_t position)
    {
        std::lock_guard lock(mutex_);
        first_positions_.push_back(position);
    }
    // Holds the calling run while it should wait; `stopped` ends the wait.
    template <typename Stopped>
    void pass(std::int64_t position, Stopped&& stopped)
    {
        std::unique_lock lock(mutex_);
        if (hold_at_ < 0 || position < hold_at_ || released_)
            return;
        ++held_;
        changed_.wait(lock, [&] { return released_ || stopped(); });
        --held_;
    }
    void wake()
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t hold_at_ = -1;
    bool released_ = false;
    int held_ = 0;
    std::vector<std::int64_t> first_positions_;
};

class HeldTransferWorker final : public qvl::queue::TransferWorker {
public:
    HeldTransferWorker(std::unique_ptr<qvl::queue::TransferWorker> inner, std::shared_ptr<TransferGate> gate)
        : inner_(std::move(inner))
        , gate_(std::move(gate))
    {
    }

    qvl::queue::ItemOutcome run(const qvl::queue::QueueItem& item, qvl::queue::ItemRun& run) override
    {
        bool first = true;
        qvl::queue::ItemRun held([&](std::int64_t transferred, std::int64_t size) {
            run.progress(transferred, size);
            if (first) {
                first = false;
                gate_->began(transferred);
            }
            gate_->pass(transferred, [&] { return current_stopped(); });
        });
        held.set_folder_source(run.folder_source());
        {
            std::lock_guard lock(mutex_);
            current_ = &held;
            if (run.stop_requested())
                held.request_stop();
        }
        const qvl::queue::ItemOutcome outcome = inner_->run(item, held);
        std::lock_guard lock(mutex_);
        current_ = nullptr;
        return outcome;
    }
    void discard(const qvl::queue::QueueItem& item) override { inner_->discard(item); }
    void abort() noexcept override
    {
        {
            std::lock_guard lock(mutex_);
            if (current_)
                current_->request_stop();
        }
        gate_->wake();
        inner_->abort();
    }

private:
    bool current_stopped()
    {
        std::lock_guard lock(mutex_);
        return current_ && current_->stop_requested();
    }

    std::unique_ptr<qvl::queue::TransferWorker> inner_;
    std::shared_ptr<TransferGate> gate_;
    std::mutex mutex_;
    qvl::queue::ItemRun* current_ = nullptr;
};
