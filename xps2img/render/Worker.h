#pragma once

#include "base/Locks.h"
#include "base/MuPdf.h"
#include "output/Encoders.h"
#include "output/PageFile.h"
#include "output/PngWriter.h"
#include "render/PageWork.h"
#include "render/RunState.h"
#include "render/Schedule.h"

#include <memory>
#include <string>

namespace xps2img {

// One renderer: its own context (a clone of the main one, with a glyph cache
// it shares with a few other workers), its pixmap for slices and strips (kept from page to page
// while the size stays the same) and its encoders. It lives for the whole run, from document to
// document, so its glyph cache is filled once.
class Worker {
public:
    // Throws when the context cannot be made. Without a mate, the worker
    // starts a glyph cache of its own; with one, it shares the mate's.
    Worker(Locks& locks, fz_context* main, const Worker* mate);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Does one slice of the schedule; the worker that does a page's last
    // slice writes the page, deletes it and tells the schedule.
    void serve(Schedule& schedule, const Schedule::Task& task) noexcept;

    // The document whose pages come next.
    void attach(RunState& run) noexcept;

private:
    // Draws and encodes one slice; a failure is kept for the page's end.
    void drawSlice(PageWork& work, int slice) noexcept;
    void encodeSlice(PageWork& work, int slice, const fz_pixmap* pix);
    // Joins the encoded slices and writes the file.
    void finish(PageWork& work) noexcept;
    // Draws and writes a page of one slice in strips.
    void drawInStrips(const PageWork& work);

    // Runs one step of a page, hands its failure to failed (its text, and
    // whether the output could not be written), and tells the MuPDF errors
    // it recovered from as warnings.
    template <class Step, class Failed>
    void guarded(const PageJob& job, Step&& step, Failed&& failed) noexcept;
    // Reports the page as failed.
    void failed(const PageJob& job, const char* text, bool output) noexcept;
    void written(const PageJob& job, const std::string& name) noexcept;
    [[noreturn]] void raise(const char* what) const;
    fz_pixmap* pixmap(int width, int rows, int dpi);
    // Draws the page into pix; throws PageError when it fails, ran out of
    // time or left part of the page undrawn. Slices of one page drawn at the
    // same time share its decodes.
    void draw(const PageJob& job, fz_pixmap* pix, DecodeOnce* decodes = nullptr);

    RunState* m_run = nullptr;
    std::shared_ptr<WorkerLocks> m_locks; // outlives the context
    ContextPtr m_ctx;
    PixmapPtr m_pixmap;
    int m_rows = 0;
    JpegBandEncoder m_jpeg;
    PngSliceEncoder m_png;
    ContextMessages m_messages;
    Caught m_caught;
    fz_cookie m_cookie{}; // of the slice being drawn: its errors
};

} // namespace xps2img
