// Our own reading of an XPS package, for fidelity: the zip read once (pieces
// joined, content types, bounded inflation), the check that finds the pages
// as MuPDF does, bounds its recursion and mends the markup it would loop on,
// and the corrected copy MuPDF gets from memory when a pass changed something
// (untouched entries copied as stored). Long because these three share the
// package's parts and its MuPDF frames; apart, each would have to hand the
// others its archive and its entries.
#include "package/Package.h"

#include "package/DrawPasses.h"

#include "base/MuPdf.h"
#include "package/Markup.h"
#include "package/Mend.h"
#include "package/PackageParts.h"
#include "package/ZipIndex.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <zlib.h>

namespace xps2img {

namespace {

using StreamPtr = FzPtr<fz_stream, fz_drop_stream>;
using BufferPtr = FzPtr<fz_buffer, fz_drop_buffer>;

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp); the
// message comes back in a Caught (MuPdf.h).

// Through fz_open_zip_archive_with_stream, so that the archive gets our index
// of its directory (ZipIndex.h): each part is looked up by name.
fz_archive* openZip(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_archive* archive = nullptr;
    fz_var(stream);
    fz_var(archive);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
        archive = fz_open_zip_archive_with_stream(ctx, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        archive = nullptr;
    }
    return archive;
}

int countEntries(fz_context* ctx, fz_archive* archive)
{
    int count = 0;
    fz_var(count);
    fz_try(ctx)
    {
        count = fz_count_archive_entries(ctx, archive);
    }
    fz_catch(ctx)
    {
        count = 0;
    }
    return count;
}

const char* entryName(fz_context* ctx, fz_archive* archive, int index)
{
    const char* name = nullptr;
    fz_var(name);
    fz_try(ctx)
    {
        name = fz_list_archive_entry(ctx, archive, index);
    }
    fz_catch(ctx)
    {
        name = nullptr;
    }
    return name;
}

fz_stream* openEntry(fz_context* ctx, fz_archive* archive, const char* name, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
    {
        stream = fz_open_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        stream = nullptr;
    }
    return stream;
}

// Returns the bytes read, 0 at the end, or -1 on an error.
long readSome(fz_context* ctx, fz_stream* stream, unsigned char* out, size_t capacity,
              Caught* failure)
{
    long got = -1;
    fz_var(got);
    fz_try(ctx)
    {
        got = static_cast<long>(fz_read(ctx, stream, out, capacity));
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        got = -1;
    }
    return got;
}

fz_buffer* newBuffer(fz_context* ctx, size_t capacity, Caught* failure)
{
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = fz_new_buffer(ctx, capacity);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        buffer = nullptr;
    }
    return buffer;
}

// Appends to a buffer as the mended zip grows.
bool appendData(fz_context* ctx, fz_buffer* buffer, const void* data, size_t size, Caught* failure)
{
    bool ok = true;
    fz_try(ctx)
    {
        fz_append_data(ctx, buffer, data, size);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        ok = false;
    }
    return ok;
}

fz_stream* openFile(fz_context* ctx, const char* path, Caught* failure)
{
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx)
    {
        stream = fz_open_file(ctx, path);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        stream = nullptr;
    }
    return stream;
}

// size bytes at offset at of the file, all of them or false.
bool readExactly(fz_context* ctx, fz_stream* file, uint64_t at, unsigned char* out, size_t size,
                 Caught* failure)
{
    size_t got = 0;
    fz_var(got);
    fz_try(ctx)
    {
        fz_seek(ctx, file, static_cast<int64_t>(at), SEEK_SET);
        got = fz_read(ctx, file, out, size);
    }
    fz_catch(ctx)
    {
        keepMessage(ctx, failure);
        got = 0;
    }
    return got == size;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string extensionOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return lower(name.substr(dot + 1));
}

// "a/b.fpage/[3].piece" → {"a/b.fpage", 3, false}; "[7].last.piece" → last.
struct Piece {
    std::string part;
    long index = -1;
    bool last = false;
};

