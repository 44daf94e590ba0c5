// The pipeline of one document: the threads that interpret it, the workers
// that render and encode its pages, and their start and end under the time
// budget. Long because the run, its document threads and the worker set are
// one lifetime: each starts, feeds or stops the others, and apart they would
// need each other's insides.
#include "render/Pipeline.h"

#include "base/InterpreterThread.h"
#include "render/Schedule.h"
#include "render/Worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace xps2img {

namespace {

// Pages in flight for this many workers: the workers share the oldest page's
// slices, so a few pages are enough to keep every one busy while a page's
// first slices wait for its last; the bound keeps the encoded slices that
// wait with them few.
size_t inFlightLimit(size_t workers)
{
    return workers * 2 / 3 + 1;
}

// Workers sharing a glyph cache: enough that a glyph is rendered by few of
// them (under FreeType's one lock), few enough that they seldom wait for each
// other's lookups in it.
constexpr size_t kWorkersPerGlyphCache = 5;

// Threads interpreting the document, each on its own copy: one keeps up with
// eight workers once the fonts are loaded, but not while they are.
size_t readersFor(size_t workers)
{
    return 1 + workers / 8;
}

// Threads that are always joined, however the run ends; a thread that cannot
// be started (no memory for its stack) is simply not there.
class Threads {
public:
    Threads() = default;
    ~Threads() { join(); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

    template <class Body> bool start(Body&& body) noexcept
    {
        try {
            m_threads.emplace_back(std::forward<Body>(body));
            return true;
        } catch (...) {
            return false;
        }
    }
    void join() noexcept
    {
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    size_t size() const { return m_threads.size(); }

private:
    std::vector<std::thread> m_threads;
};

// A second document thread: a context and a document of its own.
struct Reader {
    ContextPtr ctx;
    DocumentPtr doc;
    DocumentPtr mended; // streamed, for the pages that waited for the whole check
    ContextMessages messages;
};

class Run {
public:
    Run(RunState& run, const Document& document, Schedule& schedule)
        : m_run(run)
        , m_document(document)
        , m_schedule(schedule)
    {
    }

    // Takes pages from the common counter until none is left, prepares each
    // on this document and hands it to the workers; with inlineWorker, this
    // thread also does the work that is ready after each page.
    void produce(fz_context* ctx, fz_document* doc, DocumentPtr& mended, ContextMessages& messages,
                 Worker* inlineWorker) noexcept
    {
        const std::vector<int>& pages = *m_document.pages;
        for (;;) {
            if (m_run.draining())
                break;
            if (m_run.stopped()) {
                m_run.pagesSkipped = m_nextPage < pages.size();
                break;
            }
            const size_t index = m_nextPage.fetch_add(1);
            if (index >= pages.size())
                break;
            const int number = pages[index];
            const DocumentSource& source = *m_document.source;
            const size_t at = index_of(number);
            // Its time starts before it waits, streamed, for its check or for
            // the whole check: what the check takes is the page's time too.
            if (m_run.log)
                m_run.log->pageStarted(number);
            bool asIs = false;
            std::exception_ptr unchecked;
            if (source.streaming()) {
                try {
                    asIs = source.asIs(at);
                    if (!asIs)
                        source.finish();
                } catch (...) {
                    unchecked = std::current_exception();
                }
            }
            try {
                if (unchecked)
                    std::rethrow_exception(unchecked);
                fz_document* from = doc;
                PageSize exact;
                if (source.streaming()) {
                    if (!asIs)
                        from = mendedDocument(ctx, doc, mended);
                    exact = source.sizeOf(at);
                } else if (!m_document.sizes->empty()) {
                    exact = (*m_document.sizes)[at];
                }
                const std::string* refusal = asIs ? nullptr : source.refusal(exact.part);
                if (refusal) {
                    m_run.failPage(number, "cannot read the page: " + *refusal);
                    continue;
                }
                if (!asIs)
                    reportMended(number, exact);
                std::optional<PageJob> job = preparePage(ctx, from, number, exact, messages, m_run);
                fz_flush_warnings(ctx);
                if (job)
                    m_schedule.push(new PageWork(std::move(*job), m_run.options));
            } catch (const std::bad_alloc&) {
                m_run.failPage(number, kNoMemoryForPage);
            } catch (const std::exception& error) {
                m_run.failPage(number, error.what());
            }
            if (inlineWorker)
                serveReady(*inlineWorker, false);
        }
    }

    // Does the tasks that are ready; with untilDone, every one left.
    void serveReady(Worker& worker, bool untilDone) noexcept
    {
        for (;;) {
            const Schedule::Task task = m_schedule.next(untilDone);
            if (task.kind == Schedule::Task::Done || task.kind == Schedule::Task::Nothing)
                return;
            worker.serve(m_schedule, task);
        }
    }

    void openAndProduce(Reader& reader, Worker* inlineWorker) noexcept
    {
        Reporter silent(nullptr); // the main thread told of the opening already
        reader.messages.reporter = &silent;
        reader.messages.file = m_run.options.input;
        listen(reader.ctx.get(), &reader.messages);
        Caught ignored;
        reader.doc =
            DocumentPtr(reader.ctx.get(), openXps(reader.ctx.get(), m_document.path, &ignored,
                                                  m_document.source->openedFirst()));
        fz_flush_warnings(reader.ctx.get());
        reader.messages.errors.clear();
        reader.messages.reporter = &m_run.reporter;
        if (reader.doc) // else the other document threads take its pages
            produce(reader.ctx.get(), reader.doc.get(), reader.mended, reader.messages,
                    inlineWorker);
        fz_flush_warnings(reader.ctx.get());
        stopListening(reader.ctx.get());
    }

    // Whether pages are left that no document thread has taken.
    bool pagesLeft() const { return m_nextPage < m_document.pages->size(); }

    // The mended copy of the main document, for the thread that reads it.
    DocumentPtr& mainMended() { return m_mainMended; }

private:
    // Streamed, a page that waited for the whole check is drawn from the
    // mended copy when there is one: a document of this thread's own, opened
    // once, kept until the workers are done with its pages.
    fz_document* mendedDocument(fz_context* ctx, fz_document* doc, DocumentPtr& mended) const
    {
        fz_buffer* copy = m_document.source->mended();
        if (!copy)
            return doc;
        if (!mended) {
            Caught caught;
            mended = DocumentPtr(ctx, openXps(ctx, m_document.path, &caught, copy));
            if (!mended)
                throw std::runtime_error(
                    std::string("cannot open the mended copy of the document: ") + caught.text);
        }
        return mended.get();
    }

    // What was mended in the page's markup before MuPDF read it, and what
    // could not be corrected for drawing.
    void reportMended(int number, const PageSize& exact) noexcept
    {
        if (exact.part.empty())
            return;
        for (const std::string& what : m_document.source->notes(exact.part))
            m_run.reporter.about(m_run.options.input, number, {"warning: ", what});
    }

    // The exact sizes are listed for every page of the document.
    static size_t index_of(int number) { return static_cast<size_t>(number - 1); }

    RunState& m_run;
    const Document& m_document;
    Schedule& m_schedule;
    std::atomic<size_t> m_nextPage{0};
    DocumentPtr m_mainMended;
};

// The document threads: each with a large stack (MuPDF walks nested markup
// recursively), and each with a document of its own but the main one. A page
// stuck in MuPDF is the supervisor's to end: it kills the whole process.
class DocumentThreads {
public:
    DocumentThreads(Run& pipeline, const Document& document)
        : m_pipeline(pipeline)
        , m_document(document)
        , m_spawner(nullptr, fz_clone_context(document.ctx)) // before another thread uses it
    {
    }
    DocumentThreads(const DocumentThreads&) = delete;
    DocumentThreads& operator=(const DocumentThreads&) = delete;

    // The main document, on a thread of its own.
    bool startMain() { return start(true); }
    // One more document thread, with a document of its own.
    bool startReader() { return start(false); }

    // Until every thread is done.
    void wait()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_finished >= m_started; });
    }

