// The package check: reads the package as MuPDF does, from its relationships
// through the FixedDocumentSequence and its FixedDocuments to the pages and the
// resource dictionaries they name, bounds MuPDF's recursion over their markup,
// mends what it would loop on, and gives each page its verdict (PackageCheck.h).
#include "package/PackageCheck.h"

#include "base/InterpreterThread.h"
#include "base/Locks.h"
#include "base/MuPdf.h"
#include "package/ContextColor.h"
#include "package/Markup.h"
#include "package/Mend.h"
#include "package/Package.h"
#include "package/PageHead.h"
#include "package/PartNames.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace xps2img {

namespace {

constexpr const char* kStartPart = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr const char* kStartPartOxps = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation";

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

// The size the page's FixedPage element gives it, on its verdict.
void takeSize(PageVerdict& verdict, PageUnits size)
{
    verdict.width = size.width;
    verdict.height = size.height;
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

// What checking one page's or resource dictionary's markup found, changing
// nothing in the package, for it to be given the package in page order.
struct MarkupCheck {
    enum class Outcome { Kept, Refused, LeftOut, Mended };

    std::string name;
    bool page = false;
    bool colourFree = false;
    std::optional<PageUnits> size;
    Outcome outcome = Outcome::Kept;
    std::string replacement;
    std::string refusal; // why it is refused or left out
    std::vector<std::string> notes;
    std::vector<std::string> dictionaries; // the remote dictionaries it names
    std::set<std::string> named;           // by key: every part it names
    std::exception_ptr failure;            // thrown in its turn
};

// Checks data, the markup of check.name, on ctx: for a page, its size and,
// when MuPDF would overflow its stack on it, its refusal; what it names; what
// MuPDF would loop on, mended.
void examine(fz_context* ctx, const Package& package, const std::string& data, MarkupCheck& check)
{
    check.colourFree = !ContextColors::mentioned(data);
    Markup markup;
    if (data.size() > package.limits().markupBytes || !markup.parse(ctx, data)) {
        // Too large to hold as a tree here, or MuPDF cannot parse it either
        // (and fails that page alone): its size is still that of its start tag.
        if (check.page)
            check.size = startTagSize(ctx, data);
        return;
    }
    const int root = markup.root();
    if (check.page)
        check.size = fixedPageSize(markup);
    const int limit = package.limits().nesting;
    if (recursionDepth(markup, Walk::Drawing) > limit) {
        check.refusal =
            "its markup nests its elements more than " + std::to_string(limit) + " deep";
        if (check.page && markup.node(root).name == "FixedPage") { // an empty page, refused
            for (int child = markup.node(root).first; child != Markup::kNone;) {
                const int next = markup.node(child).next;
                markup.remove(child);
                child = next;
            }
            check.outcome = MarkupCheck::Outcome::Refused;
            check.replacement = markup.write();
        } else { // what reads it finds it empty
            check.outcome = MarkupCheck::Outcome::LeftOut;
        }
        return;
    }
    const std::string base = std::string("/").append(directoryOf(check.name));
    namedParts(package, markup, base, check.named);
    for (int node = root; node != Markup::kNone; node = markup.following(node, Markup::kNone))
        if (markup.isElement(node) && markup.node(node).name == "ResourceDictionary")
            if (const std::string* source = markup.attribute(node, "Source"))
                check.dictionaries.push_back(resolvePartName(base, *source));
    if (mendTree(markup, check.notes)) {
        check.outcome = MarkupCheck::Outcome::Mended;
        check.replacement = markup.write();
    }
}

// Reads one part of package through reader (the package, or a PartReader of
// it) on ctx and checks it, at most most bytes of it (PartTooLarge beyond); a
// part too large for the package's limits, or damaged, is left to MuPDF as it
// is.
template <class Reader>
MarkupCheck check(fz_context* ctx, const Package& package, Reader& reader, const std::string& name,
                  bool page, size_t most)
{
    MarkupCheck check;
    check.name = name;
    check.page = page;
    std::string data;
    try {
        data = reader.read(name, most);
    } catch (const PartTooLarge&) {
        if (most < package.limits().partBytes)
            throw;
        return check;
    } catch (const PackageError&) {
        return check;
    }
    try {
        examine(ctx, package, data, check);
    } catch (...) {
        check.failure = std::current_exception();
    }
    return check;
}

// Gives the package what checking one part found; verdict, for a page, gets
// its size and refusal.
void apply(Package& package, MarkupCheck& check, PageVerdict* verdict)
{
    if (check.failure)
        std::rethrow_exception(check.failure);
    if (verdict && check.size)
        takeSize(*verdict, *check.size);
    if (check.colourFree)
        package.markColourFree(check.name);
    switch (check.outcome) {
    case MarkupCheck::Outcome::Kept:
        break;
    case MarkupCheck::Outcome::Refused:
        package.replace(check.name, std::move(check.replacement));
        package.refusePage(check.name, check.refusal);
        verdict->refusal = check.refusal;
        break;
    case MarkupCheck::Outcome::LeftOut:
        package.replace(check.name, std::string());
        package.note(check.name, "left out: " + check.refusal);
        break;
    case MarkupCheck::Outcome::Mended:
        package.replace(check.name, std::move(check.replacement));
        for (const std::string& what : check.notes)
            package.note(check.name, "mended: " + what);
        break;
    }
}

// Tells listener what checking page index found; replaced: an earlier page's
// check replaced the part, which MuPDF then reads from the corrected copy.
void tellChecked(CheckListener& listener, size_t index, const MarkupCheck& check,
                 bool replaced) noexcept
{
    PageVerdict verdict;
    verdict.part = check.name;
    if (check.size)
        takeSize(verdict, *check.size);
    verdict.refusal = check.refusal;
    const bool asIs = !replaced && !check.failure && check.outcome == MarkupCheck::Outcome::Kept &&
                      check.notes.empty() && check.colourFree && check.dictionaries.empty();
    listener.pageChecked(index, verdict, asIs);
}

// The pages checked ahead of their turn, on helper threads beside this one,
// each with a MuPDF and a reader of the zip of its own (PartReader): a
// clone of the context would share the one allocation lock that
// MuPDF's parser takes for every element, so the helpers queued on it. The
// largest pages go first, so that the last one to end is a small one. Each
// thread holds at most a share of markupBytes, so that no more is parsed at
// once than one large page alone; a larger page, or one whose part an earlier
// page shares (it must be read as that page's check leaves it), is checked in
// its turn.
class PagesAhead {
public:
    PagesAhead(Package& package, const std::vector<std::string>& pages, int threads,
               CheckListener* listener)
        : m_package(package)
        , m_pages(pages)
        , m_listener(listener)
        , m_alloc(package.context()->alloc)
        , m_checks(pages.size())
        , m_done(pages.size(), 0)
    {
        const size_t helpers =
            std::min(static_cast<size_t>(std::max(threads, 1)) - 1, pages.size() / 2);
        if (helpers == 0)
            return;
        m_most = package.limits().markupBytes / (helpers + 1);
        std::set<std::string> keys;
        std::vector<std::pair<uint64_t, size_t>> bySize;
        for (size_t i = 0; i < pages.size(); ++i)
            if (keys.insert(partKey(pages[i])).second)
                bySize.emplace_back(package.declaredSize(pages[i]), i);
        if (!listener)
            std::stable_sort(bySize.begin(), bySize.end(),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [size, i] : bySize)
            m_order.push_back(i);
        for (size_t i = 0; i < helpers; ++i) {
            auto helper = std::make_unique<Helper>();
            Helper* self = helper.get();
            // A thread's default stack, as the thread that checks alone has:
            // the check walks markup without recursing, and large stacks
            // for all would take much of a limited address space.
            if (!self->thread.start(0, [this, self] { help(*self); }))
                break;
            m_helpers.push_back(std::move(helper));
        }
        if (m_helpers.empty())
            return;
        take(package.context(), package); // this thread helps too
        m_helpers.clear();                // joined
    }

    // Page i's check, or nullptr when it is to be checked in its turn.
    MarkupCheck* checked(size_t i) { return m_done[i] ? &m_checks[i] : nullptr; }

private:
    struct Helper {
        Locks locks;
        InterpreterThread thread;
    };

    void help(Helper& helper) noexcept
    {
        try {
            const ContextPtr ctx(
                nullptr, fz_new_context(&m_alloc, helper.locks.context(), FZ_STORE_DEFAULT));
            if (!ctx)
                return;
            PartReader reader(ctx.get(), m_package);
            take(ctx.get(), reader);
        } catch (...) { // no reader: the others take its pages
        }
    }

    template <class Reader> void take(fz_context* ctx, Reader& reader) noexcept
    {
        for (size_t next = m_next++; next < m_order.size(); next = m_next++) {
            const size_t i = m_order[next];
            // What fails here (too large to check ahead, no memory beside the
            // others) is checked again in its turn, alone.
            try {
                m_checks[i] = check(ctx, m_package, reader, m_pages[i], true, m_most);
                m_done[i] = !m_checks[i].failure;
                if (m_done[i] && m_listener)
                    tellChecked(*m_listener, i, m_checks[i], false);
            } catch (...) {
            }
        }
    }

    Package& m_package;
    const std::vector<std::string>& m_pages;
    CheckListener* m_listener;
    const fz_alloc_context m_alloc; // the memory budget, shared
    std::vector<MarkupCheck> m_checks;
    std::vector<char> m_done;    // each written by the one thread that checked it
    std::vector<size_t> m_order; // the pages to check ahead, largest first
    size_t m_most = 0;
    std::atomic<size_t> m_next{0};
    std::vector<std::unique_ptr<Helper>> m_helpers;
};

} // namespace

std::vector<PageVerdict> guardPackage(Package& package, int threads, CheckListener* listener)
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
    // A part checked in its turn, here; what any check found goes into the
    // package, and what its markup names into the walk.
    const auto inTurn = [&package](const std::string& name, bool page) {
        return check(package.context(), package, package, name, page, package.limits().partBytes);
    };
    const auto record = [&](MarkupCheck& checked, PageVerdict* verdict) {
        apply(package, checked, verdict);
        dictionaries.insert(dictionaries.end(), checked.dictionaries.begin(),
                            checked.dictionaries.end());
        named[partKey(checked.name)].merge(checked.named);
    };
    if (listener) {
        const int told = listener->pagesFound(package, walk.pages);
        if (told > 0)
            threads = told;
        else
            listener = nullptr;
    }
    PagesAhead ahead(package, walk.pages, threads, listener);
    for (size_t i = 0; i < walk.pages.size(); ++i) {
        PageVerdict verdict;
        verdict.part = walk.pages[i];
        if (MarkupCheck* checked = ahead.checked(i)) {
            record(*checked, &verdict);
        } else {
            const bool replaced = package.isReplaced(walk.pages[i]);
            MarkupCheck here = inTurn(walk.pages[i], true);
            if (listener)
                tellChecked(*listener, i, here, replaced);
            record(here, &verdict);
        }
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
        MarkupCheck checked = inTurn(dictionary, false);
        record(checked, nullptr);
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
    package.setMarkupParts(walk.pages, found);
    return verdicts;
}

} // namespace xps2img
