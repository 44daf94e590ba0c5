#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace xps2img {

struct PageWork;

// What the workers do next, and the bound on memory. The document threads
// hand over prepared pages (at most `lists` waiting); a worker takes a new
// page to render as long as fewer than `limit` pages are in flight (rendered
// or being rendered and not yet written), else a band to encode: so at most
// that many whole-page pixmaps exist at a time, however long the document.
//
// The queues are linked through the pages themselves, so handing work over
// never allocates and cannot fail for lack of memory.
class Schedule {
public:
    Schedule(size_t lists, size_t limit);

    // Waits for room, then queues the page; the schedule holds it until a
    // Render task gives it to a worker.
    void push(PageWork* page);
    // No more pages come.
    void close();
    // Fewer workers came than the bounds were made for.
    void setBounds(size_t lists, size_t limit);

    struct Task {
        enum Kind { Render, Encode, Done, Nothing } kind = Done;
        PageWork* page = nullptr;
        int band = 0;
    };
    // The next task; Done when every page is through. Without wait, Nothing
    // when no task is ready at once (for a run without worker threads).
    Task next(bool wait = true);

    // The page of a Render task is rendered and its bands are now to be
    // encoded, or it is done when page is nullptr.
    void rendered(PageWork* page);
    // Whether no page is left to render.
    bool rendersOver();
    // A page whose bands were encoded is written.
    void written();

private:
    struct Line { // a queue linked through PageWork::next
        PageWork* head = nullptr;
        PageWork* tail = nullptr;
        size_t size = 0;
        void push(PageWork* page);
        PageWork* pop();
    };
    bool ready() const;

    std::mutex m_lock;
    std::condition_variable m_listRoom;
    std::condition_variable m_work;
    Line m_lists;
    Line m_bands; // pages with bands not yet handed out
    size_t m_listCapacity;
    size_t m_limit;
    size_t m_inFlight = 0;
    size_t m_rendering = 0;
    bool m_closed = false;
};

} // namespace xps2img