    // The pages no thread took, on this thread, with the main document (its
    // own thread, if it had one, is done).
    void produceHere(Worker* inlineWorker)
    {
        m_pipeline.produce(m_document.ctx, m_document.doc, m_pipeline.mainMended(),
                           *m_document.messages, inlineWorker);
    }

private:
    struct Slot {
        Reader reader;
        InterpreterThread thread; // joined before its reader's document is dropped
    };

    bool start(bool main)
    {
        // A thread that cannot start (no memory for its stack) is not there.
        Slot* slot = nullptr;
        try {
            slot = &m_slots.emplace_back();
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!main) {
            slot->reader.ctx =
                ContextPtr(nullptr, m_spawner ? fz_clone_context(m_spawner.get()) : nullptr);
            if (!slot->reader.ctx) {
                m_slots.pop_back();
                return false;
            }
        }
        const bool started =
            slot->thread.start(InterpreterThread::largeStack(), [this, slot, main] {
                if (main)
                    m_pipeline.produce(m_document.ctx, m_document.doc, m_pipeline.mainMended(),
                                       *m_document.messages, nullptr);
                else
                    m_pipeline.openAndProduce(slot->reader, nullptr);
                std::lock_guard guard(m_lock);
                ++m_finished;
                m_changed.notify_all();
            });
        if (!started) {
            m_slots.pop_back();
            return false;
        }
        std::lock_guard guard(m_lock);
        ++m_started;
        return true;
    }