bool parsePiece(const std::string& entry, Piece& piece)
{
    const size_t slash = entry.find_last_of('/');
    const std::string leaf = lower(slash == std::string::npos ? entry : entry.substr(slash + 1));
    if (leaf.size() < 9 || leaf[0] != '[')
        return false;
    const size_t close = leaf.find(']');
    if (close == std::string::npos || close == 1)
        return false;
    const std::string digits = leaf.substr(1, close - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
        return false;
    const std::string rest = leaf.substr(close + 1);
    if (rest != ".piece" && rest != ".last.piece")
        return false;
    piece.part = slash == std::string::npos ? std::string() : entry.substr(0, slash);
    piece.index = std::stol(digits);
    piece.last = rest == ".last.piece";
    return !piece.part.empty();
}

} // namespace

std::string partKey(const std::string& name)
{
    return lower(!name.empty() && name[0] == '/' ? name.substr(1) : name);
}

Package::Package(fz_context* ctx, const std::string& path, PackageLimits limits)
    : m_ctx(ctx)
    , m_limits(limits)
    , m_path(path)
{
    Caught failure;
    m_archive = openZip(ctx, path.c_str(), &failure);
    if (!m_archive)
        throw PackageError(std::string("cannot open the document as an XPS package: ") +
                           failure.text);
    // Pieces are gathered under their part's name, in the order of their numbers.
    std::map<std::string, std::vector<std::pair<long, std::string>>> pieces;
    std::map<std::string, std::string> pieceNames;
    const int count = countEntries(ctx, m_archive);
    for (int i = 0; i < count; ++i) {
        const char* raw = entryName(ctx, m_archive, i);
        // An entry without a name is no part: no part name can reach it.
        if (!raw || !*raw)
            continue;
        const std::string entry = raw;
        Piece piece;
        if (parsePiece(entry, piece)) {
            const std::string key = lower(piece.part);
            if (!pieces.count(key)) {
                pieceNames[key] = piece.part;
                if (!m_entries.count(key))
                    m_names.push_back(piece.part);
            }
            pieces[key].emplace_back(piece.index, entry);
            continue;
        }
        const std::string key = lower(entry);
        if (m_entries.count(key) || pieces.count(key))
            continue; // MuPDF finds the first of two names that differ in case only
        m_entries[key].pieces.push_back(entry);
        m_names.push_back(entry);
    }
    for (auto& [key, list] : pieces) {
        if (m_entries.count(key))
            continue; // a whole part of that name wins over pieces, as in MuPDF
        std::sort(list.begin(), list.end());
        Entry& entry = m_entries[key];
        for (const auto& item : list)
            entry.pieces.push_back(item.second);
    }

    readContentTypes();
}

// [Content_Types].xml, read only as far as the content types go: MuPDF never
// reads it, so one that is huge or damaged leaves them to the extensions.
void Package::readContentTypes()
{
    static constexpr size_t kContentTypesBytes = size_t{64} << 20;
    if (!has("[Content_Types].xml"))
        return;
    std::string types;
    try {
        const size_t limit = std::min(m_limits.partBytes, kContentTypesBytes);
        for (const std::string& piece : m_entries[partKey("[Content_Types].xml")].pieces)
            types += readEntry(piece, limit - types.size(), true);
    } catch (const PackageError&) {
        return;
    }
    Markup xml;
    if (!xml.parse(m_ctx, types))
        return;
    for (int node = xml.node(xml.root()).first; node != Markup::kNone; node = xml.node(node).next) {
        const std::string& tag = xml.node(node).name;
        const std::string* type = xml.attribute(node, "ContentType");
        if (!type)
            continue;
        if (const std::string* extension = xml.attribute(node, "Extension");
            extension && tag == "Default")
            m_defaults[lower(*extension)] = lower(*type);
        else if (const std::string* part = xml.attribute(node, "PartName");
                 part && tag == "Override")
            m_overrides[partKey(*part)] = lower(*type);
    }
}

Package::~Package()
{
    fz_drop_archive(m_ctx, m_archive);
}

