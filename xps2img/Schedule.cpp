/*
 * Hands out rendering and encoding work under one lock. A page waits in m_lists, is in flight from
 * its Render task on, then stands in m_bands until its last band is handed out, and leaves the
 * count at written().
 */
#include "Schedule.h"

#include "Worker.h"

namespace xps2img {

void Schedule::Line::push(PageWork* page)
{
    page->next = nullptr;
    if (tail)
        tail->next = page;
    else
        head = page;
    tail = page;
    ++size;
}

PageWork* Schedule::Line::pop()
{
    // The line must not be empty; callers look at head first.
    PageWork* page = head;
    head = page->next;
    if (!head)
        tail = nullptr;
    page->next = nullptr;
    --size;
    return page;
}

Schedule::Schedule(size_t lists, size_t limit)
    : m_listCapacity(lists)
    , m_limit(limit)
{
}

void Schedule::push(PageWork* page)
{
    std::unique_lock guard(m_lock);
    // Document threads stop here while the list is full, until a Render task makes room.
    m_listRoom.wait(guard, [this] { return m_lists.size < m_listCapacity; });
    m_lists.push(page);
    m_work.notify_one();
}

void Schedule::close()
{
    std::lock_guard guard(m_lock);
    m_closed = true;
    m_work.notify_all();
}

void Schedule::setBounds(size_t lists, size_t limit)
{
    std::lock_guard guard(m_lock);
    m_listCapacity = lists;
    m_limit = limit;
}

bool Schedule::ready() const
{
    // The last case is the end of the run: while a page is still being rendered, its bands may yet
    // come, so workers must wait.
    return m_bands.head || (m_lists.head && m_inFlight < m_limit) ||
           (m_closed && !m_lists.head && m_rendering == 0);
}

Schedule::Task Schedule::next(bool wait)
{
    std::unique_lock guard(m_lock);
    if (wait)
        m_work.wait(guard, [this] { return ready(); });
    else if (!ready())
        return Task{Task::Nothing};
    // A new page first: its rendering is the longest step that cannot be
    // shared, so it should not be left for the end, when nothing else is
    // left to do beside it.
    Task task;
    if (m_lists.head && m_inFlight < m_limit) {
        task.kind = Task::Render;
        task.page = m_lists.pop();
        ++m_inFlight;
        ++m_rendering;
        m_listRoom.notify_one();
    } else if (m_bands.head) {
        task.kind = Task::Encode;
        task.page = m_bands.head;
        // With 4 segments, bands 0 to 3 go to four calls, and the fourth takes the page off the
        // line while its bands are still being encoded.
        task.band = task.page->nextBand++;
        if (task.page->nextBand == static_cast<int>(task.page->segments.size()))
            m_bands.pop();
    }
    return task;
}

void Schedule::rendered(PageWork* page)
{
    std::lock_guard guard(m_lock);
    --m_rendering;
    // A page with bands keeps its place in flight until written(); one without gives it up now.
    if (page)
        m_bands.push(page);
    else
        --m_inFlight;
    // Everyone is woken, since one page brings several bands, or its end may let all waiting
    // workers finish.
    m_work.notify_all();
}

bool Schedule::rendersOver()
{
    std::lock_guard guard(m_lock);
    return m_closed && !m_lists.head;
}

void Schedule::written()
{
    std::lock_guard guard(m_lock);
    --m_inFlight;
    m_work.notify_all();
}

} // namespace xps2img
