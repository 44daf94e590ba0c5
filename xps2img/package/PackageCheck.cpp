// The package check: reads the package as MuPDF does, from its relationships
// through the FixedDocumentSequence and its FixedDocuments to the pages and the
// resource dictionaries they name, bounds MuPDF's recursion over their markup,
// mends what it would loop on, and gives each page its verdict (PackageCheck.h).
#include "package/PackageCheck.h"

#include "base/InterpreterThread.h"
#include "base/MuPdf.h"
#include "package/Markup.h"
#include "package/Mend.h"
#include "package/Package.h"
#include "package/PageHead.h"
#include "package/PartNames.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <pthread.h>

namespace xps2img {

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

// One page or resource dictionary to check, read on the checking thread
// (the zip reader is not shared), and what checking its markup found, for the
// checking thread to give the package in the order the parts were found.
struct MarkupCheck {
    enum class Outcome { Kept, Refused, LeftOut, Mended };

    std::string name;
    bool page = false;
    bool readable = false; // else too large to check here, or damaged
    std::string data;
    std::exception_ptr failure; // what checking it threw, thrown in its turn
    std::optional<PageUnits> size;
    Outcome outcome = Outcome::Kept;
    std::string replacement;
    std::string refusal; // why it is refused or left out
    std::vector<std::string> notes;
    std::vector<std::string> dictionaries; // the remote dictionaries it names
    std::set<std::string> named;           // by key: every part it names
};

// Checks one part's markup on ctx, changing nothing in the package: for a
// page, its size and, when MuPDF would overflow its stack on it, its refusal;
// what it names; what it would loop on, mended.
void examine(fz_context* ctx, const Package& package, MarkupCheck& check)
{
    if (!check.readable)
        return;
    Markup markup;
    const std::string& data = check.data;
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

// Gives the package what checking one part found; verdict, for a page, gets
// its size and refusal.
void apply(Package& package, MarkupCheck& check, PageVerdict* verdict)
{
    if (check.failure)
        std::rethrow_exception(check.failure);
    if (verdict && check.size)
        takeSize(*verdict, *check.size);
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

// The stack of the thread that checks: MuPDF's parser and our walks get as
// much on every thread that helps it.
size_t checkingStack()
{
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        if (pthread_attr_getstacksize(&attributes, &stack) != 0)
            stack = 0;
        pthread_attr_destroy(&attributes);
    }
    return stack ? std::min(stack, InterpreterThread::largeStack())
                 : InterpreterThread::largeStack();
}

// A part to check, as the package holds it now.
MarkupCheck readPart(Package& package, const std::string& name, bool page)
{
    MarkupCheck check;
    check.name = name;
    check.page = page;
    try {
        check.data = package.read(name);
        check.readable = true;
    } catch (const PackageError&) { // MuPDF meets it as it is
    }
    return check;
}

// The parts of one batch, read on the checking thread one after the other,
// each examined as soon as it is read by whichever thread is free.
class Batch {
public:
    explicit Batch(size_t most) { m_checks.reserve(most); } // never moved while examined

    size_t size() const { return m_checks.size(); }
    std::vector<MarkupCheck>& checks() { return m_checks; }
    void add(MarkupCheck check)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_checks.push_back(std::move(check));
        m_read.notify_one();
    }
    void complete()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_complete = true;
        m_read.notify_all();
    }
    // Examines parts on ctx as they are read, until the batch is complete.
    void examineOn(fz_context* ctx, const Package& package)
    {
        for (;;) {
            MarkupCheck* check = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_read.wait(lock, [this] { return m_taken < m_checks.size() || m_complete; });
                if (m_taken == m_checks.size())
                    return;
                check = &m_checks[m_taken++];
            }
            try {
                examine(ctx, package, *check);
            } catch (...) {
                check->failure = std::current_exception();
            }
            std::string().swap(check->data); // what it holds is in its check now
        }
    }

private:
    std::vector<MarkupCheck> m_checks;
    std::mutex m_mutex;
    std::condition_variable m_read;
    size_t m_taken = 0;
    bool m_complete = false;
};