bool Package::has(const std::string& name) const
{
    return m_entries.count(partKey(name)) != 0;
}

std::string Package::readEntry(const std::string& entry, size_t limit, bool whole)
{
    Caught failure;
    fz_stream* stream = openEntry(m_ctx, m_archive, entry.c_str(), &failure);
    if (!stream)
        throw DamagedPart("cannot read " + entry + ": " + failure.text);
    const StreamPtr holder(m_ctx, stream);
    std::string data;
    unsigned char chunk[1 << 16];
    for (;;) {
        const size_t room = limit - data.size();
        const size_t wanted = std::min(sizeof chunk, whole ? room + 1 : room);
        const long got = wanted ? readSome(m_ctx, stream, chunk, wanted, &failure) : 0;
        if (got < 0)
            throw DamagedPart("cannot read " + entry + ": " + failure.text);
        if (got == 0)
            return data;
        if (static_cast<size_t>(got) > room)
            throw PartTooLarge("cannot read " + entry + ": it inflates to more than " +
                               std::to_string(m_limits.partBytes >> 20) + " MB");
        data.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
    }
}

std::string Package::read(const std::string& name)
{
    const std::string key = partKey(name);
    if (auto replaced = m_replaced.find(key); replaced != m_replaced.end())
        return replaced->second;
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return {};
    std::string data;
    for (const std::string& piece : found->second.pieces)
        data += readEntry(piece, m_limits.partBytes - data.size(), true);
    return data;
}

std::string Package::readHead(const std::string& name, size_t bytes)
{
    const std::string key = partKey(name);
    if (auto replaced = m_replaced.find(key); replaced != m_replaced.end())
        return replaced->second.substr(0, bytes);
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return {};
    std::string head;
    for (const std::string& piece : found->second.pieces)
        head += readEntry(piece, bytes - head.size(), false);
    return head;
}

std::string Package::contentType(const std::string& name) const
{
    if (auto found = m_overrides.find(partKey(name)); found != m_overrides.end())
        return found->second;
    if (auto found = m_defaults.find(extensionOf(name)); found != m_defaults.end())
        return found->second;
    return {};
}

bool Package::isXml(const std::string& name) const
{
    const std::string type = contentType(name);
    const std::string extension = extensionOf(name);
    return (type.size() >= 3 && type.compare(type.size() - 3, 3, "xml") == 0) ||
           extension == "rels" || extension == "fdseq" || extension == "fdoc" ||
           extension == "fpage" || extension == "dict" || extension == "xml" || isPagePart(name) ||
           isDictionaryPart(name);
}

void Package::setMarkupParts(std::vector<std::string> pages, std::vector<std::string> dictionaries)
{
    m_pages = std::move(pages);
    m_pageKeys.clear();
    m_dictionaryKeys.clear();
    for (const std::string& page : m_pages)
        m_pageKeys.insert(partKey(page));
    for (const std::string& dictionary : dictionaries)
        m_dictionaryKeys.insert(partKey(dictionary));
}

bool Package::isPagePart(const std::string& name) const
{
    return m_pageKeys.count(partKey(name)) != 0;
}

void Package::addUse(const std::string& part, const std::string& page)
{
    m_users[partKey(part)].push_back(page);
}

const std::vector<std::string>& Package::pagesUsing(const std::string& part) const
{
    static const std::vector<std::string> none;
    const auto found = m_users.find(partKey(part));
    return found == m_users.end() ? none : found->second;
}

bool Package::isDictionaryPart(const std::string& name) const
{
    return m_dictionaryKeys.count(partKey(name)) != 0;
}

void Package::replace(const std::string& name, std::string data)
{
    m_replaced[partKey(name)] = std::move(data);
}

void Package::refusePage(const std::string& name, const std::string& reason)
{
    m_refused[partKey(name)] = {name, reason};
}

void Package::note(const std::string& name, const std::string& what)
{
    PartNotes& notes = m_notes[partKey(name)];
    if (notes.name.empty())
        notes.name = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    notes.lines.push_back(what);
}

