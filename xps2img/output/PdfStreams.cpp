// The PDF's unfiltered streams deflated on several threads before MuPDF's
// writer, which would deflate them one after the other, copies them out.
#include "output/PdfStreams.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

namespace xps2img {

namespace {

// One stream: its object number, its bytes as they are, and deflated;
// predicted when its bytes are written for a PNG predictor, which only
// FlateDecode reads: those are deflated whatever it saves.
struct Stream {
    int number = 0;
    BufferPtr raw;
    bool predicted = false;
    std::string deflated; // empty: left as it is
};

// The object numbers of the streams without a filter.
std::vector<int> plainStreams(fz_context* ctx, pdf_document* pdf, Caught* caught)
{
    const int count = pdf_xref_len(ctx, pdf);
    std::vector<int> numbers;
    numbers.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int number = 1; number < count; ++number) {
        bool plain = false;
        pdf_obj* reference = nullptr;
        const bool ok = tryMuPdf(ctx, caught, [&] {
            reference = pdf_new_indirect(ctx, pdf, number, 0);
            plain =
                pdf_is_stream(ctx, reference) && !pdf_dict_get(ctx, reference, PDF_NAME(Filter));
        });
        pdf_drop_obj(ctx, reference);
        if (!ok)
            return {};
        if (plain)
            numbers.push_back(number);
    }
    return numbers;
}

bool predicted(fz_context* ctx, pdf_document* pdf, int number)
{
    Caught ignored;
    bool found = false;
    pdf_obj* reference = nullptr;
    tryMuPdf(ctx, &ignored, [&] {
        reference = pdf_new_indirect(ctx, pdf, number, 0);
        found = pdf_dict_get(ctx, pdf_dict_get(ctx, reference, PDF_NAME(DecodeParms)),
                             PDF_NAME(Predictor)) != nullptr;
    });
    pdf_drop_obj(ctx, reference);
    return found;
}

fz_buffer* loadStream(fz_context* ctx, pdf_document* pdf, int number, Caught* caught)
{
    fz_buffer* data = nullptr;
    tryMuPdf(ctx, caught, [&] { data = pdf_load_raw_stream_number(ctx, pdf, number); });
    return data;
}

bool storeDeflated(fz_context* ctx, pdf_document* pdf, const Stream& stream, Caught* caught)
{
    fz_buffer* data = nullptr;
    pdf_obj* reference = nullptr;
    const bool ok = tryMuPdf(ctx, caught, [&] {
        data = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(stream.deflated.data()),
            stream.deflated.size());
        reference = pdf_new_indirect(ctx, pdf, stream.number, 0);
        pdf_update_stream(ctx, pdf, reference, data, 1);
        pdf_dict_put(ctx, reference, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    });
    pdf_drop_obj(ctx, reference);
    fz_drop_buffer(ctx, data);
    return ok;
}

// zlib's own format, as FlateDecode reads it; empty when it does not help
// or there is no memory for it.
std::string deflate(fz_context* ctx, fz_buffer* raw, bool predicted) noexcept
{
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, raw, &data);
    try {
        std::string out(compressBound(static_cast<uLong>(size)), '\0');
        uLongf length = static_cast<uLongf>(out.size());
        if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, data, static_cast<uLong>(size),
                      Z_DEFAULT_COMPRESSION) != Z_OK ||
            (length >= size && !predicted))
            return {};
        out.resize(length);
        return out;
    } catch (...) {
        return {};
    }
}

} // namespace

bool deflateStreams(fz_context* ctx, pdf_document* pdf, size_t threads, Caught* caught)
{
    std::vector<Stream> streams;
    for (const int number : plainStreams(ctx, pdf, caught)) {
        BufferPtr raw(ctx, loadStream(ctx, pdf, number, caught));
        if (!raw)
            return false;
        streams.push_back({number, std::move(raw), predicted(ctx, pdf, number), {}});
    }
    // Only zlib runs on the other threads: MuPDF's buffers are read, never changed.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < streams.size(); i = next++)
            streams[i].deflated = deflate(ctx, streams[i].raw.get(), streams[i].predicted);
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(threads, streams.size()); ++i) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break; // fewer threads: the rest is done here
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    for (const Stream& stream : streams)
        if (!stream.deflated.empty() && !storeDeflated(ctx, pdf, stream, caught))
            return false;
    return true;
}

} // namespace xps2img
