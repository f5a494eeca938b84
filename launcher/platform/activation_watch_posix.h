#pragma once
// Watches the single-instance lock for come-forward requests of later starts on a thread of its
// own, so that the window's loop sleeps until something happens.

#include <functional>
#include <memory>
#include <thread>

namespace qm::os {

class InstanceLock;

class ActivationWatch {
  public:
    // Calls `requested` on the watch thread once for each batch of requests. Null when the lock
    // has no request descriptor or the thread cannot start (later starts then only exit).
    static std::unique_ptr<ActivationWatch> start(InstanceLock& lock,
                                                  std::function<void()> requested);
    // Stops and joins the thread.
    ~ActivationWatch();
    ActivationWatch(const ActivationWatch&) = delete;
    ActivationWatch& operator=(const ActivationWatch&) = delete;

  private:
    ActivationWatch(InstanceLock& lock, int requestFd, int stopRead, int stopWrite,
                    std::function<void()> requested);
    void watch();

    InstanceLock& lock_;
    int requestFd_;
    int stopRead_;
    int stopWrite_;
    std::function<void()> requested_;
    std::thread thread_;
};

}  // namespace qm::os