const std::vector<std::string>& Package::notes(const std::string& name) const
{
    static const std::vector<std::string> none;
    const auto found = m_notes.find(partKey(name));
    return found == m_notes.end() ? none : found->second.lines;
}

namespace {

// A zip written into a MuPDF buffer: replaced parts stored, every other entry
// copied from the file as it is stored there (its local header rewritten with
// the sizes and checksum, its data untouched). Throws PackageError.
class ZipWriter {
public:
    ZipWriter(fz_context* ctx, fz_buffer* out)
        : m_ctx(ctx)
        , m_out(out)
    {
    }

    void addStored(const std::string& name, const std::string& data)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        Local entry;
        entry.flags = 0x0800; // the name is UTF-8, as the package spells it
        entry.crc = static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(data.size())));
        entry.compressedSize = entry.size = data.size();
        header(name, entry);
        append(data.data(), data.size());
    }

    // The entry at place in file, as MuPDF reads it; false when its local
    // header is not one this can copy (the caller then inflates it).
    bool addCopied(const std::string& name, fz_stream* file, const StoredEntry& place)
    {
        unsigned char local[30];
        if (!readAt(file, place.offset, local, sizeof local) || le32(local) != 0x04034b50 ||
            place.compressedSize >= 0xFFFFFFFFu || place.size >= 0xFFFFFFFFu)
            return false;
        Local entry;
        entry.flags = static_cast<uint16_t>(le16(local + 6) & ~0x0008u);
        entry.method = le16(local + 8);
        entry.time = le16(local + 10);
        entry.date = le16(local + 12);
        entry.crc = le32(local + 14);
        entry.compressedSize = place.compressedSize;
        entry.size = place.size;
        const uint64_t data = place.offset + 30 + le16(local + 26) + le16(local + 28);
        if (le16(local + 6) & 0x0008u) { // the checksum follows the data
            unsigned char descriptor[8];
            if (!readAt(file, data + place.compressedSize, descriptor, sizeof descriptor))
                return false;
            entry.crc = le32(descriptor) == 0x08074b50 ? le32(descriptor + 4) : le32(descriptor);
        }
        header(name, entry);
        uint64_t left = place.compressedSize;
        unsigned char chunk[1 << 16];
        for (uint64_t at = data; left > 0;) {
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, left));
            if (!readAt(file, at, chunk, wanted))
                throw PackageError("cannot mend the package: " + name + " cannot be copied");
            append(chunk, wanted);
            at += wanted;
            left -= wanted;
        }
        return true;
    }

    void finish()
    {
        const uint64_t directory = offset();
        for (const Central& entry : m_central) {
            std::string record;
            put32(record, 0x02014b50);
            put16(record, 20); // made by
            put16(record, 20); // needed
            put16(record, entry.local.flags);
            put16(record, entry.local.method);
            put16(record, entry.local.time);
            put16(record, entry.local.date);
            put32(record, entry.local.crc);
            put32(record, static_cast<uint32_t>(entry.local.compressedSize));
            put32(record, static_cast<uint32_t>(entry.local.size));
            put16(record, static_cast<uint16_t>(entry.name.size()));
            put16(record, 0); // extra
            put16(record, 0); // comment
            put16(record, 0); // disk
            put16(record, 0); // internal attributes
            put32(record, 0); // external attributes
            put32(record, static_cast<uint32_t>(entry.offset));
            record += entry.name;
            append(record.data(), record.size());
        }
        const uint64_t size = offset() - directory;
        const uint64_t count = m_central.size();
        std::string end;
        if (count >= 0xFFFF) { // the count needs the 64-bit end record
            const uint64_t record = offset();
            put32(end, 0x06064b50);
            put64(end, 44);
            put16(end, 45);
            put16(end, 45);
            put32(end, 0);
            put32(end, 0);
            put64(end, count);
            put64(end, count);
            put64(end, size);
            put64(end, directory);
            put32(end, 0x07064b50);
            put32(end, 0);
            put64(end, record);
            put32(end, 1);
        }
        put32(end, 0x06054b50);
        put16(end, 0);
        put16(end, 0);
        put16(end, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
        put16(end, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
        put32(end, static_cast<uint32_t>(size));
        put32(end, static_cast<uint32_t>(directory));
        put16(end, 0);
        append(end.data(), end.size());
    }

private:
    struct Local {
        uint16_t flags = 0;
        uint16_t method = 0;
        uint16_t time = 0;
        uint16_t date = 0x21; // 1980-01-01
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
    };
    struct Central {
        std::string name;
        Local local;
        uint64_t offset = 0;
    };

    static uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
    static uint32_t le32(const unsigned char* p)
    {
        return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16;
    }
    static void put16(std::string& out, uint32_t value)
    {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    }
    static void put32(std::string& out, uint32_t value)
    {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    }
    static void put64(std::string& out, uint64_t value)
    {
        put32(out, static_cast<uint32_t>(value));
        put32(out, static_cast<uint32_t>(value >> 32));
    }

    uint64_t offset() const { return fz_buffer_storage(m_ctx, m_out, nullptr); }

    void header(const std::string& name, const Local& entry)
    {
        if (offset() >= 0xFFFFFFFFu || entry.compressedSize >= 0xFFFFFFFFu)
            throw PackageError("cannot mend the package: it would be larger than 4 GB");
        m_central.push_back({name, entry, offset()});
        std::string record;
        put32(record, 0x04034b50);
        put16(record, 20);
        put16(record, entry.flags);
        put16(record, entry.method);
        put16(record, entry.time);
        put16(record, entry.date);
        put32(record, entry.crc);
        put32(record, static_cast<uint32_t>(entry.compressedSize));
        put32(record, static_cast<uint32_t>(entry.size));
        put16(record, static_cast<uint16_t>(name.size()));
        put16(record, 0);
        record += name;
        append(record.data(), record.size());
    }

    void append(const void* data, size_t size)
    {
        Caught failure;
        if (!appendData(m_ctx, m_out, data, size, &failure))
            throw PackageError(std::string("cannot mend the package: ") + failure.text);
    }

    bool readAt(fz_stream* file, uint64_t at, unsigned char* out, size_t size)
    {
        Caught failure;
        return readExactly(m_ctx, file, at, out, size, &failure);
    }

    fz_context* m_ctx;
    fz_buffer* m_out;
    std::vector<Central> m_central;
};

} // namespace

