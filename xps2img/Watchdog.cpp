/*
 * Fails the page steps that outlast their time budget. A Step links itself into a list when made
 * and unlinks when destroyed, while watch(), on a thread of its own, walks that list every tick
 * and aborts the drawing, abandons the thread or ends the process. The list, the count of
 * abandoned threads and the writes to the steps' flags go under m_lock. InterpreterThread,
 * independent of this, runs a function on a pthread with a chosen stack size.
 */
#include "Watchdog.h"

#include "ExitCode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <pthread.h>
#include <sys/resource.h>

namespace xps2img {

namespace {

// How long a drawing may ignore its abort flag before the process ends.
constexpr std::chrono::seconds kAbortGrace{10};
constexpr std::chrono::milliseconds kTick{50};

} // namespace

Watchdog::Watchdog(double seconds, RunState& run)
    : m_budget(seconds)
    , m_run(run)
{
    char text[64];
    std::snprintf(text, sizeof text, "stopped after %g s", seconds);
    m_text = text;
    // m_thread then stays unjoinable, which Step's constructor takes as the sign to watch nothing.
    if (seconds <= 0)
        return;
    try {
        m_thread = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to spare (ulimit -v): the pages run without a budget.
    }
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Watchdog::setOnAbandon(std::function<void()> onAbandon)
{
    std::lock_guard guard(m_lock);
    m_onAbandon = std::move(onAbandon);
}

size_t Watchdog::abandonedRunning()
{
    std::lock_guard guard(m_lock);
    return m_abandoned;
}

Watchdog::Step::Step(Watchdog* watchdog, int page, fz_cookie* cookie, bool canAbandon,
                     std::chrono::steady_clock::time_point start)
    : m_watchdog(watchdog && watchdog->m_thread.joinable() ? watchdog : nullptr)
    , m_page(page)
    , m_cookie(cookie)
    , m_canAbandon(canAbandon)
    , m_start(start)
{
    if (!m_watchdog)
        return;
    std::lock_guard guard(m_watchdog->m_lock);
    m_next = m_watchdog->m_steps;
    if (m_next)
        m_next->m_previous = this;
    m_watchdog->m_steps = this;
}

Watchdog::Step::~Step()
{
    if (!m_watchdog)
        return;
    // Waits for a pass of watch() that may be using this step; once unlinked, nothing there points
    // to the step or its cookie, so the caller may reuse both.
    std::lock_guard guard(m_watchdog->m_lock);
    if (m_previous)
        m_previous->m_next = m_next;
    else
        m_watchdog->m_steps = m_next;
    if (m_next)
        m_next->m_previous = m_previous;
    if (m_abandoned)
        --m_watchdog->m_abandoned; // it came back after all
}

void Watchdog::watch()
{
    std::unique_lock guard(m_lock);
    while (!m_ending) {
        m_wake.wait_for(guard, kTick);
        const auto now = std::chrono::steady_clock::now();
        bool abandonedOne = false;
        for (Step* step = m_steps; step; step = step->m_next) {
            const auto elapsed = now - step->m_start;
            if (elapsed < m_budget || step->m_abandoned)
                continue;
            step->m_overdue = true;
            // With a budget of 30 s, a drawing gets its abort flag at about 30 s, and the process
            // ends if it still runs at 40 s. A step with neither a cookie nor leave to be
            // abandoned ends the process at 30 s already, as nothing could stop it.
            if (step->m_cookie || !step->m_canAbandon) {
                if (step->m_cookie)
                    step->m_cookie->abort = 1;
                if (step->m_cookie && elapsed < m_budget + kAbortGrace)
                    continue;
                // Last resort: MuPDF ignored the abort. The pages written so
                // far stay; the rest cannot be reached.
                m_run.reporter.about(m_run.options.input, step->m_page, {m_text});
                m_run.reporter.about(m_run.options.input, 0,
                                     {"stopped: MuPDF did not let go of a page, so the "
                                      "remaining pages were not rendered"});
                // _Exit runs no destructors or exit handlers and waits for no thread, so the stuck
                // one cannot hold it up.
                std::fflush(stderr);
                std::_Exit(ExitPagesFailed);
            }
            step->m_abandoned = true;
            ++m_abandoned;
            m_run.pageFailed = true;
            m_run.reporter.about(m_run.options.input, step->m_page, {m_text});
            abandonedOne = true;
        }
        if (abandonedOne && m_onAbandon) {
            // The callback may need m_lock itself, through abandonedRunning() for instance, and
            // the mutex is not recursive. The walk is over by now, so steps may come and go
            // meanwhile.
            guard.unlock();
            m_onAbandon();
            guard.lock();
        }
    }
}

InterpreterThread::~InterpreterThread()
{
    join();
}

bool InterpreterThread::start(size_t stackBytes, std::function<void()> body) noexcept
{
    try {
        m_body = std::move(body);
    } catch (...) {
        return false;
    }
    for (size_t stack : {stackBytes, size_t{0}}) {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return false;
        const bool sized = stack == 0 || pthread_attr_setstacksize(&attributes, stack) == 0;
        m_started = sized && pthread_create(&m_thread, &attributes, run, this) == 0;
        pthread_attr_destroy(&attributes);
        if (m_started)
            return true;
    }
    return false;
}

size_t InterpreterThread::largeStack()
{
    size_t stack = size_t{64} << 20;
    rlimit space{};
    // A limit of 1 GB gives a 32 MB stack; the result stays between 2 MB and 64 MB.
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        stack = std::clamp(static_cast<size_t>(space.rlim_cur) / 32, size_t{2} << 20, stack);
    return stack;
}

void* InterpreterThread::run(void* self) noexcept
{
    static_cast<InterpreterThread*>(self)->m_body();
    return nullptr;
}

void InterpreterThread::join() noexcept
{
    if (m_started)
        pthread_join(m_thread, nullptr);
    m_started = false;
}

void InterpreterThread::detach() noexcept
{
    if (m_started)
        pthread_detach(m_thread);
    // Leaves nothing for the destructor's join(), which would otherwise wait for the thread.
    m_started = false;
}

} // namespace xps2img
