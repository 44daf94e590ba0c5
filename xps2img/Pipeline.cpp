#include "Pipeline.h"

#include "PixmapPool.h"
#include "Schedule.h"
#include "Worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace xps2img {

namespace {

// Pages in flight for this many workers: enough that every worker finds a
// page to render or a band to encode (a page is rendered by one worker for
// about a third of its time, then encoded by several), few enough that the
// whole-page pixmaps, and the time to fault them in and unmap them, stay small:
// at 15 workers, 11 pages were as fast as 16 with two thirds of the memory.
size_t inFlightLimit(size_t workers)
{
    return workers * 2 / 3 + 1;
}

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
    ContextMessages messages;
};

class Run {
public:
    Run(RunState& run, const Document& document, Schedule& schedule, PixmapPool& pool)
        : m_run(run)
        , m_document(document)
        , m_schedule(schedule)
        , m_pool(pool)
    {
    }

    // Takes pages from the common counter until none is left, prepares each
    // on this document and hands it to the workers; with inlineWorker, this
    // thread also does the work that is ready after each page.
    void produce(fz_context* ctx, fz_document* doc, ContextMessages& messages,
                 Worker* inlineWorker) noexcept
    {
        const std::vector<int>& pages = *m_document.pages;
        for (;;) {
            if (m_run.stopped()) {
                m_run.pagesSkipped = m_nextPage < pages.size();
                break;
            }
            const size_t index = m_nextPage.fetch_add(1);
            if (index >= pages.size())
                break;
            const int number = pages[index];
            const std::vector<PageSize>& sizes = *m_document.sizes;
            const PageSize exact = sizes.empty() ? PageSize{} : sizes[index_of(number)];
            try {
                std::optional<PageJob> job = preparePage(ctx, doc, number, exact, messages, m_run);
                fz_flush_warnings(ctx);
                if (job)
                    m_schedule.push(new PageWork(std::move(*job), m_pool));
            } catch (const std::bad_alloc&) {
                constexpr const char* kNoMemory = "not enough memory to render the page";
                m_run.pageFailed = true;
                m_run.reporter.about(m_run.options.input, number, {kNoMemory});
                if (m_run.log)
                    m_run.log->pageFailed(number, kNoMemory, 0, 0,
                                          std::chrono::steady_clock::now());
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

    void openAndProduce(Reader& reader) noexcept
    {
        Reporter silent(nullptr); // the main thread told of the opening already
        reader.messages.reporter = &silent;
        reader.messages.file = m_run.options.input;
        listen(reader.ctx.get(), &reader.messages);
        Caught ignored;
        reader.doc =
            DocumentPtr(reader.ctx.get(), openXps(reader.ctx.get(), m_document.path, &ignored));
        fz_flush_warnings(reader.ctx.get());
        reader.messages.errors.clear();
        reader.messages.reporter = &m_run.reporter;
        if (reader.doc) // else the other document threads take its pages
            produce(reader.ctx.get(), reader.doc.get(), reader.messages, nullptr);
        fz_flush_warnings(reader.ctx.get());
        stopListening(reader.ctx.get());
    }

private:
    // The exact sizes are listed for every page of the document.
    static size_t index_of(int number) { return static_cast<size_t>(number - 1); }

    RunState& m_run;
    const Document& m_document;
    Schedule& m_schedule;
    PixmapPool& m_pool;
    std::atomic<size_t> m_nextPage{0};
};

} // namespace

WorkerSet::WorkerSet(Locks& locks, fz_context* main)
    : m_locks(locks)
    , m_main(main)
    , m_pool(main)
{
}

WorkerSet::~WorkerSet() = default;

std::vector<Worker*> WorkerSet::attach(RunState& run, size_t wanted)
{
    while (m_workers.size() < wanted) {
        try {
            m_workers.push_back(std::make_unique<Worker>(m_locks, m_main, m_pool));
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
    Run pipeline(run, document, schedule, set.pool());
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
    std::vector<Reader> readers; // dropped once the workers are done
    Threads reading;
    if (serving.size() > 0) {
        const size_t pages = document.pages->size();
        const size_t extra = std::min(readersFor(serving.size()), pages) - 1;
        try {
            readers.resize(extra);
        } catch (const std::bad_alloc&) {
            readers.clear();
        }
        for (Reader& reader : readers) {
            reader.ctx = ContextPtr(nullptr, fz_clone_context(document.ctx));
            if (!reader.ctx ||
                !reading.start([&pipeline, &reader] { pipeline.openAndProduce(reader); }))
                break;
        }
    }
    Worker* inlineWorker = serving.size() == 0 ? workers.front() : nullptr;
    pipeline.produce(document.ctx, document.doc, *document.messages, inlineWorker);
    reading.join();
    schedule.close();
    if (inlineWorker)
        pipeline.serveReady(*inlineWorker, true);
    serving.join();
}

} // namespace xps2img