fz_buffer* Package::corrected(fz_context* ctx)
{
    Caught failure;
    BufferPtr buffer(ctx, newBuffer(ctx, 1 << 16, &failure));
    if (!buffer)
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    const StreamPtr file(ctx, openFile(ctx, m_path.c_str(), &failure));
    if (!file)
        throw PackageError(std::string("cannot mend the package: ") + failure.text);
    ZipWriter zip(ctx, buffer.get());
    for (const std::string& name : m_names) {
        const auto found = m_entries.find(partKey(name));
        if (m_replaced.count(partKey(name)) || found == m_entries.end()) {
            zip.addStored(name, read(name));
            continue;
        }
        for (const std::string& piece : found->second.pieces) {
            StoredEntry place;
            if (storedEntry(m_archive, piece.c_str(), place) &&
                zip.addCopied(piece, file.get(), place))
                continue;
            try {
                zip.addStored(piece, readEntry(piece, m_limits.partBytes, true));
            } catch (const DamagedPart&) {
                // left out: MuPDF fails the pages that need it, as with the file
            }
        }
    }
    zip.finish();
    return buffer.release();
}

std::vector<PageSize> DocumentSource::pageSizes(int pageCount) const
{
    return exactSizes(m_pages, pageCount);
}

DocumentSource::DocumentSource(fz_context* ctx, const std::string& path, PackageLimits limits)
    : m_ctx(ctx)
{
    Package package(ctx, path, limits);
    m_pages = guardPackage(package);
    correctForDrawing(package, limits.decodeJxr);
    m_notes = package.allNotes(); // also what could not be corrected
    m_refused = package.refusedPages();
    if (!package.changed())
        return;
    m_buffer = package.corrected(ctx);
}

