#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace xps2img {

struct PageWork;

// What the workers do next, and the bound on memory. The document threads
// hand over prepared pages (at most `lists` waiting); each page is cut into
// slices of rows, and a worker takes the next slice of the oldest page that
// has one left before it starts a new page, so that all the workers share the
// last pages of a document, or one page much larger than the rest, instead of
// waiting beside one worker that draws it alone. A new page starts only while
// fewer than `limit` pages are in flight (started and not yet written), which
// bounds the encoded slices held however long the document.
//
// The queues are linked through the pages themselves, so handing work over
// never allocates and cannot fail for lack of memory.
class Schedule {
public:
    Schedule(size_t lists, size_t limit);

    // Waits for room, then queues the page; the schedule holds it until its
    // first slice is given to a worker.
    void push(PageWork* page);
    // No more pages come.
    void close();
    // Fewer workers came than the bounds were made for.
    void setBounds(size_t lists, size_t limit);

    struct Task {
        enum Kind { Slice, Done, Nothing } kind = Done;
        PageWork* page = nullptr;
        int slice = 0;
    };
    // The next task; Done when no slice is left to hand out and none will
    // come. Without wait, Nothing when no task is ready at once (for a run
    // without worker threads).
    Task next(bool wait = true);

    // A page whose slices were all done is written (or failed).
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
    Line m_started; // pages with slices not yet handed out
    size_t m_listCapacity;
    size_t m_limit;
    size_t m_inFlight = 0;
    bool m_closed = false;
};

} // namespace xps2img
