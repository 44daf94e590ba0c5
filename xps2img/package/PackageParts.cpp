// Parts read through MuPDF's own archive, pieces joined (PackageParts.h).
#include "package/PackageParts.h"

#include "base/MuPdf.h"
#include "package/PartNames.h"
#include "package/ZipFrames.h"

namespace xps2img {

namespace {

// More pieces than any writer makes; a bound for a damaged package.
constexpr int kMaxPieces = 100000;

// Reading and parsing share one tryMuPdf frame, so an entry that cannot be read or markup that
// does not parse both come back as nullptr, the message dropped.
fz_xml* parseEntries(fz_context* ctx, fz_archive* archive, const std::vector<std::string>& entries)
{
    Caught ignored;
    fz_buffer* buffer = nullptr;
    fz_xml* xml = nullptr;
    tryMuPdf(ctx, &ignored, [&] {
        buffer = readEntries(ctx, archive, entries);
        xml = fz_parse_xml(ctx, buffer, 0);
    });
    // Reached on success and failure alike; when the read threw, buffer is still null, which
    // fz_drop_buffer accepts.
    fz_drop_buffer(ctx, buffer);
    return xml;
}

} // namespace

std::vector<std::string> partEntries(fz_context* ctx, fz_archive* archive, const std::string& name)
{
    // An entry under the part's own name wins: pieces are looked up only without one.
    if (hasEntry(ctx, archive, name.c_str()))
        return {name};
    std::vector<std::string> pieces;
    for (int index = 0; index < kMaxPieces; ++index) {
        std::string piece = pieceName(name, index, false);
        if (hasEntry(ctx, archive, piece.c_str())) {
            pieces.push_back(std::move(piece));
            continue;
        }
        // Only the last piece may end the list: [0].piece, [1].piece, [2].last.piece give three
        // entries, but without [1] the loop stops at index 1 and the answer is empty, not a
        // shortened part.
        piece = pieceName(name, index, true);
        if (!hasEntry(ctx, archive, piece.c_str()))
            break;
        pieces.push_back(std::move(piece));
        return pieces;
    }
    return {};
}

fz_buffer* readEntries(fz_context* ctx, fz_archive* archive,
                       const std::vector<std::string>& entries)
{
    if (entries.size() == 1)
        return fz_read_archive_entry(ctx, archive, entries[0].c_str());
    fz_buffer* whole = fz_new_buffer(ctx, 512);
    fz_buffer* piece = nullptr;
    // piece changes inside fz_try and is read in fz_catch; without fz_var its value could be stale
    // after a longjmp.
    fz_var(piece);
    fz_try(ctx)
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            piece = fz_read_archive_entry(ctx, archive, entries[i].c_str());
            fz_append_buffer(ctx, whole, piece);
            fz_drop_buffer(ctx, piece);
            // Cleared so that, if the next read throws, fz_catch does not drop this piece a second
            // time.
            piece = nullptr;
        }
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, piece);
        fz_drop_buffer(ctx, whole);
        fz_rethrow(ctx);
    }
    return whole;
}

fz_archive* openZip(fz_context* ctx, const char* path)
{
    Caught ignored;
    return openZipArchive(ctx, path, &ignored);
}

fz_xml* readPartXml(fz_context* ctx, fz_archive* archive, const std::string& name)
{
    const std::vector<std::string> entries = partEntries(ctx, archive, name);
    return entries.empty() ? nullptr : parseEntries(ctx, archive, entries);
}

} // namespace xps2img