const std::string* DocumentSource::refusal(const std::string& part) const
{
    const auto found = m_refused.find(partKey(part));
    return found == m_refused.end() ? nullptr : &found->second.second;
}

std::string DocumentSource::refusedText() const
{
    return m_refused.empty()
               ? std::string()
               : m_refused.begin()->second.first + ": " + m_refused.begin()->second.second;
}

DocumentSource::~DocumentSource()
{
    fz_drop_buffer(m_ctx, m_buffer);
}

const std::vector<std::string>& DocumentSource::notes(const std::string& part) const
{
    static const std::vector<std::string> none;
    const auto found = m_notes.find(partKey(part));
    return found == m_notes.end() ? none : found->second.lines;
}

namespace {

// The elements MuPDF's page reader goes into: what it draws, the brushes and
// geometry it reads, and the property elements that hold them. It passes over
// every other element, with all it holds.
bool drawingDescends(const std::string& name)
{
    static const std::set<std::string> kWalked = {"FixedPage",
                                                  "Canvas",
                                                  "Path",
                                                  "Glyphs",
                                                  "AlternateContent",
                                                  "Choice",
                                                  "Fallback",
                                                  "VisualBrush",
                                                  "ImageBrush",
                                                  "LinearGradientBrush",
                                                  "RadialGradientBrush",
                                                  "ResourceDictionary",
                                                  "PathGeometry",
                                                  "PathFigure"};
    return name.find('.') != std::string::npos || kWalked.count(name) != 0;
}

} // namespace

int recursionDepth(const Markup& markup, Walk walk)
{
    int deepest = 0;
    int depth = 0;
    for (int node = markup.root(); node != Markup::kNone;) {
        const bool element = markup.isElement(node);
        if (element)
            deepest = std::max(deepest, depth + 1);
        const bool descend = element && markup.node(node).first != Markup::kNone &&
                             (walk == Walk::Metadata || drawingDescends(markup.node(node).name));
        if (descend) {
            ++depth;
            node = markup.node(node).first;
            continue;
        }
        while (markup.node(node).next == Markup::kNone &&
               markup.node(node).parent != Markup::kNone) {
            node = markup.node(node).parent;
            --depth;
        }
        node = markup.node(node).next;
    }
    return deepest;
}

namespace {

constexpr const char* kStartPart = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr const char* kStartPartOxps = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";

std::string directoryOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// What MuPDF reads to find the pages, and what it found, by reference.
struct PageWalk {
    std::vector<std::string> documents;
    std::vector<std::string> pages;
    std::set<std::string> seenDocuments;
    std::set<std::string> seenPages;
    std::string startPart;
};

// Reads a metadata part as MuPDF does (every element, in order), refusing the
// document when MuPDF's recursion over it would overflow its stack.
void readMetadata(Package& package, const std::string& name, PageWalk& walk)
{
    std::string data;
    try {
        data = package.read(name);
    } catch (const PartTooLarge&) {
        return; // MuPDF reads it, under its memory budget, or fails the document
    } catch (const DamagedPart&) {
        return;
    }
    Markup xml;
    if (!xml.parse(package.context(), data))
        return;
    const int limit = package.limits().nesting;
    if (recursionDepth(xml, Walk::Metadata) > limit)
        throw PackageError("cannot open the document: " + name + " nests its elements more than " +
                           std::to_string(limit) + " deep");
    // A _rels part speaks for the part it belongs to.
    std::string base = directoryOf(name);
    if (const size_t rels = base.find("_rels"); rels != std::string::npos)
        base = base.substr(0, rels == 0 ? 0 : rels - 1);
    base = "/" + base;
    for (int node = xml.root(); node != Markup::kNone; node = xml.following(node, Markup::kNone)) {
        if (!xml.isElement(node))
            continue;
        const std::string& tag = xml.node(node).name;
        if (tag == "Relationship") {
            const std::string* target = xml.attribute(node, "Target");
            const std::string* type = xml.attribute(node, "Type");
            if (target && type && (*type == kStartPart || *type == kStartPartOxps))
                walk.startPart = resolvePartName(base, *target);
        } else if (tag == "DocumentReference") {
            if (const std::string* source = xml.attribute(node, "Source")) {
                const std::string document = resolvePartName(base, *source);
                if (walk.seenDocuments.insert(document).second)
                    walk.documents.push_back(document);
            }
        } else if (tag == "PageContent") {
            if (const std::string* source = xml.attribute(node, "Source")) {
                const std::string page = resolvePartName(base, *source);
                if (walk.seenPages.insert(page).second)
                    walk.pages.push_back(page);
            }
        }
    }
}

// The rels part of a part: "a/b.fdoc" → "a/_rels/b.fdoc.rels".
std::string relsOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos
               ? "_rels/" + name + ".rels"
               : name.substr(0, slash) + "/_rels/" + name.substr(slash + 1) + ".rels";
}

