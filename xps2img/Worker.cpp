/*
 * Turns prepared pages into image files, one task of the schedule at a time. A Render task either
 * writes the page on the spot or leaves its pixels in the PageWork, whose bands then come back as
 * Encode tasks, possibly to other workers; the one that takes the remaining count to zero joins
 * the bands, writes the file and deletes the page. attach() must come before serve(), because
 * m_run is null until then. serve() is noexcept, so failures are caught in guarded() and encode()
 * and end up as reports.
 */
#include "Worker.h"

#include "MemoryBudget.h"
#include "PixmapPool.h"
#include "PngWriter.h"
#include "Watchdog.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace xps2img {

namespace {

// A whole page is rendered into one pixmap up to this size; a bigger page is
// rendered in strips of at most kStripBytes, so one huge page cannot exhaust
// memory however many workers run.
constexpr size_t kWholePageBytes = size_t{256} << 20;
constexpr size_t kStripBytes = size_t{32} << 20;

constexpr const char* kNoMemory = "not enough memory to render the page";

} // namespace

PageWork::PageWork(PageJob prepared, PixmapPool& pixmaps)
    : job(std::move(prepared))
    , pool(pixmaps)
{
}

PageWork::~PageWork()
{
    pool.give(pixmap);
}

Worker::Worker(Locks& locks, fz_context* main, PixmapPool& pool)
    : m_pool(pool)
    , m_locks(locks)
    , m_ctx(nullptr, fz_clone_context(main))
{
    // adopt() gives the clone a glyph cache and a glyph lock of its own in place of the shared
    // ones, so it has to run before the context draws anything.
    if (!m_ctx || !m_locks.adopt(m_ctx.get()))
        throw std::runtime_error("cannot start a MuPDF context");
    listen(m_ctx.get(), &m_messages);
}

void Worker::attach(RunState& run) noexcept
{
    m_run = &run;
    m_messages.reporter = &run.reporter;
    m_messages.file = run.options.input;
}

Worker::~Worker()
{
    m_pixmap.reset();
    stopListening(m_ctx.get());
}

void Worker::serve(Schedule& schedule, const Schedule::Task& task) noexcept
{
    PageWork* work = task.page;
    if (task.kind == Schedule::Task::Render) {
        // Moved even when the page is skipped, since deleting work below destroys the list on this
        // thread.
        work->job.list.moveTo(m_ctx.get());
        int bands = 0;
        if (m_run->stopped())
            m_run->pagesSkipped = true;
        else
            bands = start(*work);
        if (bands == 0) {
            delete work;
            work = nullptr;
        }
        // From here on another worker may finish the page and delete it, so work is not touched
        // again. Null means that no band is left to encode.
        schedule.rendered(work); // the bands own it now
    } else if (task.kind == Schedule::Task::Encode) {
        encode(*work, task.band);
        // fetch_sub returns the count before the subtraction: with three bands the workers see 3,
        // 2 and 1, and the one that sees 1 finishes the page. acq_rel makes the segments and any
        // failure the others wrote visible to it. encode() returns normally after a failure too,
        // so the count still reaches zero.
        if (work->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            finish(*work, schedule.rendersOver());
            delete work;
            schedule.written();
        }
    }
}

template <class Step> void Worker::guarded(const PageJob& job, Step&& step) noexcept
{
    const int page = job.page;
    m_messages.page = page;
    const char* failure = nullptr;
    auto report = [&](const char* text) {
        failure = m_caught.text;
        m_run->reporter.about(m_run->options.input, page, {text});
        if (m_run->log)
            m_run->log->pageFailed(page, text, job.width, job.height, job.started);
    };
    // bad_alloc is a std::exception as well, so its handler must stand before the general one to
    // give the clearer text.
    try {
        step();
    } catch (const OutputError& error) {
        m_run->outputFailed = true;
        report(error.what());
    } catch (const std::bad_alloc&) {
        m_run->pageFailed = true;
        report(kNoMemory);
    } catch (const std::exception& error) {
        m_run->pageFailed = true;
        report(error.what());
    }
    // failure points into m_caught.text, so the text may be cleared only after this call.
    m_messages.settle(failure);
    fz_flush_warnings(m_ctx.get());
    m_caught.text[0] = '\0';
    m_messages.page = 0;
}

