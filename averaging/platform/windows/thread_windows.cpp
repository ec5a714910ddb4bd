// Threads on Windows, through the C runtime's _beginthreadex, which can be
// given a stack size and readies the runtime for the thread.
#include "platform/thread.hpp"

#include <utility>

#include <windows.h>

#include <process.h>

namespace varnel::platform {

struct Thread::State {
    std::function<void()> work;
    HANDLE thread = nullptr;
};

namespace {

unsigned __stdcall run_thread(void* state)
{
    static_cast<std::function<void()>*>(state)->operator()();
    return 0;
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
    // The size is the stack's reservation; pages are committed as it grows.
    const std::uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_thread,
                                                   &state_->work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    state_->thread = reinterpret_cast<HANDLE>(thread);
    return thread != 0;
}

void Thread::join()
{
    if (state_->thread == nullptr)
        return;
    ::WaitForSingleObject(state_->thread, INFINITE);
    ::CloseHandle(state_->thread);
    state_->thread = nullptr;
}

} // namespace varnel::platform
