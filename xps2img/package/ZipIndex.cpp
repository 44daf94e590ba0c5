#include "package/ZipIndex.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace xps2img {

namespace {

// MuPDF's zip archive (source/fitz/unzip.c, 1.21): its entries follow the
// archive header. indexZipArchive checks this layout against the archive's
// own listing before it relies on it.
struct ZipEntry {
    char* name;
    uint64_t offset, csize, usize;
};
struct ZipArchive {
    fz_archive super;
    int count;
    ZipEntry* entries;
};

// The first entry of each name, by a hash of the name as fz_strcasecmp sees
// it (byte by byte through fz_tolower), in an open-addressed table: a lookup
// allocates nothing and cannot throw, as MuPDF's callers need.
class Index {
public:
    explicit Index(const ZipArchive& zip)
        : m_slots(tableSize(zip.count), -1)
    {
        for (int i = 0; i < zip.count; ++i) {
            const char* name = zip.entries[i].name;
            size_t slot = hash(name) & (m_slots.size() - 1);
            bool seen = false;
            for (; m_slots[slot] >= 0; slot = (slot + 1) & (m_slots.size() - 1))
                if (!fz_strcasecmp(zip.entries[m_slots[slot]].name, name)) {
                    seen = true; // the first of the name is the one MuPDF finds
                    break;
                }
            if (!seen)
                m_slots[slot] = i;
        }
    }

    // The entry MuPDF would find for name, or -1.
    int find(const ZipArchive& zip, const char* name) const noexcept
    {
        for (size_t slot = hash(name) & (m_slots.size() - 1); m_slots[slot] >= 0;
             slot = (slot + 1) & (m_slots.size() - 1))
            if (!fz_strcasecmp(zip.entries[m_slots[slot]].name, name))
                return m_slots[slot];
        return -1;
    }

    void (*dropArchive)(fz_context*, fz_archive*) = nullptr;
    int (*hasEntry)(fz_context*, fz_archive*, const char*) = nullptr;
    fz_buffer* (*readEntry)(fz_context*, fz_archive*, const char*) = nullptr;
    fz_stream* (*openEntry)(fz_context*, fz_archive*, const char*) = nullptr;

private:
    static size_t tableSize(int count)
    {
        size_t size = 16;
        while (size < static_cast<size_t>(count) * 2)
            size *= 2;
        return size;
    }
    static size_t hash(const char* name) noexcept
    {
        size_t value = 14695981039346656037u;
        for (; *name; ++name)
            value = (value ^ static_cast<size_t>(fz_tolower(*name))) * 1099511628211u;
        return value;
    }

    std::vector<int> m_slots;
};

// The indexed archives. An archive is used by one thread at a time, but
// several document threads open archives of their own at once.
struct Registry {
    std::mutex lock;
    std::unordered_map<fz_archive*, Index*> indexes;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

Index* indexOf(fz_archive* archive) noexcept
{
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    const auto found = all.indexes.find(archive);
    return found == all.indexes.end() ? nullptr : found->second;
}

// A name may be asked for with or without its leading '/': the entry for
// either, as MuPDF's lookup would take it, or -1.
int candidate(fz_archive* archive, const Index& index, const char* name)
{
    const auto& zip = *reinterpret_cast<ZipArchive*>(archive);
    const int whole = index.find(zip, name);
    return whole >= 0 || name[0] != '/' ? whole : index.find(zip, name + 1);
}

// Runs one of MuPDF's own lookups on a view of the directory that holds the
// one entry; fz_always puts the directory back whatever happens. Result is a
// plain value (int or pointer), so the frame holds nothing with a destructor.
template <class Result>
Result onOneEntry(fz_context* ctx, fz_archive* archive, const char* name, int entry,
                  Result (*lookup)(fz_context*, fz_archive*, const char*))
{
    auto* zip = reinterpret_cast<ZipArchive*>(archive);
    const int count = zip->count;
    ZipEntry* entries = zip->entries;
    Result result{};
    fz_var(result);
    fz_try(ctx)
    {
        zip->count = 1;
        zip->entries = entries + entry;
        result = lookup(ctx, archive, name);
    }
    fz_always(ctx)
    {
        zip->count = count;
        zip->entries = entries;
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return result;
}

int hasEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    const Index* index = indexOf(archive);
    const int entry = candidate(archive, *index, name);
    return entry >= 0 && onOneEntry(ctx, archive, name, entry, index->hasEntry);
}

// A name the index does not hold goes to MuPDF's search, for its own answer.
fz_buffer* readEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    const Index* index = indexOf(archive);
    const int entry = candidate(archive, *index, name);
    return entry >= 0 ? onOneEntry(ctx, archive, name, entry, index->readEntry)
                      : index->readEntry(ctx, archive, name);
}

fz_stream* openEntry(fz_context* ctx, fz_archive* archive, const char* name)
{
    const Index* index = indexOf(archive);
    const int entry = candidate(archive, *index, name);
    return entry >= 0 ? onOneEntry(ctx, archive, name, entry, index->openEntry)
                      : index->openEntry(ctx, archive, name);
}

void dropArchive(fz_context* ctx, fz_archive* archive)
{
    Index* index = nullptr;
    {
        Registry& all = registry();
        std::lock_guard guard(all.lock);
        const auto found = all.indexes.find(archive);
        index = found->second;
        all.indexes.erase(found);
    }
    auto* drop = index->dropArchive;
    delete index;
    if (drop)
        drop(ctx, archive);
}

// Whether the archive is MuPDF's zip archive laid out as above: its listing
// hands out the very name pointers of the entries array.
bool knownLayout(fz_context* ctx, fz_archive* archive)
{
    if (!archive->format || std::strcmp(archive->format, "zip") != 0 || !archive->list_entry ||
        !archive->count_entries)
        return false;
    const auto& zip = *reinterpret_cast<ZipArchive*>(archive);
    if (zip.count != archive->count_entries(ctx, archive) || zip.count < 0)
        return false;
    for (int i = 0; i < zip.count; ++i)
        if (archive->list_entry(ctx, archive, i) != zip.entries[i].name)
            return false;
    return true;
}

} // namespace

