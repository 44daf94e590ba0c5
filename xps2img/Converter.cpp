#include "Converter.h"

#include "CorrectedPackage.h"
#include "Encoders.h"
#include "ExitCode.h"
#include "OutputDir.h"
#include "PageSizes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include <mupdf/fitz.h>
#include <sys/stat.h>
#include <unistd.h>

// The XPS handler's own entry point: the file is opened as an XPS package
// whatever its name ends with, and nothing else (a PDF renamed .xps is refused).
extern "C" fz_document* xps_open_document_with_stream(fz_context* ctx, fz_stream* file);

// The glyph cache of a context (MuPDF's own, not in its public headers): a
// clone shares its parent's unless it drops it and makes one of its own.
extern "C" void fz_new_glyph_cache_context(fz_context* ctx);
extern "C" void fz_drop_glyph_cache_context(fz_context* ctx);

namespace xps2img {

void Reporter::line(const std::string& text)
{
    std::lock_guard guard(m_lock);
    m_sink(text);
}

namespace {

// A whole page is rendered into one pixmap up to this size; a bigger page is
// rendered in strips of at most kStripBytes, so one huge page cannot exhaust
// memory however many workers run.
constexpr size_t kWholePageBytes = size_t{256} << 20;
constexpr size_t kStripBytes = size_t{32} << 20;

// A page could not be rendered or encoded (exit code 1).
class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// MuPDF calls. fz_try/fz_catch are setjmp/longjmp: each block sits in a small
// function whose frame holds nothing with a destructor, never returns from
// inside the try, and hands its message back in a plain buffer; the C++
// exception is thrown by the caller afterwards.

struct Caught {
    char text[1024] = {};
};

void keepMessage(fz_context* ctx, Caught* caught)
{
    std::snprintf(caught->text, sizeof caught->text, "%s", fz_caught_message(ctx));
}

// MuPDF's locks. FZ_LOCK_ALLOC is taken around every single allocation and
// every reference count change, by every thread, and held for a few dozen
// instructions: a sleeping mutex there makes the workers queue behind each
// other in the kernel, so that one spins (and yields when it is held long).
// The others guard longer work and sleep.
//
// FZ_LOCK_GLYPHCACHE is taken for every glyph drawn, around a lookup in the
// context's glyph cache, and on a miss the glyph is rendered under it. A clone
// shares its parent's cache; with all workers drawing text from one cache,
// that lock cost 15% of the CPU in futex waits and wakes at -j15 (and as a
// spin lock still a tenth). So each worker has a glyph cache of its own, with
// a lock of its own that no other thread takes (WorkerLocks).
class SpinLock {
public:
    void lock()
    {
        for (int spins = 0;; ++spins) {
            if (!m_flag.test_and_set(std::memory_order_acquire))
                return;
            // Wait on a plain read, so the waiters do not fight over the line.
            while (m_flag.test(std::memory_order_relaxed)) {
                if (++spins < 128) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock()
    {
        m_flag.clear(std::memory_order_release);
    }

private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

class Locks {
public:
    Locks()
        : m_context{this, lock, unlock}
    {
    }
    fz_locks_context* context() { return &m_context; }

    static void lock(void* user, int index)
    {
        auto* self = static_cast<Locks*>(user);
        if (index == FZ_LOCK_ALLOC)
            self->m_alloc.lock();
        else
            self->m_mutexes[index].lock();
    }
    static void unlock(void* user, int index)
    {
        auto* self = static_cast<Locks*>(user);
        if (index == FZ_LOCK_ALLOC)
            self->m_alloc.unlock();
        else
            self->m_mutexes[index].unlock();
    }

private:
    SpinLock m_alloc;
    std::mutex m_mutexes[FZ_LOCK_MAX];
    fz_locks_context m_context;
};

// The locks of one worker's context: its own for its own glyph cache, the
// shared ones for everything else. Outlives the context.
class WorkerLocks {
public:
    explicit WorkerLocks(Locks& shared)
        : m_shared(shared)
        , m_context{this, lock, unlock}
    {
    }
    WorkerLocks(const WorkerLocks&) = delete;
    WorkerLocks& operator=(const WorkerLocks&) = delete;

    // Gives the clone a glyph cache of its own, guarded by these locks.
    bool adopt(fz_context* clone)
    {
        fz_drop_glyph_cache_context(clone); // its reference to the shared one
        clone->locks = m_context;
        return newGlyphCache(clone);
    }

private:
    static bool newGlyphCache(fz_context* ctx)
    {
        bool ok = true;
        fz_try(ctx)
        {
            fz_new_glyph_cache_context(ctx);
        }
        fz_catch(ctx)
        {
            ok = false;
        }
        return ok;
    }
    static void lock(void* user, int index)
    {
        auto* self = static_cast<WorkerLocks*>(user);
        if (index == FZ_LOCK_GLYPHCACHE)
            self->m_glyphs.lock();
        else
            Locks::lock(&self->m_shared, index);
    }
    static void unlock(void* user, int index)
    {
        auto* self = static_cast<WorkerLocks*>(user);
        if (index == FZ_LOCK_GLYPHCACHE)
            self->m_glyphs.unlock();
        else
            Locks::unlock(&self->m_shared, index);
    }

    Locks& m_shared;
    std::mutex m_glyphs;
    fz_locks_context m_context;
};

// Opens the file, or the corrected copy of it when there is one.
fz_document* openXps(fz_context* ctx, const char* path, fz_buffer* corrected, Caught* caught)
{
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx)
    {
        stream = corrected ? fz_open_buffer(ctx, corrected) : fz_open_file(ctx, path);
        doc = xps_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        doc = nullptr;
    }
    return doc;
}

int countPages(fz_context* ctx, fz_document* doc, Caught* caught)
{
    int count = -1;
    fz_var(count);
    fz_try(ctx)
    {
        count = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        count = -1;
    }
    return count;
}

fz_page* loadPage(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds, Caught* caught)
{
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, doc, index);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_catch(ctx)
    {
        fz_drop_page(ctx, page);
        page = nullptr;
        keepMessage(ctx, caught);
    }
    return page;
}

fz_display_list* recordPage(fz_context* ctx, fz_page* page, Caught* caught)
{
    fz_display_list* list = nullptr;
    fz_var(list);
    fz_try(ctx)
    {
        list = fz_new_display_list_from_page(ctx, page);
    }
    fz_catch(ctx)
    {
        list = nullptr;
        keepMessage(ctx, caught);
    }
    return list;
}

fz_pixmap* newPixmap(fz_context* ctx, int width, int height, int dpi, Caught* caught)
{
    fz_pixmap* pixmap = nullptr;
    fz_var(pixmap);
    fz_try(ctx)
    {
        pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx),
                                         fz_make_irect(0, 0, width, height), nullptr, 0);
        fz_set_pixmap_resolution(ctx, pixmap, dpi, dpi);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pixmap);
        pixmap = nullptr;
        keepMessage(ctx, caught);
    }
    return pixmap;
}

// Renders the part of the page that the pixmap covers, composited on white.
bool drawBand(fz_context* ctx, fz_display_list* list, fz_matrix ctm, fz_pixmap* pixmap,
              Caught* caught)
{
    fz_device* device = nullptr;
    bool ok = true;
    fz_var(device);
    fz_try(ctx)
    {
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        device = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_display_list(ctx, list, device, ctm, fz_rect_from_irect(fz_pixmap_bbox(ctx, pixmap)),
                            nullptr);
        fz_close_device(ctx, device);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

// PNG goes through MuPDF's band writer, straight into the temporary file.
struct FdSink {
    int fd = -1;
    int error = 0;
};

void writeToFd(fz_context* ctx, void* state, const void* data, size_t size)
{
    auto* sink = static_cast<FdSink*>(state);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(sink->fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            sink->error = errno;
            fz_throw(ctx, FZ_ERROR_GENERIC, "%s", std::strerror(errno));
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

struct PngWriter {
    fz_output* out = nullptr;
    fz_band_writer* writer = nullptr;
};

bool pngStart(fz_context* ctx, PngWriter* png, FdSink* sink, int width, int height, int dpi,
              Caught* caught)
{
    bool ok = true;
    fz_try(ctx)
    {
        png->out = fz_new_output(ctx, 1 << 16, sink, writeToFd, nullptr, nullptr);
        png->writer = fz_new_png_band_writer(ctx, png->out);
        fz_write_header(ctx, png->writer, width, height, 3, 0, dpi, dpi, 0, fz_device_rgb(ctx),
                        nullptr);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

bool pngBand(fz_context* ctx, PngWriter* png, fz_pixmap* pixmap, Caught* caught)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_write_band(ctx, png->writer, static_cast<int>(pixmap->stride), pixmap->h,
                      pixmap->samples);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

bool pngFinish(fz_context* ctx, PngWriter* png, Caught* caught)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_close_band_writer(ctx, png->writer);
        fz_close_output(ctx, png->out);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, caught);
        ok = false;
    }
    return ok;
}

void pngDrop(fz_context* ctx, PngWriter* png)
{
    fz_drop_band_writer(ctx, png->writer);
    fz_drop_output(ctx, png->out);
    png->writer = nullptr;
    png->out = nullptr;
}

// ---------------------------------------------------------------------------
// Messages. Every line names the file, and the page when there is one.

std::string pagePrefix(const std::string& file, int page)
{
    std::string prefix = "xps2img: " + file + ": ";
    if (page > 0)
        prefix += "page " + std::to_string(page) + ": ";
    return prefix;
}

// The speaker of one MuPDF context: its warnings go out at once, with the file
// and the page being worked on; the errors it throws are held until the step
// ends, because MuPDF recovers from many of them (those are then warnings) and
// the one that fails a page is already in that page's own message.
struct Scope {
    Reporter* reporter = nullptr;
    std::string file;
    int page = 0;
    std::vector<std::string> errors;

    void settle(const char* failure)
    {
        for (const std::string& error : errors)
            if (!failure || error != failure)
                reporter->line(pagePrefix(file, page) + "warning: " + error);
        errors.clear();
    }
};

void onWarning(void* user, const char* message) noexcept
{
    try {
        auto* scope = static_cast<Scope*>(user);
        scope->reporter->line(pagePrefix(scope->file, scope->page) + "warning: " + message);
    } catch (...) {
    }
}

void onError(void* user, const char* message) noexcept
{
    try {
        static_cast<Scope*>(user)->errors.emplace_back(message);
    } catch (...) {
    }
}

void listen(fz_context* ctx, Scope* scope)
{
    fz_set_warning_callback(ctx, onWarning, scope);
    fz_set_error_callback(ctx, onError, scope);
}

// ---------------------------------------------------------------------------
// The pipeline.

struct Job {
    int page = 0;
    fz_display_list* list = nullptr;
    fz_matrix ctm = fz_identity;
    int width = 0;
    int height = 0;
};

struct Shared {
    const Options* options = nullptr;
    const OutputDir* dir = nullptr;
    const CorrectedPackage* package = nullptr;
    Reporter* reporter = nullptr;
    std::atomic<bool> pageFailed{false};
    std::atomic<bool> outputFailed{false};
};

// A JPEG page between its rendering and its file: the whole page rendered
// once, then its bands (Encoders.h) encoded by whichever workers are free, so
// that a document with few pages still keeps every core busy. The worker that
// encodes the last band joins them and writes the file.
struct PageWork {
    Job job;
    fz_pixmap* pixmap = nullptr; // from the pool, returned by finish
    std::optional<PageFile> file;
    std::vector<unsigned char> header;
    std::vector<std::vector<unsigned char>> segments;
    std::atomic<int> remaining{0};
    std::mutex lock;
    std::string failure; // the first band's failure, reported once
};

// Whole-page pixmaps, reused from page to page while the size stays the same.
// How many exist is bounded by the pages in flight (Schedule), not by this.
class PixmapPool {
public:
    // home: a context that outlives the pool, which drops the rest with it.
    explicit PixmapPool(fz_context* home)
        : m_home(home)
    {
    }
    ~PixmapPool()
    {
        for (fz_pixmap* pixmap : m_free)
            fz_drop_pixmap(m_home, pixmap);
    }
    PixmapPool(const PixmapPool&) = delete;
    PixmapPool& operator=(const PixmapPool&) = delete;

    // Throws PageError.
    fz_pixmap* take(fz_context* ctx, int width, int height, int dpi)
    {
        {
            std::lock_guard guard(m_lock);
            for (size_t i = 0; i < m_free.size(); ++i) {
                fz_pixmap* pixmap = m_free[i];
                if (pixmap->w == width && pixmap->h == height) {
                    m_free.erase(m_free.begin() + static_cast<ptrdiff_t>(i));
                    return pixmap;
                }
            }
            // A page of another size: one pixmap out, one in, never more.
            if (!m_free.empty()) {
                fz_drop_pixmap(ctx, m_free.back());
                m_free.pop_back();
            }
        }
        Caught caught;
        fz_pixmap* pixmap = newPixmap(ctx, width, height, dpi, &caught);
        if (!pixmap)
            throw PageError("not enough memory for a " + std::to_string(width) + " × " +
                            std::to_string(height) + " pixmap: " + caught.text);
        return pixmap;
    }

    void give(fz_pixmap* pixmap)
    {
        if (!pixmap)
            return;
        std::lock_guard guard(m_lock);
        m_free.push_back(pixmap);
    }

    // No page is left to render: the pixmap and those kept are freed now, by
    // the workers, while the last bands are still being encoded, rather than
    // all at the end on one thread (unmapping them is not free).
    void release(fz_context* ctx, fz_pixmap* pixmap)
    {
        std::vector<fz_pixmap*> kept;
        {
            std::lock_guard guard(m_lock);
            kept.swap(m_free);
        }
        for (fz_pixmap* each : kept)
            fz_drop_pixmap(ctx, each);
        fz_drop_pixmap(ctx, pixmap);
    }

private:
    fz_context* m_home;
    std::mutex m_lock;
    std::vector<fz_pixmap*> m_free;
};

// One renderer: its own context, its pixmap for strips and PNG pages (kept
// from page to page while the size stays the same) and its JPEG encoder.
class Worker {
public:
    Worker(fz_context* ctx, Shared& shared, PixmapPool& pool)
        : m_ctx(ctx)
        , m_shared(shared)
        , m_pool(pool)
    {
        m_scope.reporter = shared.reporter;
        m_scope.file = shared.options->input;
        listen(m_ctx, &m_scope);
    }
    ~Worker() { fz_drop_pixmap(m_ctx, m_pixmap); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    fz_context* context() const { return m_ctx; }

    // The page, from start to end, on this thread alone.
    void run(const Job& job)
    {
        std::unique_ptr<PageWork> work = start(job);
        if (!work)
            return;
        for (int band = 0; band < static_cast<int>(work->segments.size()); ++band)
            encode(*work, band);
        finish(std::move(work));
    }

    // Renders the page. Returns the page when its bands are still to be
    // encoded (JPEG, whole page); otherwise the page is done here (written, or
    // failed and reported) and nullptr is returned.
    std::unique_ptr<PageWork> start(const Job& job)
    {
        std::unique_ptr<PageWork> work;
        guarded(job.page, [&] { work = render(job); });
        return work;
    }

    // Encodes one band of a rendered page; any thread's worker may.
    void encode(PageWork& work, int band)
    {
        std::string failure;
        try {
            const int perBand = JpegBands::rowsPerBand(work.job.width);
            const auto stride = static_cast<size_t>(work.pixmap->stride);
            m_jpeg.encode(work.pixmap->samples + static_cast<size_t>(band) * perBand * stride,
                          stride, work.job.width, work.job.height, band, m_shared.options->quality,
                          m_shared.options->dpi, work.segments[static_cast<size_t>(band)],
                          band == 0 ? &work.header : nullptr);
        } catch (const std::bad_alloc&) {
            failure = "not enough memory to render the page";
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) {
            std::lock_guard guard(work.lock);
            if (work.failure.empty())
                work.failure = failure;
        }
    }

    // Counts a band as done; true for the one that was the page's last.
    static bool bandDone(PageWork& work)
    {
        return work.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }

    // Joins the encoded bands and writes the file; then the page is done.
    // last: no page is left to render after this one.
    void finish(std::unique_ptr<PageWork> work, bool last = false)
    {
        guarded(work->job.page, [&] {
            if (!work->failure.empty())
                throw PageError(work->failure);
            const std::vector<unsigned char> jpeg =
                joinJpegBands(work->header, work->job.width, work->job.height, work->segments);
            work->file->write(jpeg.data(), jpeg.size());
            work->file->commit();
        });
        if (last)
            m_pool.release(m_ctx, work->pixmap);
        else
            m_pool.give(work->pixmap);
        work->pixmap = nullptr;
    }

private:
    // Runs one step of a page and reports its failure, with the MuPDF errors
    // it recovered from as warnings.
    template <class Step> void guarded(int page, Step&& step)
    {
        m_scope.page = page;
        const char* failure = nullptr;
        std::string failureText;
        try {
            step();
        } catch (const OutputError& error) {
            failureText = error.what();
            m_shared.outputFailed = true;
        } catch (const std::bad_alloc&) {
            failureText = "not enough memory to render the page";
            m_shared.pageFailed = true;
        } catch (const std::exception& error) {
            failureText = error.what();
            m_shared.pageFailed = true;
        }
        if (!failureText.empty()) {
            failure = m_caught.text;
            m_shared.reporter->line(pagePrefix(m_scope.file, page) + failureText);
        }
        m_scope.settle(failure);
        fz_flush_warnings(m_ctx);
        m_caught.text[0] = '\0';
        m_scope.page = 0;
    }

    [[noreturn]] void raise(const char* what)
    {
        throw PageError(std::string(what) + ": " + m_caught.text);
    }

    // A pixmap of width × rows at the origin; reused when the size is the same.
    fz_pixmap* pixmap(int width, int rows)
    {
        if (m_pixmap && (m_pixmap->w != width || m_rows != rows)) {
            fz_drop_pixmap(m_ctx, m_pixmap);
            m_pixmap = nullptr;
        }
        if (!m_pixmap) {
            m_pixmap = newPixmap(m_ctx, width, rows, m_shared.options->dpi, &m_caught);
            if (!m_pixmap)
                throw PageError("not enough memory for a " + std::to_string(width) + " × " +
                                std::to_string(rows) + " pixmap: " + m_caught.text);
            m_rows = rows;
        }
        m_pixmap->y = 0;
        m_pixmap->h = m_rows;
        return m_pixmap;
    }

    std::unique_ptr<PageWork> render(const Job& job)
    {
        const Options& options = *m_shared.options;
        const size_t stride = static_cast<size_t>(job.width) * 3;
        const bool whole = stride * static_cast<size_t>(job.height) <= kWholePageBytes;
        const int rows = whole ? job.height
                               : static_cast<int>(std::clamp<size_t>(
                                     kStripBytes / stride, 1, static_cast<size_t>(job.height)));
        if (options.format == Format::Jpeg && whole) {
            fz_pixmap* pix = m_pool.take(m_ctx, job.width, job.height, options.dpi);
            struct Back { // to the pool when the page fails here
                PixmapPool& pool;
                fz_pixmap* pixmap;
                ~Back() { pool.give(pixmap); }
            } back{m_pool, pix};
            auto work = std::make_unique<PageWork>();
            work->job = job;
            work->file.emplace(*m_shared.dir, outputName(options.prefix, job.page, options.format));
            if (!drawBand(m_ctx, job.list, job.ctm, pix, &m_caught))
                raise("cannot render the page");
            const int bands = JpegBands::count(job.width, job.height);
            work->segments.resize(static_cast<size_t>(bands));
            work->remaining = bands;
            work->pixmap = pix;
            back.pixmap = nullptr;
            return work;
        }
        fz_pixmap* pix = pixmap(job.width, rows);
        PageFile file(*m_shared.dir, outputName(options.prefix, job.page, options.format));
        if (options.format == Format::Png) {
            renderPng(job, pix, rows, file);
        } else {
            JpegStripWriter strips(file, job.width, job.height, options.quality, options.dpi);
            for (int y = 0; y < job.height; y += rows) {
                pix->y = y;
                pix->h = std::min(rows, job.height - y);
                if (!drawBand(m_ctx, job.list, job.ctm, pix, &m_caught))
                    raise("cannot render the page");
                strips.write(pix->samples, stride, pix->h);
            }
            strips.finish();
        }
        file.commit();
        return nullptr;
    }

    void renderPng(const Job& job, fz_pixmap* pix, int rows, PageFile& file)
    {
        struct Holder {
            fz_context* ctx;
            PngWriter png;
            ~Holder() { pngDrop(ctx, &png); }
        } holder{m_ctx, {}};
        FdSink sink{file.fd(), 0};
        auto check = [&](bool ok) {
            if (ok)
                return;
            if (sink.error != 0)
                file.fail("cannot write", sink.error);
            raise("cannot encode the page");
        };
        check(pngStart(m_ctx, &holder.png, &sink, job.width, job.height, m_shared.options->dpi,
                       &m_caught));
        for (int y = 0; y < job.height; y += rows) {
            pix->y = y;
            pix->h = std::min(rows, job.height - y);
            if (!drawBand(m_ctx, job.list, job.ctm, pix, &m_caught))
                raise("cannot render the page");
            check(pngBand(m_ctx, &holder.png, pix, &m_caught));
        }
        check(pngFinish(m_ctx, &holder.png, &m_caught));
    }

    fz_context* m_ctx;
    Shared& m_shared;
    PixmapPool& m_pool;
    Scope m_scope;
    Caught m_caught;
    JpegBandEncoder m_jpeg;
    fz_pixmap* m_pixmap = nullptr;
    int m_rows = 0;
};

// What the workers do next, and the bound on memory. The document thread
// hands over display lists (at most one per worker waiting); a worker takes a
// band to encode when there is one, else a new page to render, as long as
// fewer than `limit` pages are in flight (rendered or being rendered and not
// yet written): so at most that many whole-page pixmaps exist at a time,
// however long the document.
class Schedule {
public:
    Schedule(size_t lists, size_t limit)
        : m_listCapacity(lists)
        , m_limit(limit)
    {
    }

    void push(Job job)
    {
        std::unique_lock guard(m_lock);
        m_listRoom.wait(guard, [this] { return m_lists.size() < m_listCapacity; });
        m_lists.push_back(job);
        m_work.notify_one();
    }

    void close()
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
        m_work.notify_all();
    }

    struct Task {
        enum Kind { Render, Encode, Done } kind = Done;
        Job job;
        PageWork* page = nullptr;
        int band = 0;
    };

    Task next()
    {
        std::unique_lock guard(m_lock);
        m_work.wait(guard, [this] {
            return !m_bands.empty() || (!m_lists.empty() && m_inFlight < m_limit) ||
                   (m_closed && m_lists.empty() && m_rendering == 0);
        });
        // A new page first: its rendering is the longest step that cannot be
        // shared, so it should not be left for the end, when nothing else is
        // left to do beside it.
        Task task;
        if (!m_lists.empty() && m_inFlight < m_limit) {
            task.kind = Task::Render;
            task.job = m_lists.front();
            m_lists.pop_front();
            ++m_inFlight;
            ++m_rendering;
            m_listRoom.notify_one();
        } else if (!m_bands.empty()) {
            task.kind = Task::Encode;
            std::tie(task.page, task.band) = m_bands.front();
            m_bands.pop_front();
        }
        return task;
    }

    // The page of a Render task is rendered (its bands are now to be
    // encoded), or done when page is nullptr.
    void rendered(PageWork* page)
    {
        std::lock_guard guard(m_lock);
        --m_rendering;
        if (page) {
            for (int band = 0; band < static_cast<int>(page->segments.size()); ++band)
                m_bands.emplace_back(page, band);
        } else {
            --m_inFlight;
        }
        m_work.notify_all();
    }

    // Whether no page is left to render.
    bool rendersOver()
    {
        std::lock_guard guard(m_lock);
        return m_closed && m_lists.empty();
    }

    // A page whose bands were encoded is written.
    void written()
    {
        std::lock_guard guard(m_lock);
        --m_inFlight;
        m_work.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_listRoom;
    std::condition_variable m_work;
    std::deque<Job> m_lists;
    std::deque<std::pair<PageWork*, int>> m_bands;
    size_t m_listCapacity;
    size_t m_limit;
    size_t m_inFlight = 0;
    size_t m_rendering = 0;
    bool m_closed = false;
};

struct ContextHolder {
    fz_context* ctx = nullptr;
    ~ContextHolder() { fz_drop_context(ctx); }
};

struct DocumentHolder {
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    ~DocumentHolder() { fz_drop_document(ctx, doc); }
};

// Works out the job for one page on the document thread: its pixel size, its
// transform and its display list. Returns nullopt, having reported why, when
// the page cannot be rendered.
std::optional<Job> preparePage(fz_context* ctx, fz_document* doc, int number, PageSize exact,
                               Scope& scope, Shared& shared)
{
    const Options& options = *shared.options;
    Caught caught;
    scope.page = number;
    auto fail = [&](const std::string& reason) {
        shared.reporter->line(pagePrefix(options.input, number) + reason);
        shared.pageFailed = true;
        scope.settle(caught.text);
        return std::nullopt;
    };
    fz_rect bounds{};
    if (const auto it = shared.package->warnings().find(number);
        it != shared.package->warnings().end())
        for (const std::string& warning : it->second)
            shared.reporter->line(pagePrefix(options.input, number) + "warning: " + warning);
    fz_page* page = loadPage(ctx, doc, number - 1, &bounds, &caught);
    if (!page)
        return fail(std::string("cannot load the page: ") + caught.text);
    struct PageHolder {
        fz_context* ctx;
        fz_page* page;
        ~PageHolder() { fz_drop_page(ctx, page); }
    } holder{ctx, page};

    // The page's size in inches times the resolution, rounded: A4 at 300 dpi
    // is 2480 × 3508. MuPDF's bounds hold the size in whole XPS units; the
    // exact size is used when it is known and agrees with them.
    double units[2] = {(static_cast<double>(bounds.x1) - bounds.x0) * 96.0 / 72.0,
                       (static_cast<double>(bounds.y1) - bounds.y0) * 96.0 / 72.0};
    const double given[2] = {exact.width, exact.height};
    for (int axis = 0; axis < 2; ++axis)
        if (given[axis] > 0 && std::isfinite(given[axis]) &&
            std::trunc(given[axis]) == std::round(units[axis]))
            units[axis] = given[axis];
    const double pageWidth = units[0] * 72.0 / 96.0;
    const double pageHeight = units[1] * 72.0 / 96.0;
    const double width = std::round(units[0] / 96.0 * options.dpi);
    const double height = std::round(units[1] / 96.0 * options.dpi);
    if (!(width >= 1 && height >= 1))
        return fail("the page has no area");
    if (width > kMaxImageSide || height > kMaxImageSide) {
        char size[128];
        std::snprintf(size, sizeof size, "%.0f × %.0f", width, height);
        return fail(std::string("the page is too big: at ") + std::to_string(options.dpi) +
                    " dpi it would be " + size + " pixels, and an image can be at most " +
                    std::to_string(kMaxImageSide) + " pixels a side");
    }
    Job job;
    job.page = number;
    job.width = static_cast<int>(width);
    job.height = static_cast<int>(height);
    // Scaled to the rounded pixel size exactly, so no sliver is cut or left white.
    job.ctm = fz_concat(
        fz_translate(-bounds.x0, -bounds.y0),
        fz_scale(static_cast<float>(width / pageWidth), static_cast<float>(height / pageHeight)));
    job.list = recordPage(ctx, page, &caught);
    if (!job.list)
        return fail(std::string("cannot read the page: ") + caught.text);
    scope.settle(nullptr);
    return job;
}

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

bool isStopped(const Shared& shared)
{
    return shared.outputFailed;
}

void dropJob(fz_context* ctx, Job& job)
{
    fz_drop_display_list(ctx, job.list);
    job.list = nullptr;
}

} // namespace

int convert(const Options& options, Reporter& reporter)
{
    const std::string& file = options.input;
    Locks locks;
    ContextHolder main{fz_new_context(nullptr, locks.context(), FZ_STORE_DEFAULT)};
    if (!main.ctx) {
        reporter.line(pagePrefix(file, 0) + "cannot start MuPDF");
        return ExitCannotOpen;
    }
    fz_context* ctx = main.ctx;
    Scope scope;
    scope.reporter = &reporter;
    scope.file = file;
    listen(ctx, &scope);

    // The plain cases get plain words rather than a zip reader's complaint.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        reporter.line(pagePrefix(file, 0) + "cannot open the document: " + std::strerror(errno));
        return ExitCannotOpen;
    }
    if (S_ISDIR(info.st_mode)) {
        reporter.line(pagePrefix(file, 0) + "cannot open the document: it is a directory");
        return ExitCannotOpen;
    }
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        reporter.line(pagePrefix(file, 0) + "cannot open the document: the file is empty");
        return ExitCannotOpen;
    }
    const CorrectedPackage package(ctx, file.c_str());
    if (const auto it = package.warnings().find(0); it != package.warnings().end())
        for (const std::string& warning : it->second)
            reporter.line(pagePrefix(file, 0) + "warning: " + warning);
    Caught caught;
    DocumentHolder document{ctx, openXps(ctx, file.c_str(), package.bytes(), &caught)};
    if (!document.doc) {
        reporter.line(pagePrefix(file, 0) +
                      "cannot open the document as an XPS package: " + caught.text);
        scope.settle(caught.text);
        return ExitCannotOpen;
    }
    const int pageCount = countPages(ctx, document.doc, &caught);
    if (pageCount < 0) {
        reporter.line(pagePrefix(file, 0) + "cannot read the document's pages: " + caught.text);
        scope.settle(caught.text);
        return ExitCannotOpen;
    }
    scope.settle(nullptr);
    if (pageCount == 0) {
        reporter.line(pagePrefix(file, 0) +
                      "cannot open the document: it has no pages (no FixedDocumentSequence, or "
                      "one that lists no pages)");
        return ExitCannotOpen;
    }
    const std::vector<int> pages = selectPages(options.pages, pageCount); // may throw UsageError
    const std::vector<PageSize> exactSizes = readPageSizes(ctx, file.c_str(), pageCount);
    scope.errors.clear(); // that walk's own stumbles are not the document's
    auto exactSize = [&exactSizes](int number) {
        return exactSizes.empty() ? PageSize{} : exactSizes[static_cast<size_t>(number - 1)];
    };

    std::optional<OutputDir> dir;
    try {
        dir.emplace(options.outdir);
    } catch (const OutputError& error) {
        reporter.line(std::string("xps2img: ") + error.what());
        return ExitCannotWrite;
    }

    Shared shared;
    shared.options = &options;
    shared.dir = &*dir;
    shared.package = &package;
    shared.reporter = &reporter;

    size_t threads = options.threads > 0 ? static_cast<size_t>(options.threads)
                                         : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, pages.size());

    bool stoppedEarly = false;
    PixmapPool pool(ctx);
    if (threads <= 1) {
        // One thread does everything, in page order.
        Worker worker(ctx, shared, pool);
        for (int number : pages) {
            if (isStopped(shared)) {
                stoppedEarly = true;
                break;
            }
            std::optional<Job> job =
                preparePage(ctx, document.doc, number, exactSize(number), scope, shared);
            fz_flush_warnings(ctx);
            if (!job)
                continue;
            worker.run(*job);
            listen(ctx, &scope);
            dropJob(ctx, *job);
        }
    } else {
        std::vector<std::unique_ptr<WorkerLocks>> workerLocks; // outlive the clones
        std::vector<std::unique_ptr<Worker>> workers;
        for (size_t i = 0; i < threads; ++i) {
            try {
                workerLocks.push_back(std::make_unique<WorkerLocks>(locks));
            } catch (...) {
                break;
            }
            fz_context* clone = fz_clone_context(ctx);
            if (!clone)
                break;
            if (!workerLocks.back()->adopt(clone)) {
                fz_drop_context(clone);
                break;
            }
            try {
                workers.push_back(std::make_unique<Worker>(clone, shared, pool));
            } catch (...) {
                fz_drop_context(clone);
                break;
            }
        }
        const size_t count = std::max<size_t>(1, workers.size());
        Schedule schedule(count, inFlightLimit(count));
        std::vector<std::thread> running;
        for (auto& worker : workers) {
            Worker* self = worker.get();
            running.emplace_back([self, &schedule, &shared] {
                for (;;) {
                    Schedule::Task task = schedule.next();
                    if (task.kind == Schedule::Task::Done)
                        break;
                    if (task.kind == Schedule::Task::Render) {
                        std::unique_ptr<PageWork> page;
                        if (!isStopped(shared))
                            page = self->start(task.job);
                        dropJob(self->context(), task.job);
                        schedule.rendered(page.release()); // the bands own it now
                        continue;
                    }
                    self->encode(*task.page, task.band);
                    if (Worker::bandDone(*task.page)) {
                        self->finish(std::unique_ptr<PageWork>(task.page), schedule.rendersOver());
                        schedule.written();
                    }
                }
            });
        }
        // The display lists come from more than one thread, each interpreting
        // a document of its own (a document is never used by two threads),
        // taking the next page from a common counter: the first pages, where
        // the fonts are loaded, came out too slowly for many workers from one.
        std::atomic<size_t> nextPage{0};
        std::atomic<bool> stopped{false};
        auto produce = [&](fz_context* here, fz_document* doc, Scope& speaker) {
            for (;;) {
                if (isStopped(shared)) {
                    stopped = true;
                    break;
                }
                const size_t index = nextPage.fetch_add(1);
                if (index >= pages.size())
                    break;
                const int number = pages[index];
                std::optional<Job> job =
                    preparePage(here, doc, number, exactSize(number), speaker, shared);
                fz_flush_warnings(here);
                if (job)
                    schedule.push(*job);
            }
        };
        struct Reader {
            fz_context* ctx = nullptr;
            fz_document* doc = nullptr;
        };
        const size_t readerCount = std::min(readersFor(workers.size()), pages.size()) - 1;
        std::vector<Reader> readers(readerCount); // dropped once the workers are done
        std::vector<std::thread> reading;
        Reporter silent([](const std::string&) {});
        for (Reader& reader : readers) {
            reader.ctx = fz_clone_context(ctx);
            if (!reader.ctx)
                break;
            reading.emplace_back([&reader, &produce, &reporter, &silent, &file, &package] {
                Scope speaker;
                speaker.reporter = &silent; // the main thread told of the opening already
                speaker.file = file;
                listen(reader.ctx, &speaker);
                Caught ignored;
                reader.doc = openXps(reader.ctx, file.c_str(), package.bytes(), &ignored);
                fz_flush_warnings(reader.ctx);
                speaker.errors.clear();
                speaker.reporter = &reporter;
                if (reader.doc) // else the other readers take its pages
                    produce(reader.ctx, reader.doc, speaker);
                fz_flush_warnings(reader.ctx);
                fz_set_warning_callback(reader.ctx, nullptr, nullptr);
                fz_set_error_callback(reader.ctx, nullptr, nullptr);
            });
        }
        produce(ctx, document.doc, scope);
        for (std::thread& thread : reading)
            thread.join();
        stoppedEarly = stopped;
        schedule.close();
        for (std::thread& thread : running)
            thread.join();
        for (Reader& reader : readers) {
            fz_drop_document(reader.ctx, reader.doc);
            fz_drop_context(reader.ctx);
        }
        for (auto& worker : workers) {
            fz_context* clone = worker->context();
            worker.reset();
            fz_drop_context(clone);
        }
    }
    fz_flush_warnings(ctx);

    if (shared.outputFailed) {
        if (stoppedEarly)
            reporter.line(pagePrefix(file, 0) +
                          "stopped: the output cannot be written, so the remaining pages were not "
                          "rendered");
        return ExitCannotWrite;
    }
    return shared.pageFailed ? ExitPagesFailed : ExitOk;
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    auto usageError = [err](const std::string& reason) {
        std::fputs(usageText().c_str(), err);
        std::fprintf(err, "xps2img: %s\nTry 'xps2img --help' for more information.\n",
                     reason.c_str());
        return ExitUsage;
    };
    Options options;
    try {
        options = parseCommandLine(args);
    } catch (const UsageError& error) {
        return usageError(error.what());
    }
    if (options.help) {
        std::fputs(helpText().c_str(), out);
        return ExitOk;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), out);
        return ExitOk;
    }
    Reporter reporter([err](const std::string& line) {
        std::fputs((line + "\n").c_str(), err);
        std::fflush(err);
    });
    try {
        return convert(options, reporter);
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const std::exception& error) {
        reporter.line(pagePrefix(options.input, 0) + error.what());
        return ExitPagesFailed;
    }
}

} // namespace xps2img
