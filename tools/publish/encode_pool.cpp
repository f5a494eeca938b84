/*
 * Spreads indexed jobs over a pool of threads and prints progress while they run. runOnAllCores
 * sorts the indices by size, largest first, and starts up to one worker per core. Workers claim
 * slots from a shared atomic counter and add to a shared byte total, which the calling thread
 * polls every 250 ms for the printer. Errors are kept per index, so after the workers join, the
 * first non-empty message in index order is returned, not the first to occur. encodeAll adapts
 * this to EncodeJob lists and writes each encodeFile result into its own slot.
 */
#include "tools/publish/encode_pool.h"

#include "tools/publish/progress.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace qm::publish {

bool runOnAllCores(const std::vector<std::uint64_t>& sizes, const PoolJob& job, std::ostream& out,
                   bool terminal, std::string& error) {
    std::vector<std::string> errors(sizes.size());
    // Largest first, so that one big file does not run alone at the end.
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // stable_sort keeps equal sizes in index order; for example, sizes {5, 9, 5} give the order
    // {1, 0, 2}.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

    std::uint64_t totalBytes = 0;
    for (const std::uint64_t size : sizes) {
        totalBytes += size;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> filesDone{0};
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable allDone;
    // The worker count is the core count capped by the number of jobs, and never below one, even
    // when hardware_concurrency reports 0 or sizes is empty; with 3 jobs on 8 cores, 3 threads
    // start.
    unsigned running = std::max(
        1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                               static_cast<unsigned>(std::max<std::size_t>(sizes.size(), 1))));
    const unsigned workerCount = running;

    auto work = [&] {
        for (;;) {
            const std::size_t slot = next.fetch_add(1);
            // After a failure, workers stop claiming new slots, but jobs already running still
            // finish; the counter can pass order.size() without harm because such slots are never
            // used.
            if (slot >= order.size() || failed.load()) {
                break;
            }
            const std::size_t index = order[slot];
            if (!job(index, bytesRead, errors[index])) {
                failed = true;
            }
            filesDone.fetch_add(1);
        }
        // running is changed under the mutex so the waiting thread cannot miss the last decrement
        // between its check and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        allDone.notify_all();
    };

    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ProgressPrinter printer(out, terminal, sizes.size(), totalBytes);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < workerCount; ++i) {
        workers.emplace_back(work);
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            // The timed wait doubles as the progress tick, so the printer is updated at least
            // every 250 ms and once more after the last worker signals. The lock is released while
            // printing so finishing workers are not blocked.
            allDone.wait_for(lock, std::chrono::milliseconds(250));
            lock.unlock();
            printer.update(filesDone.load(), bytesRead.load(), seconds());
            lock.lock();
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // When any job left an error message, printer.finish is skipped, and on a terminal a newline
    // first ends the progress line.
    for (const std::string& message : errors) {
        if (!message.empty()) {
            if (terminal) {
                out << "\n";
            }
            error = message;
            return false;
        }
    }
    printer.finish(filesDone.load(), bytesRead.load(), seconds());
    return true;
}

bool encodeAll(const std::vector<EncodeJob>& jobs, std::vector<EncodedFile>& results,
               std::ostream& out, bool terminal, std::string& error) {
    // results is sized before any worker starts, so each job writes only its own slot and the
    // vector is never resized concurrently.
    results.assign(jobs.size(), EncodedFile{});
    std::vector<std::uint64_t> sizes;
    for (const EncodeJob& job : jobs) {
        sizes.push_back(job.size);
    }
    return runOnAllCores(
        sizes,
        [&](std::size_t index, std::atomic<std::uint64_t>& bytesRead, std::string& jobError) {
            const EncodeJob& job = jobs[index];
            return encodeFile(job.source, job.copyPath, job.lzmaPath, job.tryCompress, bytesRead,
                              results[index], jobError);
        },
        out, terminal, error);
}

}  // namespace qm::publish