void indexZipArchive(fz_context* ctx, fz_archive* archive) noexcept
{
    if (!archive || archive->has_entry == hasEntry || !knownLayout(ctx, archive))
        return; // none, indexed already, or not the layout this is written for
    try {
        auto index = std::make_unique<Index>(*reinterpret_cast<ZipArchive*>(archive));
        index->dropArchive = archive->drop_archive;
        index->hasEntry = archive->has_entry;
        index->readEntry = archive->read_entry;
        index->openEntry = archive->open_entry;
        Registry& all = registry();
        std::lock_guard guard(all.lock);
        all.indexes.emplace(archive, index.get());
        index.release();
    } catch (...) { // no memory: MuPDF's search it is
        return;
    }
    archive->drop_archive = dropArchive;
    archive->has_entry = hasEntry;
    archive->read_entry = readEntry;
    archive->open_entry = openEntry;
}

bool storedEntry(fz_archive* archive, const char* name, StoredEntry& entry) noexcept
{
    const Index* index = archive ? indexOf(archive) : nullptr;
    if (!index)
        return false;
    const int found = candidate(archive, *index, name);
    if (found < 0)
        return false;
    const ZipEntry& zipEntry = reinterpret_cast<ZipArchive*>(archive)->entries[found];
    entry = {zipEntry.offset, zipEntry.csize, zipEntry.usize};
    return true;
}

size_t indexedZipArchives() noexcept
{
    Registry& all = registry();
    std::lock_guard guard(all.lock);
    return all.indexes.size();
}

} // namespace xps2img

// Called by MuPDF's XPS reader (and by ours) in place of the originals,
// through the linker's --wrap; they run inside MuPDF's fz_try, and throw only
// MuPDF's own errors.
extern "C" fz_archive* __wrap_fz_open_zip_archive_with_stream(fz_context* ctx, fz_stream* file)
{
    fz_archive* archive = __real_fz_open_zip_archive_with_stream(ctx, file);
    xps2img::indexZipArchive(ctx, archive);
    return archive;
}

extern "C" fz_archive* __wrap_fz_open_zip_archive(fz_context* ctx, const char* path)
{
    fz_archive* archive = __real_fz_open_zip_archive(ctx, path);
    xps2img::indexZipArchive(ctx, archive);
    return archive;
}

extern "C" int __wrap_fz_has_archive_entry(fz_context* ctx, fz_archive* arch, const char* name)
{
    return name[0] ? __real_fz_has_archive_entry(ctx, arch, name) : 0;
}

extern "C" fz_buffer* __wrap_fz_read_archive_entry(fz_context* ctx, fz_archive* arch,
                                                   const char* name)
{
    if (!name[0])
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find zip entry: ''");
    return __real_fz_read_archive_entry(ctx, arch, name);
}

extern "C" fz_stream* __wrap_fz_open_archive_entry(fz_context* ctx, fz_archive* arch,
                                                   const char* name)
{
    if (!name[0])
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot find zip entry: ''");
    return __real_fz_open_archive_entry(ctx, arch, name);
}
