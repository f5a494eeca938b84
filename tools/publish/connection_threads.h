#pragma once
// The development server's connections each get a thread of their own. A fixed pool would be
// held by idle kept-alive connections (a launcher keeps up to eight open, plus one for its
// documents), and every further connection would wait for one of them to time out.

#include <httplib.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::publish {

class ConnectionThreads final : public httplib::TaskQueue {
  public:
    // Beyond `limit` connections at once, further ones wait for a thread to finish.
    explicit ConnectionThreads(std::size_t limit) : limit_(limit) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> task) override;
    // Waits for every connection's thread; the server has stopped accepting by then.
    void shutdown() override;

  private:
    void run(std::function<void()> task);
    void joinFinished();

    std::mutex mutex_;
    std::size_t limit_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> waiting_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> finished_;
};

}  // namespace qm::publish