bool number(const std::string* text, double& value)
{
    if (!text)
        return false;
    char* end = nullptr;
    value = std::strtod(text->c_str(), &end);
    return end != text->c_str();
}

// A page's Width and Height from its FixedPage element; 0 when not given.
void pageSize(const Markup& markup, PageVerdict& verdict)
{
    const int root = markup.root();
    if (root == Markup::kNone || markup.node(root).name != "FixedPage" ||
        !(number(markup.attribute(root, "Width"), verdict.width) &&
          number(markup.attribute(root, "Height"), verdict.height)))
        verdict.width = verdict.height = 0;
}

// The size of a page whose markup does not parse as a whole, from its start
// tag: its beginning up to each '>' in turn, as MuPDF's parser reads markup
// left unclosed, until a FixedPage comes out. A UTF-16 '>' takes two bytes.
void startTagSize(fz_context* ctx, const std::string& data, PageVerdict& verdict)
{
    const bool utf16 = data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                                            (data[0] == '\xFE' && data[1] == '\xFF'));
    size_t end = 0;
    for (int tries = 0; tries < 16; ++tries) {
        end = data.find('>', end);
        if (end == std::string::npos || end > 64 * 1024)
            return;
        ++end;
        Markup head;
        if (head.parse(ctx, data.substr(0, utf16 ? (end + 1) / 2 * 2 : end))) {
            pageSize(head, verdict);
            return;
        }
    }
}

// The attributes that name other parts: images, fonts, dictionaries, and the
// profiles of colours ("ContextColor /a.icc 1,0,0,0", also in a brush's Fill).
bool namesParts(const std::string& attribute)
{
    static const std::set<std::string> kNaming = {"ImageSource", "FontUri", "Source",
                                                  "Color",       "Fill",    "Stroke"};
    return kNaming.count(attribute) != 0;
}

// The parts of the package that markup's attributes name, by key, resolved
// from base ("/" + its directory).
void namedParts(const Package& package, const Markup& markup, const std::string& base,
                std::set<std::string>& named)
{
    for (int node = markup.root(); node != Markup::kNone;
         node = markup.following(node, Markup::kNone)) {
        for (const auto& [attribute, value] : markup.node(node).attributes) {
            if (!namesParts(attribute))
                continue;
            size_t start = 0;
            while (start < value.size()) {
                const size_t end = value.find_first_of(" \t\r\n{}", start);
                const std::string token = value.substr(start, end - start);
                if (token.find_first_of("/.") != std::string::npos &&
                    package.has(resolvePartName(base, token)))
                    named.insert(partKey(resolvePartName(base, token)));
                start = end == std::string::npos ? value.size() : end + 1;
            }
        }
    }
}

