#include "PageSizes.h"

#include "MuPdf.h"
#include "PackageParts.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace xps2img {

namespace {

constexpr const char* kStartPart = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr const char* kStartPartOxps = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";

// MuPDF calls, each in a frame with nothing to destroy (setjmp/longjmp).
size_t headOfEntries(fz_context* ctx, fz_archive* archive, const std::vector<std::string>& entries,
                     unsigned char* out, size_t capacity)
{
    size_t size = 0;
    fz_var(size);
    fz_try(ctx)
    {
        size = readEntriesHead(ctx, archive, entries, out, capacity);
    }
    fz_catch(ctx)
    {
        size = 0;
    }
    return size;
}

// The first bytes of a part: enough for the FixedPage start tag, without
// inflating a page of a hundred megabytes.
size_t readHead(fz_context* ctx, fz_archive* archive, const std::string& name, unsigned char* out,
                size_t capacity)
{
    const std::vector<std::string> entries = partEntries(ctx, archive, name);
    return entries.empty() ? 0 : headOfEntries(ctx, archive, entries, out, capacity);
}

std::string directoryOf(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Every element from node on (its siblings after it, and all below), depth
// first, in the order MuPDF walks metadata parts. By the parent links rather
// than by recursion, so that no nesting in the package can exhaust the stack.
template <typename Visit> void walk(fz_xml* node, const Visit& visit)
{
    fz_xml* const top = node ? fz_xml_up(node) : nullptr; // never reached again
    while (node) {
        if (const char* tag = fz_xml_tag(node))
            visit(node, tag);
        if (fz_xml* down = fz_xml_down(node)) {
            node = down;
            continue;
        }
        while (!fz_xml_next(node)) {
            node = fz_xml_up(node);
            if (node == top)
                return;
        }
        node = fz_xml_next(node);
    }
}

struct Lists {
    std::vector<std::string> documents;
    std::vector<std::string> pages;
    std::set<std::string> seenDocuments;
    std::set<std::string> seenPages;
    std::string startPart;
};

void readMetadata(fz_context* ctx, fz_archive* archive, const std::string& name, Lists& lists)
{
    const XmlPtr xml(ctx, readPartXml(ctx, archive, name));
    if (!xml)
        return;
    // A _rels part speaks for the part it belongs to.
    std::string base = directoryOf(name);
    if (const size_t rels = base.find("_rels"); rels != std::string::npos)
        base = base.substr(0, rels == 0 ? 0 : rels - 1);
    base = "/" + base;
    walk(xml.get(), [&](fz_xml* node, const char* tag) {
        if (!std::strcmp(tag, "Relationship")) {
            const char* target = fz_xml_att(node, "Target");
            const char* type = fz_xml_att(node, "Type");
            if (target && type &&
                (!std::strcmp(type, kStartPart) || !std::strcmp(type, kStartPartOxps)))
                lists.startPart = resolvePartName(base, target);
        } else if (!std::strcmp(tag, "DocumentReference")) {
            if (const char* source = fz_xml_att(node, "Source")) {
                const std::string document = resolvePartName(base, source);
                if (lists.seenDocuments.insert(document).second)
                    lists.documents.push_back(document);
            }
        } else if (!std::strcmp(tag, "PageContent")) {
            if (const char* source = fz_xml_att(node, "Source")) {
                const std::string page = resolvePartName(base, source);
                if (lists.seenPages.insert(page).second)
                    lists.pages.push_back(page);
            }
        }
    });
}

// The number in attribute name of a start tag; false when it has none.
bool attribute(const std::string& tag, const char* name, double& value)
{
    for (size_t at = 0; (at = tag.find(name, at)) != std::string::npos; ++at) {
        const char before = at > 0 ? tag[at - 1] : ' ';
        size_t p = at + std::strlen(name);
        if (!(before == ' ' || before == '\t' || before == '\n' || before == '\r'))
            continue;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p])))
            ++p;
        if (p >= tag.size() || tag[p] != '=')
            continue;
        ++p;
        while (p < tag.size() && std::isspace(static_cast<unsigned char>(tag[p])))
            ++p;
        if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\''))
            continue;
        const char quote = tag[p];
        const size_t end = tag.find(quote, p + 1);
        if (end == std::string::npos)
            return false;
        const std::string text = tag.substr(p + 1, end - p - 1);
        char* stop = nullptr;
        value = std::strtod(text.c_str(), &stop);
        return stop && stop != text.c_str();
    }
    return false;
}

