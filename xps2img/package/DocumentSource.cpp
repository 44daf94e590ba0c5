// The package as every document reader opens it: read, checked and corrected
// once, shared read-only, streamed beside the rendering where it may be
// (DocumentSource.h).
#include "package/DocumentSource.h"

#include "base/InterpreterThread.h"
#include "base/Locks.h"
#include "base/MuPdf.h"
#include "package/DrawPasses.h"
#include "package/PartNames.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

namespace xps2img {

namespace {

// Streamed, the check need only keep ahead of the threads that interpret the
// pages (one for every eight workers): as many at once as the rendering has
// took the cores that the first pages waited for.
int streamedCheckThreads(int threads)
{
    return 1 + threads / 4;
}

} // namespace

// The streamed check: its thread, on a MuPDF of its own (the readers use the
// main one meanwhile), and what it has told so far.
class DocumentSource::Check final : public CheckListener {
public:
    Check(DocumentSource& source, fz_context* main)
        : m_source(source)
        , m_alloc(main->alloc) // the memory budget, shared
    {
    }
    ~Check() { m_thread.join(); }
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;

    bool start(const std::string& path, PackageLimits limits, int threads)
    {
        m_threads = threads;
        return m_thread.start(0, [this, path, limits, threads] { run(path, limits, threads); });
    }

    // Known to the thread that checks, once the metadata is read.
    bool imagesChecked() const { return m_imagesAsTheyAre; }

    // Waits until the metadata is read (or the check ended): whether the
    // package may be streamed, and how many pages the metadata names.
    bool streamable(size_t& pages)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_stage != Stage::Reading; });
        pages = m_told.size();
        return m_streamable; // also when the check has ended meanwhile
    }

    bool asIs(size_t index)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this, index] {
            return m_stage == Stage::Done || (index < m_told.size() && m_told[index] != Told::Not);
        });
        return index < m_told.size() && m_told[index] == Told::AsIs;
    }

    // Page index's verdict, when it was told as it is.
    const PageVerdict* early(size_t index)
    {
        std::lock_guard guard(m_lock);
        return index < m_told.size() && m_told[index] == Told::AsIs ? &m_early[index] : nullptr;
    }

    void finish()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_stage == Stage::Done; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    int pagesFound(Package& package, const std::vector<std::string>& pages) override
    {
        m_imagesAsTheyAre = imagesAsTheyAre(package);
        const bool streamable = !package.changed() && m_imagesAsTheyAre;
        std::lock_guard guard(m_lock);
        m_told.assign(pages.size(), Told::Not);
        m_early.resize(pages.size());
        m_streamable = streamable;
        m_stage = Stage::Streaming;
        m_changed.notify_all();
        // Unstreamed, nothing renders meanwhile: every thread, largest pages first.
        return streamable ? streamedCheckThreads(m_threads) : 0;
    }

    void pageChecked(size_t index, const PageVerdict& verdict, bool asIs) noexcept override
    {
        std::lock_guard guard(m_lock);
        if (index >= m_told.size() || m_told[index] != Told::Not)
            return;
        Told told = Told::AtTheEnd;
        try {
            if (asIs) {
                m_early[index] = verdict;
                told = Told::AsIs;
            }
        } catch (const std::bad_alloc&) { // then it waits for the whole check
        }
        m_told[index] = told;
        m_changed.notify_all();
    }

private:
    void run(const std::string& path, PackageLimits limits, int threads) noexcept
    {
        std::exception_ptr failure;
        try {
            const ContextPtr ctx(nullptr,
                                 fz_new_context(&m_alloc, m_locks.context(), FZ_STORE_DEFAULT));
            if (!ctx)
                throw std::bad_alloc();
            // Our own reading, silent: MuPDF tells what it finds when it
            // reads the parts itself.
            fz_set_warning_callback(ctx.get(), nullptr, nullptr);
            fz_set_error_callback(ctx.get(), nullptr, nullptr);
            m_source.guard(ctx.get(), path, limits, threads, this);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard guard(m_lock);
        m_failure = failure;
        m_stage = Stage::Done;
        m_changed.notify_all();
    }

    enum class Stage { Reading, Streaming, Done };
    enum class Told : unsigned char { Not, AsIs, AtTheEnd };

    DocumentSource& m_source;
    const fz_alloc_context m_alloc;
    int m_threads = 1;
    bool m_imagesAsTheyAre = false; // the checking thread's
    Locks m_locks;
    std::mutex m_lock;
    std::condition_variable m_changed;
    Stage m_stage = Stage::Reading; // under m_lock, as everything below
    bool m_streamable = false;
    std::exception_ptr m_failure;
    std::vector<Told> m_told;
    std::vector<PageVerdict> m_early;
    InterpreterThread m_thread; // last: joined before the rest goes
};

std::vector<PageSize> DocumentSource::pageSizes(int pageCount) const
{
    return exactSizes(m_pages, pageCount);
}

PageSize DocumentSource::sizeOf(size_t index) const
{
    const PageVerdict* verdict = m_check ? m_check->early(index) : nullptr;
    if (!verdict && index < m_pages.size())
        verdict = &m_pages[index];
    return verdict ? PageSize{verdict->width, verdict->height, verdict->part} : PageSize{};
}

DocumentSource::DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits,
                               int threads, bool stream)
    : m_ctx(ctx)
{
    if (stream && threads > 1) {
        m_check = std::make_unique<Check>(*this, ctx);
        if (m_check->start(path, limits, threads)) {
            m_streaming = m_check->streamable(m_pageCount);
            if (!m_streaming) {
                m_check->finish(); // throws what the check threw
                m_pageCount = m_pages.size();
            }
            return;
        }
        m_check.reset(); // no thread for it: checked here
    }
    guard(ctx, path, limits, threads, nullptr);
    m_pageCount = m_pages.size();
}

void DocumentSource::guard(fz_context* ctx, const std::string& path, PackageLimits limits,
                           int threads, Check* check)
{
    Package package(ctx, path, limits);
    std::vector<PageVerdict> pages = guardPackage(package, threads, check);
    correctForDrawing(package, check && check->imagesChecked(), threads);
    m_notes = package.allNotes(); // also what could not be corrected
    m_refused = package.refusedPages();
    if (package.changed())
        m_buffer = package.corrected(ctx);
    m_pages = std::move(pages);
}

bool DocumentSource::asIs(size_t index) const
{
    return m_check && m_streaming && m_check->asIs(index);
}

void DocumentSource::finish() const
{
    if (m_check)
        m_check->finish();
}

void DocumentSource::checkWhole()
{
    finish();
    m_streaming = false;
}

const std::string* DocumentSource::refusal(const std::string& part) const
{
    const auto found = m_refused.find(partKey(part));
    return found == m_refused.end() ? nullptr : &found->second.second;
}

std::string DocumentSource::refusedText() const
{
    return m_refused.empty()
               ? std::string()
               : m_refused.begin()->second.first + ": " + m_refused.begin()->second.second;
}

DocumentSource::~DocumentSource()
{
    m_check.reset(); // the check ends before what it writes goes
    fz_drop_buffer(m_ctx, m_buffer);
}

const std::vector<std::string>& DocumentSource::notes(const std::string& part) const
{
    static const std::vector<std::string> none;
    const auto found = m_notes.find(partKey(part));
    return found == m_notes.end() ? none : found->second.lines;
}

} // namespace xps2img
