#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace varnel::platform {

// A thread with a stack of a size of its own choosing: the system's
// default follows the stack limit, which a batch job may set to a GiB, and
// would then reserve that much for every thread.
class Thread {
public:
    Thread();
    // Waits for the thread to end, if it was started and not waited for.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs `work` on a new thread whose stack holds `stack_size` bytes, or
    // the system's least where that is more.  Returns false, with nothing
    // started, when the system refuses a thread (a limit on processes, no
    // memory).
    bool start(std::function<void()> work, std::size_t stack_size);

    // Waits for the started thread to end.
    void join();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace varnel::platform
