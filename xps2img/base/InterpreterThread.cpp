/*
 * Runs one function on a pthread whose stack size the caller chooses, which std::thread does not
 * offer. start() keeps the function in the object and the thread reaches it through that object,
 * which must therefore stay in place until join() returns.
 */
#include "base/InterpreterThread.h"

#include <algorithm>
#include <system_error>

#include <sys/resource.h>

namespace xps2img {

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
        // A size the system refuses counts as a failed try, and the second round, with 0, keeps
        // the default.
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
    // Makes a second call, such as the destructor's, do nothing.
    m_started = false;
}

} // namespace xps2img
