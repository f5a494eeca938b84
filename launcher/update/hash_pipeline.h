#pragma once
// SHA-256 of download bodies on a thread of its own, so that the transfer loop goes on feeding
// the network while the bytes it has written are hashed. Blocks are copied in order into a
// bounded queue; a stream's hash text is taken once every block fed to it is hashed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/platform/crypto.h"

namespace qm {

class HashPipeline {
  public:
    // The running hash of one part file.
    class Stream;

    // At most `maxQueuedBytes` wait to be hashed; a feed beyond that waits for the worker.
    explicit HashPipeline(std::size_t maxQueuedBytes = 8388608);
    ~HashPipeline();
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    // A stream that continues `hash` (which may already hold a resumed file's first bytes);
    // null when `hash` is null.
    std::shared_ptr<Stream> open(std::unique_ptr<os::Sha256> hash);
    // Queues a copy of the block for the stream.
    void feed(const std::shared_ptr<Stream>& stream, const void* data, std::size_t size);
    // True when every block fed to the stream is hashed (finish then does not wait).
    bool drained(const std::shared_ptr<Stream>& stream);
    // Waits until every block fed to the stream is hashed, then ends it: the hash text, or
    // empty when the crypto library failed.
    std::string finish(const std::shared_ptr<Stream>& stream);

  private:
    struct Block {
        std::shared_ptr<Stream> stream;
        std::vector<unsigned char> bytes;
    };

    void run();

    const std::size_t maxQueuedBytes_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable progressMade_;
    std::deque<Block> queue_;
    std::vector<std::vector<unsigned char>> spare_;  // buffers to reuse
    std::size_t queuedBytes_ = 0;
    bool stopping_ = false;
    bool inline_ = false;  // the thread could not be started
    std::thread worker_;   // started with the first feed
};

}  // namespace qm
