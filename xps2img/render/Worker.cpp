#include "render/Worker.h"

#include "base/MemoryBudget.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace xps2img {

namespace {

} // namespace

// Only a worker without a mate has its context adopt the locks; a mate's are shared through the
// pointer, so they last as long as any worker that uses them.
Worker::Worker(Locks& locks, fz_context* main, const Worker* mate)
    : m_locks(mate ? mate->m_locks : std::make_shared<WorkerLocks>(locks))
    , m_ctx(nullptr, fz_clone_context(mate ? mate->m_ctx.get() : main))
{
    // A clone of the mate's context shares its glyph cache and its locks.
    if (!m_ctx || (!mate && !m_locks->adopt(m_ctx.get())))
        throw std::runtime_error("cannot start a MuPDF context");
    listen(m_ctx.get(), &m_messages);
}

void Worker::attach(RunState& run) noexcept
{
    // Kept as a pointer: the run must outlive every task served for it.
    m_run = &run;
    m_messages.reporter = &run.reporter;
    m_messages.file = run.options.input;
}

Worker::~Worker()
{
    // The pixmap was made with this context, so it goes while the context still exists.
    m_pixmap.reset();
    stopListening(m_ctx.get());
}

void Worker::serve(Schedule& schedule, const Schedule::Task& task) noexcept
{
    PageWork& work = *task.page;
    if (m_run->stopped())
        work.skipped = true;
    else if (work.inStrips)
        guarded(
            work.job, [&] { drawInStrips(work); },
            [&](const char* text, bool output) { failed(work.job, text, output); });
    else
        drawSlice(work, task.slice);
    // fetch_sub returns the count before it: at 3 slices left, the workers get 3, 2 and 1, and the
    // one that gets 1 ends the page. The acquire-release order lets it see what the others stored
    // there.
    if (work.remaining.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (work.skipped)
        m_run->pagesSkipped = true;
    else if (!work.inStrips)
        finish(work);
    // A MuPDF context serves one thread at a time, so the list passes to this worker's before the
    // page is deleted here.
    work.job.list.moveTo(m_ctx.get());
    // The page is freed before written() lets another start, so the limit on pages in flight
    // bounds their memory too.
    delete &work;
    schedule.written();
}

template <class Step, class Failed>
void Worker::guarded(const PageJob& job, Step&& step, Failed&& failed) noexcept
{
    m_messages.page = job.page;
    const char* failure = nullptr;
    auto fail = [&](const char* text, bool output) {
        failure = m_caught.text;
        failed(text, output);
    };
    try {
        step();
    } catch (const OutputError& error) {
        fail(error.what(), true);
    } catch (const std::bad_alloc&) {
        fail(kNoMemoryForPage, false);
    } catch (const std::exception& error) {
        fail(error.what(), false);
    }
    m_messages.settle(failure);
    fz_flush_warnings(m_ctx.get());
    m_caught.text[0] = '\0';
    m_messages.page = 0;
}

void Worker::failed(const PageJob& job, const char* text, bool output) noexcept
{
    m_run->failPage(job.page, text, job.width, job.height, job.started, output);
}

void Worker::drawSlice(PageWork& work, int slice) noexcept
{
    const PageJob& job = work.job;
    // A failed slice only leaves its text in the page; finish() tells it once, however many slices
    // failed.
    guarded(
        job,
        [&] {
            m_cookie = fz_cookie{};
            fz_pixmap* pix = pixmap(job.width, work.sliceRows, job.dpi);
            // At 256 rows a slice and a height of 1000, slice 3 starts at row 768 and has 232
            // rows.
            pix->y = slice * work.sliceRows;
            pix->h = std::min(work.sliceRows, job.height - pix->y);
            draw(job, pix, &work.decodes);
            encodeSlice(work, slice, pix);
        },
        [&](const char* text, bool) { work.fail(text); });
}

void Worker::encodeSlice(PageWork& work, int slice, const fz_pixmap* pix)
{
    const PageJob& job = work.job;
    const auto stride = static_cast<size_t>(pix->stride);
    if (m_run->options.format == Format::Png) {
        m_png.encode(pix->samples, stride, job.width, pix->h, pix->n, m_run->options.pngLevel,
                     slice + 1 == work.slices, work.png[static_cast<size_t>(slice)]);
        return;
    }
    const JpegSettings settings = jpegSettings(m_run->options, job.dpi);
    const int perBand = JpegBands::rowsPerBand(job.width, settings);
    // Bands are numbered over the whole page, the pixmap's rows from the slice's top. If a slice
    // held 4 bands of 16 rows, slice 2 would start at row 128 with band 8, and band 9 would be
    // read from pixmap row 16. Only band 0 fills the header, so one worker alone writes it.
    const int first = slice * kBandsPerSlice;
    const int end = std::min(first + kBandsPerSlice, static_cast<int>(work.segments.size()));
    for (int band = first; band < end; ++band)
        m_jpeg.encode(pix->samples + static_cast<size_t>(band * perBand - pix->y) * stride, stride,
                      job.width, job.height, band, settings,
                      work.segments[static_cast<size_t>(band)], band == 0 ? &work.header : nullptr);
}

void Worker::finish(PageWork& work) noexcept
{
    const PageJob& job = work.job;
    guarded(
        job,
        [&] {
            if (work.failure[0])
                throw PageError(work.failure);
            const std::string name = m_run->outputName(job.page);
            PageFile file = m_run->outputFile(job.page, name);
            if (m_run->options.format == Format::Png) {
                const std::vector<unsigned char> head =
                    pngHead(job.width, job.height, m_run->options.gray ? 1 : 3, job.dpi,
                            m_run->options.pngLevel);
                file.write(head.data(), head.size());
                uint32_t adler = 1;
                for (const PngSlice& slice : work.png) {
                    file.write(slice.chunk.data(), slice.chunk.size());
                    adler = pngAdlerJoin(adler, slice);
                }
                const std::vector<unsigned char> tail = pngTail(adler);
                file.write(tail.data(), tail.size());
            } else {
                const JoinedJpeg jpeg(work.header, job.width, job.height, work.segments,
                                      jpegSettings(m_run->options, job.dpi));
                file.write(jpeg.pieces());
            }
            file.commit();
            written(job, name);
        },
        [&](const char* text, bool output) { failed(job, text, output); });
}

void Worker::raise(const char* what) const
{
    throw PageError(std::string(what) + ": " + m_caught.text);
}

void Worker::draw(const PageJob& job, fz_pixmap* pix, DecodeOnce* decodes)
{
    // Both counts are compared with their values before the call, as the cookie carries its errors
    // from strip to strip. Errors alone do not fail the page, nor does a refused allocation alone,
    // which MuPDF may overcome by emptying its store and trying again; the two together do.
    const size_t refused = MemoryBudget::refusedOnThisThread();
    const int errors = m_cookie.errors;
    if (!drawBand(m_ctx.get(), job.list.get(), job.ctm, pix, &m_cookie, &m_caught, decodes)) {
        raise("cannot render the page");
    }
    // A page is written only when all of it was drawn.
    if (m_cookie.errors != errors && MemoryBudget::refusedOnThisThread() != refused)
        throw PageError("not enough memory to draw all of the page");
}

void Worker::written(const PageJob& job, const std::string& name) noexcept
{
    if (m_run->log)
        m_run->log->pageWritten(job.page, m_run->outputPath(name), job.width, job.height,
                                job.started);
}

// A pixmap of width × rows at the origin; reused when the size is the same.
fz_pixmap* Worker::pixmap(int width, int rows, int dpi)
{
    const int components = m_run->options.gray ? 1 : 3;
    // Compared with m_rows and not with h, which callers cut for a short last slice; h and y are
    // put back below. An unfit pixmap is freed before the new one is made, so the two never take
    // memory together.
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
    m_pixmap->y = 0;
    m_pixmap->h = m_rows;
    return m_pixmap.get();
}

void Worker::drawInStrips(const PageWork& work)
{
    const PageJob& job = work.job;
    m_cookie = fz_cookie{};
    const Options& options = m_run->options;
    const int components = options.gray ? 1 : 3;
    const int rows = std::min(work.sliceRows, job.height);
    fz_pixmap* pix = pixmap(job.width, rows, job.dpi);
    const std::string name = m_run->outputName(job.page);
    PageFile file = m_run->outputFile(job.page, name);
    std::optional<PngStripWriter> png;
    std::optional<JpegStripWriter> jpeg;
    if (options.format == Format::Png)
        png.emplace(file, job.width, job.height, components, job.dpi, options.pngLevel);
    else
        jpeg.emplace(file, job.width, job.height, jpegSettings(options, job.dpi));
    for (int y = 0; y < job.height; y += rows) {
        pix->y = y;
        pix->h = std::min(rows, job.height - y);
        draw(job, pix);
        if (png)
            png->write(pix->samples, static_cast<size_t>(pix->stride), pix->h);
        else
            jpeg->write(pix->samples, static_cast<size_t>(pix->stride), pix->h);
    }
    if (png)
        png->finish();
    else
        jpeg->finish();
    file.commit();
    written(job, name);
}

} // namespace xps2img
