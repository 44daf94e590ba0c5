#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace xps2img {

// Starts body on a thread with a stack of stackBytes, or of the system's
// default size when that much cannot be had; false when no thread can start.
// MuPDF walks nested markup recursively.
class InterpreterThread {
public:
    InterpreterThread() = default;
    ~InterpreterThread();
    InterpreterThread(const InterpreterThread&) = delete;
    InterpreterThread& operator=(const InterpreterThread&) = delete;

    bool start(size_t stackBytes, std::function<void()> body) noexcept;
    // 64 MB, far more than the nesting MuPDF is let to walk needs, but less
    // under an address-space limit (ulimit -v), where the stack's reservation
    // counts against what the pages may use.
    static size_t largeStack();
    void join() noexcept;

private:
    static void* run(void* self) noexcept;
    std::function<void()> m_body;
    pthread_t m_thread{};
    bool m_started = false;
};

} // namespace xps2img