// Threads that examine a batch beside the checking thread, on clones of its
// context: up to count, none when the context has no locks to share.
class Helpers {
public:
    Helpers(const Package& package, Batch& batch, size_t count)
        : m_batch(batch)
    {
        const size_t stack = count ? checkingStack() : 0;
        while (m_helpers.size() < count) {
            auto helper = std::make_unique<Helper>(package.context());
            fz_context* ctx = helper->ctx.get();
            if (!ctx || !helper->thread.start(
                            stack, [&batch, &package, ctx] { batch.examineOn(ctx, package); }))
                break;
            m_helpers.push_back(std::move(helper));
        }
    }

    ~Helpers() { m_batch.complete(); } // also when reading it threw
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

private:
    struct Helper {
        explicit Helper(fz_context* main)
            : ctx(nullptr, fz_clone_context(main))
        {
        }
        ContextPtr ctx;
        InterpreterThread thread; // joined before its context is dropped
    };
    Batch& m_batch;
    std::vector<std::unique_ptr<Helper>> m_helpers; // joined once the batch is complete
};

// Checks and mends the pages or resource dictionaries named, in batches read
// here and examined by up to threads at once (one is a plain loop here); take
// gets each part's check in the order named, so the package ends the same
// however many threads. A batch holds no more markup than markupBytes, or one
// part alone, so no more is parsed at once than one large part alone; and no
// part twice, so that a part named again is read as the earlier one left it.
void checkMarkup(Package& package, const std::vector<std::string>& names, bool pages, int threads,
                 const std::function<void(MarkupCheck&)>& take)
{
    const size_t most = static_cast<size_t>(std::max(threads, 1)) * 4;
    const size_t limit = package.limits().markupBytes;
    std::optional<MarkupCheck> carried; // read, but too much for the batch before
    for (size_t i = 0; i < names.size() || carried;) {
        Batch batch(most);
        {
            const size_t left = names.size() - i + (carried ? 1 : 0);
            const Helpers helpers(package, batch,
                                  std::min(left, static_cast<size_t>(std::max(threads, 1))) - 1);
            std::set<std::string> keys;
            size_t bytes = 0;
            if (carried) {
                bytes = carried->data.size();
                keys.insert(partKey(carried->name));
                batch.add(std::move(*carried));
                carried.reset();
            }
            for (; i < names.size() && batch.size() < most && bytes < limit; ++i) {
                const std::string key = partKey(names[i]);
                if (keys.count(key))
                    break;
                MarkupCheck check = readPart(package, names[i], pages);
                if (batch.size() > 0 && bytes + check.data.size() > limit) {
                    carried = std::move(check);
                    ++i;
                    break;
                }
                keys.insert(key);
                bytes += check.data.size();
                batch.add(std::move(check));
            }
            batch.complete();
            batch.examineOn(package.context(), package);
        } // the helpers are done with it
        for (MarkupCheck& check : batch.checks())
            take(check);
    }
}

} // namespace

std::vector<PageVerdict> guardPackage(Package& package, int threads)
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
    const auto found = [&](MarkupCheck& check, PageVerdict* verdict) {
        apply(package, check, verdict);
        dictionaries.insert(dictionaries.end(), check.dictionaries.begin(),
                            check.dictionaries.end());
        named[partKey(check.name)].merge(check.named);
    };
    checkMarkup(package, walk.pages, true, threads, [&](MarkupCheck& check) {
        PageVerdict& verdict = verdicts.emplace_back();
        verdict.part = check.name;
        found(check, &verdict);
    });
    // Each dictionary once, and those they name in turn: each round checks
    // those found so far, whose own are checked in the next.
    std::set<std::string> seen;
    std::vector<std::string> dictionaryParts;
    for (size_t i = 0; i < dictionaries.size();) {
        std::vector<std::string> round;
        for (; i < dictionaries.size(); ++i)
            if (seen.insert(partKey(dictionaries[i])).second &&
                !walk.seenPages.count(dictionaries[i]))
                round.push_back(dictionaries[i]);
        dictionaryParts.insert(dictionaryParts.end(), round.begin(), round.end());
        checkMarkup(package, round, false, threads,
                    [&](MarkupCheck& check) { found(check, nullptr); });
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
    package.setMarkupParts(walk.pages, dictionaryParts);
    return verdicts;
}

} // namespace xps2img
