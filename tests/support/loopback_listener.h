#pragma once
// TCP listeners on 127.0.0.1 for tests of code that connects: one that takes connections, one
// whose queue is full so that connects hang, and a port where nothing listens.

#include <memory>

namespace qm::test {

class LoopbackListener {
  public:
    enum class Mode {
        // Connects complete (the system queues them; nothing is ever read or written).
        Listening,
        // The accept queue is full and nothing accepts: a connect neither succeeds nor fails
        // until the listener is closed.
        Stalled,
    };

    explicit LoopbackListener(Mode mode = Mode::Listening);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // False when the socket could not be set up as asked (the test should stop).
    bool ready() const;
    int port() const;
    // Stalled mode: makes room in the queue and waits up to waitMs for a connect other than
    // the listener's own fillers to come through. True shows that someone was still trying
    // to connect (a waiting connect retries on its own, within seconds, once there is room).
    bool admitWaitingConnect(int waitMs);
    // Stops listening: later connects to the port are refused.
    void close();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that was just bound and released again, so that nothing listens there;
// 0 on failure.
int unusedLoopbackPort();

}  // namespace qm::test