int Worker::start(PageWork& work) noexcept
{
    int bands = 0;
    guarded(work.job, [&] {
        // Cleared before the watchdog gets its address: an abort flag left from the last page
        // would stop this one. The single Step spans all strips of the page, so they share one
        // budget. If render() throws, bands stays 0 and serve() deletes the page.
        m_cookie = fz_cookie{};
        const Watchdog::Step watched(m_run->watchdog, work.job.page, &m_cookie);
        bands = render(work);
    });
    // The bands are encoded from the pixmap alone, so the list need not take up memory until they
    // are done.
    work.job.list.reset();
    return bands;
}

void Worker::encode(PageWork& work, int band) noexcept
{
    const char* failure = nullptr;
    try {
        const JpegSettings settings = jpegSettings(work.job);
        const int perBand = JpegBands::rowsPerBand(work.job.width, settings);
        const auto stride = static_cast<size_t>(work.pixmap->stride);
        // With 64 rows to a band, band 2 would start at row 128. Each band fills its own element
        // of segments, so this needs no lock; the header comes from band 0 only.
        m_jpeg.encode(work.pixmap->samples + static_cast<size_t>(band) * perBand * stride, stride,
                      work.job.width, work.job.height, band, settings,
                      work.segments[static_cast<size_t>(band)], band == 0 ? &work.header : nullptr);
        return;
    } catch (const std::bad_alloc&) {
        // A constant text copied into a fixed buffer: building a message could run out of memory
        // again.
        failure = kNoMemory;
    } catch (const std::exception& error) {
        std::lock_guard guard(work.lock);
        if (!work.failure[0])
            std::snprintf(work.failure, sizeof work.failure, "%s", error.what());
        return;
    }
    std::lock_guard guard(work.lock);
    if (!work.failure[0])
        std::snprintf(work.failure, sizeof work.failure, "%s", failure);
}

void Worker::finish(PageWork& work, bool last) noexcept
{
    guarded(work.job, [&] {
        // Read without the lock, as the last band has been counted down and no other worker writes
        // here any more.
        if (work.failure[0])
            throw PageError(work.failure);
        const std::vector<unsigned char> jpeg = joinJpegBands(
            work.header, work.job.width, work.job.height, work.segments, jpegSettings(work.job));
        work.file->write(jpeg.data(), jpeg.size());
        work.file->commit();
        written(work.job, m_run->outputName(work.job.page));
    });
    if (last && !m_run->moreDocuments)
        m_pool.release(m_ctx.get(), work.pixmap);
    else
        m_pool.give(work.pixmap);
    // Keeps ~PageWork from giving the same pixmap back a second time.
    work.pixmap = nullptr;
}

void Worker::raise(const char* what) const
{
    throw PageError(std::string(what) + ": " + m_caught.text);
}

void Worker::draw(const PageJob& job, fz_pixmap* pix)
{
    // Both counts run on from strip to strip, so only their change during this draw matters.
    // Drawing errors alone do not fail the page; they do when memory was refused on this thread in
    // the same draw.
    const size_t refused = MemoryBudget::refusedOnThisThread();
    const int errors = m_cookie.errors;
    if (!drawBand(m_ctx.get(), job.list.get(), job.ctm, pix, &m_cookie, &m_caught)) {
        if (m_cookie.abort)
            throw PageError(m_run->watchdog ? m_run->watchdog->stoppedText() : "stopped");
        raise("cannot render the page");
    }
    // A page is written only when all of it was drawn.
    if (m_cookie.errors != errors && MemoryBudget::refusedOnThisThread() != refused)
        throw PageError("not enough memory to draw all of the page");
}

JpegSettings Worker::jpegSettings(const PageJob& job) const
{
    const Options& options = m_run->options;
    JpegSettings settings;
    settings.quality = options.quality;
    settings.dpi = job.dpi;
    settings.gray = options.gray;
    settings.progressive = options.progressive;
    settings.optimize = options.optimize;
    settings.subsampling = options.subsampling;
    return settings;
}