// Markup in UTF-16 (Word writes its pages so, with a byte order mark) as the
// 8-bit text the start tag is looked for in; characters beyond ASCII become
// '?', which no name or number of the tag holds.
std::string asciiOf(const std::string& head)
{
    if (head.size() < 2)
        return head;
    const auto byte = [&head](size_t i) { return static_cast<unsigned char>(head[i]); };
    const bool little = byte(0) == 0xFF && byte(1) == 0xFE;
    const bool big = byte(0) == 0xFE && byte(1) == 0xFF;
    if (!little && !big)
        return head;
    std::string text;
    text.reserve(head.size() / 2);
    for (size_t i = 2; i + 1 < head.size(); i += 2) {
        const unsigned char low = byte(little ? i : i + 1);
        const unsigned char high = byte(little ? i + 1 : i);
        text.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : '?');
    }
    return text;
}

bool fixedPageSize(fz_context* ctx, fz_archive* archive, const std::string& name, PageSize& size)
{
    static constexpr size_t kHead = 64 * 1024;
    std::string head(kHead, '\0');
    head.resize(readHead(ctx, archive, name, reinterpret_cast<unsigned char*>(head.data()), kHead));
    head = asciiOf(head);
    const size_t open = head.find("<FixedPage");
    if (open == std::string::npos)
        return false;
    const size_t close = head.find('>', open);
    if (close == std::string::npos)
        return false;
    const std::string tag = head.substr(open, close - open);
    return attribute(tag, "Width", size.width) && attribute(tag, "Height", size.height);
}

} // namespace

// The FixedPage parts (zip entry names) in the document's page order, found
// the way MuPDF finds them.
static std::vector<std::string> readPageParts(fz_context* ctx, fz_archive* archive)
{
    Lists lists;
    readMetadata(ctx, archive, "_rels/.rels", lists);
    if (!lists.startPart.empty()) {
        readMetadata(ctx, archive, lists.startPart, lists);
        for (size_t i = 0; i < lists.documents.size(); ++i)
            readMetadata(ctx, archive, lists.documents[i], lists);
    }
    return lists.pages;
}

std::vector<PageSize> readPageSizes(fz_context* ctx, const char* path, int pageCount)
{
    std::vector<PageSize> sizes;
    const ArchivePtr owner(ctx, openZip(ctx, path));
    fz_archive* archive = owner.get();
    if (!archive)
        return sizes;
    try {
        const std::vector<std::string> pages = readPageParts(ctx, archive);
        if (pages.size() == static_cast<size_t>(pageCount)) {
            for (const std::string& page : pages) {
                PageSize size;
                if (!fixedPageSize(ctx, archive, page, size))
                    size = PageSize{}; // unknown: MuPDF's size is used for this page
                size.part = page;
                sizes.push_back(size);
            }
        }
    } catch (const std::exception&) {
        sizes.clear();
    }
    return sizes;
}

PageUnits pageUnits(fz_rect bounds, const PageSize& exact)
{
    double units[2] = {(static_cast<double>(bounds.x1) - bounds.x0) * 96.0 / 72.0,
                       (static_cast<double>(bounds.y1) - bounds.y0) * 96.0 / 72.0};
    const double given[2] = {exact.width, exact.height};
    for (int axis = 0; axis < 2; ++axis)
        if (given[axis] > 0 && std::isfinite(given[axis]) &&
            std::trunc(given[axis]) == std::round(units[axis]))
            units[axis] = given[axis];
    return {units[0], units[1]};
}

} // namespace xps2img
