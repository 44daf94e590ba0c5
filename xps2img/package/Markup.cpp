/*
 * Turns markup into a flat vector of nodes through MuPDF's XML parser, lets callers search and
 * change it, and writes it out as text again. The nodes are joined by indices, and parse builds
 * these links while the other methods follow or rewire them. Nodes are only appended and a removed
 * one keeps its slot, so an index stays valid until the next parse; a reference to a node may not
 * outlive insertBefore, which can move the storage. Walks climb by the parent links, so deep
 * nesting costs no stack.
 */
#include "package/Markup.h"

#include "base/MuPdf.h"

#include <algorithm>

namespace xps2img {

namespace {

// MuPDF calls in a frame with nothing to destroy (setjmp/longjmp).
fz_xml* parseXml(fz_context* ctx, const std::string& data)
{
    // fz_var keeps both pointers reliable after a longjmp out of the try block. Without it the
    // cleanup could see stale values.
    fz_buffer* buffer = nullptr;
    fz_xml* xml = nullptr;
    fz_var(buffer);
    fz_var(xml);
    fz_try(ctx)
    {
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        xml = fz_parse_xml(ctx, buffer, 0); // as the XPS reader parses its parts
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx)
    {
        // The error ends here: a null tree is the only sign of failure, and parse turns it into
        // false.
        xml = nullptr;
    }
    return xml;
}

// MuPDF's own messages about markup it cannot parse are told when it reads
// the part itself; this look is ours, and silent.
struct Silence {
    explicit Silence(fz_context* context)
        : ctx(context)
        , error(fz_error_callback(ctx, &errorUser))
        , warning(fz_warning_callback(ctx, &warningUser))
    {
        fz_set_error_callback(ctx, nullptr, nullptr);
        fz_set_warning_callback(ctx, nullptr, nullptr);
    }
    ~Silence()
    {
        fz_set_error_callback(ctx, error, errorUser);
        fz_set_warning_callback(ctx, warning, warningUser);
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

    fz_context* ctx;
    // The two user pointers must be declared before the callbacks. Members are initialised in
    // declaration order, and fetching a callback writes its user pointer, which a later nullptr
    // initialiser would wipe out.
    void* errorUser = nullptr;
    void* warningUser = nullptr;
    fz_error_cb* error;
    fz_warning_cb* warning;
};

// What MuPDF's parser reads back as the text itself: '&' and '<' always, '"'
// inside an attribute's quotes; all else (tabs and line ends too) as it is.
void escape(std::string& out, const std::string& text, bool attribute)
{
    // Going byte by byte is sound for UTF-8, as these ASCII characters do not occur inside a
    // longer sequence.
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"' && attribute)
            out += "&quot;";
        else
            out += c;
    }
}

} // namespace

bool Markup::parse(fz_context* ctx, const std::string& data)
{
    // Cleared before parsing, so a failure leaves an empty tree and not the previous one.
    m_nodes.clear();
    m_root = kNone;
    const XmlPtr owner(ctx, [&] {
        // Lives only as long as the lambda, so the callbacks are back in place before the tree is
        // copied.
        const Silence silence(ctx);
        return parseXml(ctx, data);
    }());
    if (!owner)
        return false;
    // Copied in document order by the parent links: no recursion.
    int parent = kNone;
    for (fz_xml* item = fz_xml_root(owner.get()); item;) {
        Node copy;
        if (const char* tag = fz_xml_tag(item)) {
            copy.name = tag;
            const char* name = nullptr;
            for (int i = 0; const char* value = fz_dom_get_attribute(ctx, item, i, &name); ++i)
                copy.attributes.emplace_back(name ? name : "", value);
            std::reverse(copy.attributes.begin(), copy.attributes.end()); // kept last first
        } else {
            copy.text = fz_xml_text(item);
        }
        copy.parent = parent;
        // The slot the copy will get. Neighbours are linked to it before push_back, which may move
        // the vector and leave the reference to the parent dangling.
        const int index = static_cast<int>(m_nodes.size());
        if (parent != kNone) {
            Node& up = m_nodes[static_cast<size_t>(parent)];
            copy.previous = up.last;
            if (up.last != kNone)
                m_nodes[static_cast<size_t>(up.last)].next = index;
            else
                up.first = index;
            up.last = index;
        } else if (m_root != kNone) {
            // Further nodes at the top level have no parent to record the last child, so the end
            // of the chain is searched for from the root.
            int last = m_root;
            while (m_nodes[static_cast<size_t>(last)].next != kNone)
                last = m_nodes[static_cast<size_t>(last)].next;
            m_nodes[static_cast<size_t>(last)].next = index;
            copy.previous = last;
        }
        m_nodes.push_back(std::move(copy));
        if (m_root == kNone)
            m_root = index;
        if (fz_xml* down = fz_xml_down(item)) {
            parent = index;
            item = down;
            continue;
        }
        // After the last sibling, climbs until an ancestor has a next one. The parent index climbs
        // in step with the item, so the next node is attached at the right level.
        while (item && !fz_xml_next(item)) {
            item = fz_xml_up(item);
            parent = parent == kNone ? kNone : m_nodes[static_cast<size_t>(parent)].parent;
        }
        if (item)
            item = fz_xml_next(item);
    }
    return m_root != kNone;
}

const std::string* Markup::attribute(int element, std::string_view name) const
{
    const auto& attributes = node(element).attributes;
    // Searched from the back so that the last of several equal names wins. setAttribute searches
    // the same way and so changes the value that is read here.
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

void Markup::setAttribute(int element, std::string_view name, std::string value)
{
    auto& attributes = m_nodes[static_cast<size_t>(element)].attributes;
    for (auto it = attributes.rbegin(); it != attributes.rend(); ++it)
        if (it->first == name) {
            it->second = std::move(value);
            return;
        }
}

int Markup::insertBefore(int sibling, std::string name,
                         std::vector<std::pair<std::string, std::string>> attributes)
{
    Node inserted;
    inserted.name = std::move(name);
    inserted.attributes = std::move(attributes);
    const int index = static_cast<int>(m_nodes.size());
    // This reference is used only before push_back, which may move the nodes.
    Node& after = m_nodes[static_cast<size_t>(sibling)];
    inserted.parent = after.parent;
    inserted.previous = after.previous;
    inserted.next = sibling;
    // The node before, the parent or the root now leads to the new one. The parent's last child
    // cannot change, since sibling still follows.
    if (after.previous != kNone)
        m_nodes[static_cast<size_t>(after.previous)].next = index;
    else if (after.parent != kNone)
        m_nodes[static_cast<size_t>(after.parent)].first = index;
    else
        m_root = index;
    after.previous = index;
    m_nodes.push_back(std::move(inserted));
    return index;
}

void Markup::remove(int index)
{
    Node& gone = m_nodes[static_cast<size_t>(index)];
    if (gone.previous != kNone)
        m_nodes[static_cast<size_t>(gone.previous)].next = gone.next;
    else if (gone.parent != kNone)
        m_nodes[static_cast<size_t>(gone.parent)].first = gone.next;
    else
        m_root = gone.next;
    // At the top level there is no last child to update, so that case needs no branch.
    if (gone.next != kNone)
        m_nodes[static_cast<size_t>(gone.next)].previous = gone.previous;
    else if (gone.parent != kNone)
        m_nodes[static_cast<size_t>(gone.parent)].last = gone.previous;
    // Only the node's outer links are cut. What lies below stays attached to it, but can no longer
    // be reached from the root.
    gone.parent = gone.next = gone.previous = kNone;
}

int Markup::following(int index, int top, bool descend) const
{
    if (descend && node(index).first != kNone)
        return node(index).first;
    // Climbs to the nearest ancestor with a next sibling, but not past top. If A holds B and D,
    // and B holds C, then with top A the node after C is D, and after D the climb meets A and the
    // walk ends.
    while (index != kNone && index != top && node(index).next == kNone)
        index = node(index).parent;
    return index == kNone || index == top ? kNone : node(index).next;
}

std::string Markup::write() const
{
    std::string out;
    for (int index = m_root; index != kNone;) {
        const Node& item = node(index);
        if (item.name.empty()) {
            escape(out, item.text, false);
        } else {
            out += '<';
            out += item.name;
            for (const auto& [name, value] : item.attributes) {
                out += ' ';
                out += name;
                out += "=\"";
                escape(out, value, true);
                out += '"';
            }
            out += item.first == kNone ? "/>" : ">";
        }
        // The end tag of an element with children waits until the climb below returns to it. For
        // an a that holds only an empty b, b closes itself, the climb closes a, and with no next
        // node the loop ends.
        if (item.first != kNone) {
            index = item.first;
            continue;
        }
        // Up past the elements that end here, closing each.
        while (node(index).next == kNone && node(index).parent != kNone) {
            index = node(index).parent;
            out += "</" + node(index).name + ">";
        }
        index = node(index).next;
    }
    return out;
}

} // namespace xps2img
