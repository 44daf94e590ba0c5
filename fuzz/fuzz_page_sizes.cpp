// xps2img's page-size reader on any file given to xps2img, run as xps2img runs
// it: MuPDF opens the package and counts its pages, then readPageSizes walks
// the same file for the exact sizes. The input is the whole package file.
#include "PackageInput.h"
#include "PackageMutator.h"
#include "PageSizes.h"

#include <cstddef>
#include <cstdint>

// MuPDF's XPS handler, opened whatever the file is called, as xps2img does.
extern "C" fz_document* xps_open_document_with_stream(fz_context* ctx, fz_stream* file);

namespace {

int mupdfPageCount(fz_context* ctx, const char* path)
{
    fz_stream* stream = nullptr;
    fz_document* doc = nullptr;
    int count = -1;
    fz_var(stream);
    fz_var(doc);
    fz_var(count);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        doc = xps_open_document_with_stream(ctx, stream);
        count = fz_count_pages(ctx, doc);
    }
    fz_always(ctx)
    {
        fz_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        count = -1;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fz_context* ctx = lumenfold::fuzz::quietContext();
    const char* path = lumenfold::fuzz::packageFile(data, size);
    const int pageCount = mupdfPageCount(ctx, path);
    // xps2img asks for the exact sizes only of a document MuPDF could open.
    if (pageCount > 0)
        (void)xps2img::readPageSizes(ctx, path, pageCount);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(std::uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    return lumenfold::fuzz::mutatePackage(data, size, maxSize, seed);
}
