// xps2img's reading of a package, on any file given to xps2img, run as the
// converter runs it: the package reader reads the zip, joins pieced parts,
// finds the pages as MuPDF does, refuses the recursion MuPDF would overflow
// its stack on and mends the markup MuPDF would loop on, with each page's
// verdict and size; MuPDF opens the mended copy (or the file) and counts its
// pages. The input is the whole package file.
#include "PackageInput.h"
#include "PackageMutator.h"
#include "base/MuPdf.h"
#include "package/DocumentSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fz_context* ctx = lumenfold::fuzz::quietContext();
    const char* path = lumenfold::fuzz::packageFile(data, size);
    std::optional<xps2img::DocumentSource> source;
    try {
        source.emplace(ctx, path);
    } catch (const xps2img::PackageError&) {
        return 0; // refused, as the converter refuses it
    }
    xps2img::Caught caught;
    const xps2img::DocumentPtr document(ctx,
                                        xps2img::openXps(ctx, path, &caught, source->mended()));
    if (!document)
        return 0;
    // The converter asks for the exact sizes only of a document with pages.
    const int pageCount = xps2img::countPages(ctx, document.get(), &caught);
    if (pageCount > 0)
        (void)source->pageSizes(pageCount);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(std::uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed)
{
    return lumenfold::fuzz::mutatePackage(data, size, maxSize, seed);
}
