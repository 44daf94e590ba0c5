#pragma once

// One page's pixel size, transform and display list, as a worker gets it.

#include "base/MuPdf.h"
#include "package/PageSizes.h"
#include "render/RunState.h"

#include <chrono>
#include <optional>

namespace xps2img {

// One page as the document thread hands it to a worker: its display list, and
// the transform and pixel size it is rendered at.
struct PageJob {
    int page = 0;
    DisplayListPtr list;
    fz_matrix ctm = fz_identity;
    int width = 0;
    int height = 0;
    int dpi = 0; // the resolution it is drawn at, rounded: the images' density
    std::chrono::steady_clock::time_point started; // for the --json milliseconds
};

// Works out the job for one page on a document thread: its pixel size, its
// transform and its display list. Returns nullopt, having reported why, when
// the page cannot be rendered.
std::optional<PageJob> preparePage(fz_context* ctx, fz_document* doc, int number, PageSize exact,
                                   ContextMessages& messages, RunState& run);

} // namespace xps2img
