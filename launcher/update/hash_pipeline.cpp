/*
 * Hashes download blocks on one worker thread started by the first feed, or on the caller's thread
 * when no thread can be started. feed copies each block into a FIFO queue under mutex_, and waits
 * while queuedBytes_ has reached maxQueuedBytes_. run takes blocks from the front, hashes them
 * without the lock, then lowers the counts and wakes waiters through progressMade_. finish waits
 * for a stream's pending count to reach zero before ending its hash. The destructor's join returns
 * only once the worker has emptied the queue.
 */
#include "launcher/update/hash_pipeline.h"

#include <cstring>
#include <system_error>

#include "launcher/update/integrity.h"

namespace qm {

namespace {

// Small blocks of one stream are gathered into one queued block up to this size.
constexpr std::size_t kGatherLimit = 1048576;

}  // namespace

class HashPipeline::Stream {
  public:
    explicit Stream(std::unique_ptr<os::Sha256> hash) : hash_(std::move(hash)) {}

    // Only the worker touches the hash while blocks are queued; `pending` counts them.
    std::unique_ptr<os::Sha256> hash_;
    std::size_t pending = 0;
    bool failed = false;
};

HashPipeline::HashPipeline(std::size_t maxQueuedBytes) : maxQueuedBytes_(maxQueuedBytes) {}

HashPipeline::~HashPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::shared_ptr<HashPipeline::Stream> HashPipeline::open(std::unique_ptr<os::Sha256> hash) {
    if (!hash) {
        return nullptr;
    }
    return std::make_shared<Stream>(std::move(hash));
}

void HashPipeline::feed(const std::shared_ptr<Stream>& stream, const void* data, std::size_t size) {
    if (!stream || size == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!worker_.joinable() && !inline_) {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            inline_ = true;  // no thread to be had: hash here, as the blocks arrive
        }
    }
    if (inline_) {
        if (!stream->failed && !stream->hash_->update(data, size)) {
            stream->failed = true;
        }
        return;
    }
    // Only the current total is checked, so one feed may overshoot the bound: with 8 MiB allowed
    // and 7 MiB queued, a 2 MiB block is admitted and 9 MiB wait.
    progressMade_.wait(lock, [&] { return queuedBytes_ < maxQueuedBytes_; });
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The worker takes blocks from the front only, so the last one may still grow.
    if (!queue_.empty() && queue_.back().stream == stream &&
        queue_.back().bytes.size() + size <= kGatherLimit) {
        // A merged block is already counted in pending, so the count is left as it is.
        queue_.back().bytes.insert(queue_.back().bytes.end(), bytes, bytes + size);
    } else {
        Block block{stream, {}};
        if (!spare_.empty()) {
            block.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        // assign reuses the spare buffer's capacity instead of allocating anew.
        block.bytes.assign(bytes, bytes + size);
        queue_.push_back(std::move(block));
        ++stream->pending;
    }
    queuedBytes_ += size;
    lock.unlock();
    workAvailable_.notify_one();
}

bool HashPipeline::drained(const std::shared_ptr<Stream>& stream) {
    if (!stream) {
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return stream->pending == 0;
}

std::string HashPipeline::finish(const std::shared_ptr<Stream>& stream) {
    if (!stream) {
        return std::string();
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // In inline mode pending stays zero, so this returns at once.
        progressMade_.wait(lock, [&] { return stream->pending == 0; });
    }
    os::Sha256Digest digest{};
    // One failed update spoils the whole stream, even if finish would succeed.
    if (stream->failed || !stream->hash_->finish(digest)) {
        return std::string();
    }
    return hashText(digest);
}

void HashPipeline::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, and nothing is left to hash
        }
        Block block = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while hashing so that feed can go on queueing; no one else touches
        // this stream's hash while its pending count is above zero.
        lock.unlock();
        Stream& stream = *block.stream;
        if (!stream.failed && !stream.hash_->update(block.bytes.data(), block.bytes.size())) {
            stream.failed = true;
        }
        lock.lock();
        queuedBytes_ -= block.bytes.size();
        --stream.pending;
        block.bytes.clear();
        // At most 8 buffers are kept for reuse; the rest are freed with the block.
        if (spare_.size() < 8) {
            spare_.push_back(std::move(block.bytes));
        }
        lock.unlock();
        progressMade_.notify_all();
        lock.lock();
    }
}

}  // namespace qm