    Run& m_pipeline;
    const Document& m_document;
    ContextPtr m_spawner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_started = 0;  // under m_lock
    size_t m_finished = 0; // under m_lock
    // Last: destroyed first, so that each thread is joined before the rest goes.
    std::list<Slot> m_slots;
};

// MuPDF decodes only the part of an image that the pixmap drawn into covers,
// and keeps it under a key of that part; drawn slice by slice, an image would
// be decoded once for every slice it crosses, each time from its first row.
// The whole image is decoded instead, once, and every slice finds it kept.
void decodeWholeImages(void*, int width, int height, int, fz_irect* subarea)
{
    *subarea = fz_irect{0, 0, width, height};
}

} // namespace

WorkerSet::WorkerSet(Locks& locks, fz_context* main)
    : m_locks(locks)
    , m_main(main)
{
    fz_tune_image_decode(main, decodeWholeImages, nullptr); // the clones share it
}

WorkerSet::~WorkerSet() = default;

std::vector<Worker*> WorkerSet::attach(RunState& run, size_t wanted)
{
    while (m_workers.size() < wanted) {
        const size_t index = m_workers.size();
        const Worker* mate = index % kWorkersPerGlyphCache ? m_workers.back().get() : nullptr;
        try {
            m_workers.push_back(std::make_unique<Worker>(m_locks, m_main, mate));
        } catch (...) {
            break;
        }
    }
    std::vector<Worker*> attached;
    for (size_t i = 0; i < std::min(wanted, m_workers.size()); ++i) {
        m_workers[i]->attach(run);
        attached.push_back(m_workers[i].get());
    }
    return attached;
}

void renderPages(RunState& run, WorkerSet& set, const Document& document, size_t wanted)
{
    const std::vector<Worker*> workers = set.attach(run, wanted);
    if (workers.empty())
        throw std::bad_alloc();

    const size_t count = workers.size();
    Schedule schedule(count, inFlightLimit(count));
    Run pipeline(run, document, schedule);
    Threads serving;
    for (Worker* self : workers) {
        if (!serving.start([self, &pipeline] { pipeline.serveReady(*self, true); }))
            break;
    }
    if (serving.size() > 0 && serving.size() < count)
        schedule.setBounds(serving.size(), inFlightLimit(serving.size()));
    // The display lists come from more than one thread, each interpreting a
    // document of its own (a document is never used by two threads), taking
    // the next page from a common counter: the first pages, where the fonts
    // are loaded, came out too slowly for many workers from one.
    Worker* inlineWorker = serving.size() == 0 ? workers.front() : nullptr;
    DocumentThreads reading(pipeline, document);
    if (!inlineWorker && reading.startMain()) {
        const size_t extra = std::min(readersFor(serving.size()), document.pages->size()) - 1;
        for (size_t i = 0; i < extra && reading.startReader(); ++i) {
        }
        reading.wait();
    }
    if (pipeline.pagesLeft()) // no thread could start, or none is left to go on
        reading.produceHere(inlineWorker);
    schedule.close();
    if (inlineWorker)
        pipeline.serveReady(*inlineWorker, true);
    serving.join();
}

} // namespace xps2img
