// xps2img's page-size reader on any file given to xps2img, run as the
// converter runs it: MuPDF opens the package and counts its pages, then
// readPageSizes walks the same file for the exact sizes. The input is the
// whole package file.
#include "MuPdf.h"
#include "PackageInput.h"
#include "PackageMutator.h"
#include "PageSizes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fz_context* ctx = lumenfold::fuzz::quietContext();
    const char* path = lumenfold::fuzz::packageFile(data, size);
    xps2img::Caught caught;
    const xps2img::DocumentPtr document(ctx, xps2img::openXps(ctx, path, &caught));
    if (!document)
        return 0;
    // The converter asks for the exact sizes only of a document with pages.
    const int pageCount = xps2img::countPages(ctx, document.get(), &caught);
    if (pageCount > 0)
        (void)xps2img::readPageSizes(ctx, path, pageCount);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(std::uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    return lumenfold::fuzz::mutatePackage(data, size, maxSize, seed);
}