// Checks and mends one page or resource dictionary; dictionaries gets the
// remote dictionaries it names, named every part it names. For a page,
// verdict gets its size and, when MuPDF would overflow its stack on it, its
// refusal.
void checkMarkup(Package& package, const std::string& name, PageVerdict* verdict,
                 std::vector<std::string>& dictionaries, std::set<std::string>& named)
{
    std::string data;
    try {
        data = package.read(name);
    } catch (const PackageError&) {
        return; // too large to check here, or damaged: MuPDF meets it as it is
    }
    Markup markup;
    if (data.size() > package.limits().markupBytes || !markup.parse(package.context(), data)) {
        // Too large to hold as a tree here, or MuPDF cannot parse it either
        // (and fails that page alone): its size is still that of its start tag.
        if (verdict)
            startTagSize(package.context(), data, *verdict);
        return;
    }
    const int root = markup.root();
    if (verdict)
        pageSize(markup, *verdict);
    const int limit = package.limits().nesting;
    if (recursionDepth(markup, Walk::Drawing) > limit) {
        const std::string why =
            "its markup nests its elements more than " + std::to_string(limit) + " deep";
        if (verdict && markup.node(root).name == "FixedPage") { // an empty page, refused
            for (int child = markup.node(root).first; child != Markup::kNone;) {
                const int next = markup.node(child).next;
                markup.remove(child);
                child = next;
            }
            package.replace(name, markup.write());
            package.refusePage(name, why);
            verdict->refusal = why;
        } else { // what reads it finds it empty
            package.replace(name, std::string());
            package.note(name, "left out: " + why);
        }
        return;
    }
    const std::string base = std::string("/").append(directoryOf(name));
    namedParts(package, markup, base, named);
    for (int node = root; node != Markup::kNone; node = markup.following(node, Markup::kNone))
        if (markup.isElement(node) && markup.node(node).name == "ResourceDictionary")
            if (const std::string* source = markup.attribute(node, "Source"))
                dictionaries.push_back(resolvePartName(base, *source));
    std::vector<std::string> notes;
    if (mendTree(markup, notes)) {
        package.replace(name, markup.write());
        for (const std::string& what : notes)
            package.note(name, "mended: " + what);
    }
}

} // namespace

std::vector<PageVerdict> guardPackage(Package& package)
{
    PageWalk walk;
    readMetadata(package, "_rels/.rels", walk);
    if (!walk.startPart.empty()) {
        readMetadata(package, walk.startPart, walk);
        for (size_t i = 0; i < walk.documents.size(); ++i) {
            readMetadata(package, relsOf(walk.documents[i]), walk);
            readMetadata(package, walk.documents[i], walk);
        }
    }
    std::vector<PageVerdict> verdicts;
    std::vector<std::string> dictionaries;
    std::map<std::string, std::set<std::string>> named; // by key: the keys its markup names
    for (const std::string& page : walk.pages) {
        PageVerdict verdict;
        verdict.part = page;
        checkMarkup(package, page, &verdict, dictionaries, named[partKey(page)]);
        verdicts.push_back(std::move(verdict));
    }
    // Each dictionary once, and those they name in turn.
    std::set<std::string> seen;
    std::vector<std::string> found;
    for (size_t i = 0; i < dictionaries.size(); ++i) {
        if (!seen.insert(partKey(dictionaries[i])).second || walk.seenPages.count(dictionaries[i]))
            continue;
        const std::string dictionary = dictionaries[i];
        found.push_back(dictionary);
        checkMarkup(package, dictionary, nullptr, dictionaries, named[partKey(dictionary)]);
    }
    // A page uses what its markup names, and what the dictionaries it names
    // name in turn.
    for (const std::string& page : walk.pages) {
        std::set<std::string> reached{partKey(page)};
        std::vector<std::string> next{partKey(page)};
        while (!next.empty()) {
            const std::string key = next.back();
            next.pop_back();
            for (const std::string& used : named[key])
                if (reached.insert(used).second) {
                    package.addUse(used, page);
                    next.push_back(used);
                }
        }
    }
    package.setMarkupParts(walk.pages, std::move(found));
    return verdicts;
}

} // namespace xps2img
