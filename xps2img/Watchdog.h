#pragma once

#include "RunState.h"

#include <mupdf/fitz.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace xps2img {

// The time budget of a page. MuPDF can loop forever on markup nobody has seen
// yet, and a thread stuck inside it cannot be stopped: a page step that runs
// past the budget fails ("page N: stopped after S s"). Drawing is stopped
// through the cookie's abort flag; an interpretation, which does not look at
// the cookie, is given up on: the page is reported here, the pipeline carries
// on without that thread (onAbandon) and the process ends without waiting for
// it. A drawing that ignores the abort as well ends the process as a last
// resort, so that it always ends.
class Watchdog {
public:
    // seconds 0: no budget, nothing is watched.
    Watchdog(double seconds, RunState& run);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Called on the watchdog's thread when it gives up on a thread.
    void setOnAbandon(std::function<void()> onAbandon);
    // The failure of a page that ran out of time.
    const std::string& stoppedText() const { return m_text; }
    // Threads given up on that are still inside MuPDF.
    size_t abandonedRunning();

    // One step of a page on the calling thread, watched while it lives;
    // cookie: the drawing's, to abort it, or nullptr for an interpretation;
    // canAbandon: whether the run can go on without this thread (not the
    // main thread's own); start: when the page's time began (a page drawn in
    // slices has one budget for all of them).
    class Step {
    public:
        Step(Watchdog* watchdog, int page, fz_cookie* cookie, bool canAbandon = true,
             std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        // The budget ran out: the step's result is not to be used.
        bool overdue() const { return m_overdue; }
        // The page was failed and reported by the watchdog itself.
        bool abandoned() const { return m_abandoned; }

    private:
        friend class Watchdog;
        Watchdog* m_watchdog;
        int m_page;
        fz_cookie* m_cookie;
        bool m_canAbandon;
        std::chrono::steady_clock::time_point m_start;
        bool m_overdue = false; // under the watchdog's lock
        bool m_abandoned = false;
        Step* m_next = nullptr;
        Step* m_previous = nullptr;
    };

private:
    void watch();

    std::chrono::duration<double> m_budget;
    RunState& m_run;
    std::string m_text;
    std::function<void()> m_onAbandon;
    std::mutex m_lock;
    std::condition_variable m_wake;
    Step* m_steps = nullptr;
    size_t m_abandoned = 0;
    bool m_ending = false;
    std::thread m_thread;
};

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
    // Leaves a thread that will never come back to itself.
    void detach() noexcept;
    bool running() const { return m_started; }

private:
    static void* run(void* self) noexcept;
    std::function<void()> m_body;
    pthread_t m_thread{};
    bool m_started = false;
};

} // namespace xps2img
