/*
 * Hands pages from the threads that prepare them to the workers that draw them, slice by slice,
 * under one mutex. A page moves from the waiting queue to the started one when its first slice is
 * taken, and leaves that when its last is. Only written() lowers the in-flight count, so each
 * started page needs one such call.
 */
#include "render/Schedule.h"

#include "render/PageWork.h"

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

// The queue must not be empty, since head is read unchecked.
PageWork* Schedule::Line::pop()
{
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
    // With no slice left, pages waiting and the limit reached, even a closed schedule is not
    // ready: workers sleep until written() makes room.
    return m_started.head || (m_lists.head && m_inFlight < m_limit) || (m_closed && !m_lists.head);
}

Schedule::Task Schedule::next(bool wait)
{
    std::unique_lock guard(m_lock);
    if (wait)
        m_work.wait(guard, [this] { return ready(); });
    else if (!ready())
        return Task{Task::Nothing};
    // The oldest page first: its file is the next one due, and the slices
    // it has left are what keeps the other workers from idling at the end.
    Task task;
    PageWork* page = nullptr;
    if (m_started.head) {
        page = m_started.head;
    } else if (m_lists.head && m_inFlight < m_limit) {
        page = m_lists.pop();
        ++m_inFlight;
        m_listRoom.notify_one();
        m_started.push(page);
    }
    if (page) {
        task.kind = Task::Slice;
        task.page = page;
        task.slice = page->nextSlice++;
        // A page of 3 slices gives out 0, 1 and 2, and the third call unlinks it.
        if (page->nextSlice == page->slices)
            m_started.pop();
        else
            m_work.notify_one();
    }
    return task;
}

void Schedule::written()
{
    std::lock_guard guard(m_lock);
    --m_inFlight;
    m_work.notify_all();
}

} // namespace xps2img
