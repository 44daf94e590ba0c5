#include "package/ImageConversions.h"

#include "base/MuPdf.h"
#include "package/CmykJpeg.h"
#include "package/Package.h"
#include "package/ProfiledImage.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

namespace xps2img {

namespace {

using PartRead = std::function<std::string(const std::string& name)>;

// A CMYK JPEG as TurboJPEG decodes it (Adobe's inverted samples), any other
// image as MuPDF does.
void convert(fz_context* ctx, const PartRead& read, ImageConversion& conversion) noexcept
{
    try {
        const std::string bytes = read(conversion.name);
        conversion.cmyk = isCmykJpegWithProfile(bytes);
        std::string png;
        if (conversion.cmyk
                ? cmykJpegToPng(bytes, png, conversion.message)
                : imageThroughProfile(ctx, bytes, conversion.profile, png, conversion.message))
            conversion.png = std::move(png);
    } catch (const PackageError& error) {
        conversion.message = error.what();
    } catch (const std::exception&) { // memory, in the main
        conversion.message = "not enough memory to convert it";
    }
}

// One helper thread's MuPDF and reader of the zip.
struct Helper {
    ContextPtr ctx;
    std::unique_ptr<PartReader> reader;
    std::thread thread;
};

} // namespace

void convertImages(Package& package, std::vector<ImageConversion>& conversions, int threads)
{
    std::atomic<size_t> next{0};
    const auto work = [&conversions, &next](fz_context* ctx, const PartRead& read) {
        for (size_t i = next++; i < conversions.size(); i = next++)
            convert(ctx, read, conversions[i]);
    };
    std::vector<Helper> helpers;
    const size_t wanted = std::min(conversions.size(), static_cast<size_t>(std::max(threads, 1)));
    helpers.reserve(wanted); // no reallocation: a thread holds its helper
    const size_t most = package.limits().partBytes;
    for (size_t i = 1; i < wanted; ++i) {
        Helper helper;
        try {
            helper.ctx = ContextPtr(nullptr, fz_clone_context(package.context()));
            if (!helper.ctx)
                break; // a context without locks: the rest is done here
            helper.reader = std::make_unique<PartReader>(helper.ctx.get(), package);
        } catch (const std::exception&) { // no memory or reader for it: fewer threads
            break;
        }
        helpers.push_back(std::move(helper));
        const PartReader& reader = *helpers.back().reader;
        try {
            helpers.back().thread = std::thread(
                work, helpers.back().ctx.get(),
                [&reader, most](const std::string& name) { return reader.read(name, most); });
        } catch (const std::system_error&) {
            helpers.pop_back();
            break;
        }
    }
    work(package.context(), [&package](const std::string& name) { return package.read(name); });
    for (Helper& helper : helpers)
        helper.thread.join();
}

} // namespace xps2img
