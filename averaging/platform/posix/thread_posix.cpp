// Threads on POSIX systems, through pthreads, which can be given a stack
// size.
#include "platform/thread.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace varnel::platform {

struct Thread::State {
    std::function<void()> work;
    pthread_t thread{};
    bool running = false;
};

namespace {

extern "C" void* run_thread(void* state)
{
    static_cast<std::function<void()>*>(state)->operator()();
    return nullptr;
}

// The least stack a thread may have, which some systems tell only at run
// time, and whole pages.
std::size_t stack_bytes(std::size_t wanted)
{
    // Newer C libraries define it as a call to sysconf.
    auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
#ifdef _SC_THREAD_STACK_MIN
    if (const long told = ::sysconf(_SC_THREAD_STACK_MIN); told > 0)
        least = std::max(least, static_cast<std::size_t>(told));
#endif
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t size = std::max(wanted, least);
    if (page <= 0)
        return size;
    const auto step = static_cast<std::size_t>(page);
    return (size + step - 1) / step * step;
}

} // namespace

Thread::Thread() : state_(std::make_unique<State>())
{
}

Thread::~Thread()
{
    join();
}

bool Thread::start(std::function<void()> work, std::size_t stack_size)
{
    join();
    state_->work = std::move(work);
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    const bool started = ::pthread_attr_setstacksize(&attributes, stack_bytes(stack_size)) == 0
                         && ::pthread_create(&state_->thread, &attributes, run_thread, &state_->work) == 0;
    ::pthread_attr_destroy(&attributes);
    state_->running = started;
    return started;
}

void Thread::join()
{
    if (state_->running)
        ::pthread_join(state_->thread, nullptr);
    state_->running = false;
}

} // namespace varnel::platform