void Worker::written(const PageJob& job, const std::string& name) noexcept
{
    if (m_run->log)
        m_run->log->pageWritten(job.page, m_run->dir.path() + "/" + name, job.width, job.height,
                                job.started);
}

// A pixmap of width × rows at the origin; reused when the size is the same.
fz_pixmap* Worker::pixmap(int width, int rows, int dpi)
{
    const int components = m_run->options.gray ? 1 : 3;
    // Compares m_rows and not the pixmap's h, which the last strip of a page may have made
    // smaller. The old pixmap goes before the new one is made, so that both are not held at once.
    if (m_pixmap && (m_pixmap->w != width || m_rows != rows || m_pixmap->n != components))
        m_pixmap.reset();
    if (!m_pixmap) {
        m_pixmap =
            PixmapPtr(m_ctx.get(), newPixmap(m_ctx.get(), width, rows, dpi, components, &m_caught));
        if (!m_pixmap)
            throw PageError("not enough memory for a " + std::to_string(width) + " × " +
                            std::to_string(rows) + " pixmap: " + m_caught.text);
        m_rows = rows;
    }
    // Undoes the position and height that the last strip left behind.
    m_pixmap->y = 0;
    m_pixmap->h = m_rows;
    return m_pixmap.get();
}

int Worker::render(PageWork& work)
{
    const Options& options = m_run->options;
    const PageJob& job = work.job;
    const JpegSettings settings = jpegSettings(job);
    const size_t stride = static_cast<size_t>(job.width) * settings.components();
    const bool whole = stride * static_cast<size_t>(job.height) <= kWholePageBytes;
    const std::string name = m_run->outputName(job.page);
    if (options.format == Format::Jpeg && whole && settings.bandable()) {
        work.pixmap =
            m_pool.take(m_ctx.get(), job.width, job.height, job.dpi, settings.components());
        work.file.emplace(m_run->dir, name);
        draw(job, work.pixmap);
        const int bands = JpegBands::count(job.width, job.height, settings);
        work.segments.resize(static_cast<size_t>(bands));
        // Set, like the size of segments, before serve() passes the page to the schedule, because
        // encoding may begin at once.
        work.remaining = bands;
        return bands;
    }
    // A colour page of 20000 × 20000 pixels has a stride of 60000 bytes and needs 1.2 GB, so it is
    // drawn in strips of 33554432 / 60000 = 559 rows. A row longer than kStripBytes still gets a
    // strip of one row.
    const int rows = whole ? job.height
                           : static_cast<int>(std::clamp<size_t>(kStripBytes / stride, 1,
                                                                 static_cast<size_t>(job.height)));
    fz_pixmap* pix = pixmap(job.width, rows, job.dpi);
    PageFile file(m_run->dir, name);
    if (options.format == Format::Png)
        renderPng(job, pix, rows, file);
    else
        renderStrips(job, pix, rows, file);
    // A throw while drawing or encoding skips this, so a partly drawn page is not committed.
    file.commit();
    written(job, name);
    return 0;
}

void Worker::renderPng(const PageJob& job, fz_pixmap* pix, int rows, PageFile& file)
{
    PngWriter png(m_ctx.get(), file, job.width, job.height, job.dpi, pix->n, m_caught);
    for (int y = 0; y < job.height; y += rows) {
        // y and h choose the part of the page that is drawn: 1000 rows in strips of 400 start at
        // 0, 400 and 800, the last one 200 high. A page that fits whole takes one turn.
        pix->y = y;
        pix->h = std::min(rows, job.height - y);
        draw(job, pix);
        png.write(pix);
    }
    png.finish();
}

void Worker::renderStrips(const PageJob& job, fz_pixmap* pix, int rows, PageFile& file)
{
    JpegStripWriter strips(file, job.width, job.height, jpegSettings(job));
    for (int y = 0; y < job.height; y += rows) {
        pix->y = y;
        pix->h = std::min(rows, job.height - y);
        draw(job, pix);
        // Passes pix->h and not rows, as the last strip may be shorter and the rows below it still
        // hold the strip before.
        strips.write(pix->samples, static_cast<size_t>(pix->stride), pix->h);
    }
    strips.finish();
}

} // namespace xps2img
