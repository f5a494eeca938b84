/*
 * Runs each queued connection task on a thread of its own, up to a limit; past it, tasks queue and
 * a thread that finishes a task takes the next before exiting. Exiting threads list their id under
 * the mutex, the next enqueue joins and drops them, and shutdown joins whatever remains.
 */
#include "tools/publish/connection_threads.h"

#include <algorithm>
#include <utility>

namespace qm::publish {

void ConnectionThreads::enqueue(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    joinFinished();
    // At the limit no thread is started; a running thread picks this task up once its current one
    // ends.
    if (running_ >= limit_) {
        waiting_.push_back(std::move(task));
        return;
    }
    ++running_;
    threads_.emplace_back(&ConnectionThreads::run, this, std::move(task));
}

void ConnectionThreads::run(std::function<void()> task) {
    for (;;) {
        task();
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            // The thread still has to release the lock and return, so it is only joined on a later
            // enqueue.
            finished_.push_back(std::this_thread::get_id());
            return;
        }
        task = std::move(waiting_.front());
        waiting_.pop_front();
    }
}

// Called with the mutex held. A thread listed as finished has left its last lock, so joining it
// does not wait on this mutex.
void ConnectionThreads::joinFinished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
            it->join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    finished_.clear();
}

void ConnectionThreads::shutdown() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Joining happens outside the lock because running threads need the mutex to finish;
        // joining while holding it would deadlock.
        threads.swap(threads_);
        finished_.clear();
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace qm::publish
