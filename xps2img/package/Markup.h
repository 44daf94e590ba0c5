#pragma once

#include <mupdf/fitz.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xps2img {

// A part's markup as MuPDF's own parser reads it (fz_parse_xml, white space
// between elements dropped, element names without their namespace prefix,
// markup left unclosed at the end accepted), copied into flat storage: our
// passes see exactly the tree MuPDF will walk, and walk and change it without
// recursion and without MuPDF frames, however deep it nests.
class Markup {
public:
    static constexpr int kNone = -1;

    struct Node {
        std::string name; // empty for text
        std::string text;
        std::vector<std::pair<std::string, std::string>> attributes; // in the order written
        int parent = kNone;
        int first = kNone; // first child
        int last = kNone;  // last child
        int next = kNone;
        int previous = kNone;
    };

    // Parses data with fz_parse_xml on ctx (under its allocator). Returns
    // false, leaving the tree empty, when MuPDF cannot parse it either.
    bool parse(fz_context* ctx, const std::string& data);

    // The document element, or kNone.
    int root() const { return m_root; }
    // Nodes ever made, taken out ones too: the bound of every index.
    size_t size() const { return m_nodes.size(); }
    const Node& node(int index) const { return m_nodes[static_cast<size_t>(index)]; }
    bool isElement(int index) const { return !node(index).name.empty(); }
    // The value MuPDF's fz_xml_att gives: of the last attribute of that name
    // (its parser keeps them last first); nullptr when there is none.
    const std::string* attribute(int element, std::string_view name) const;
    // Sets the value MuPDF reads (an attribute of that name must exist).
    void setAttribute(int element, std::string_view name, std::string value);
    // A new element before sibling, with the attributes given, in order.
    int insertBefore(int sibling, std::string name,
                     std::vector<std::pair<std::string, std::string>> attributes);
    // Takes the node and all below it out of the tree.
    void remove(int index);

    // The next node after index in document order, below top; kNone at the end.
    // With descend false, the nodes below index are passed over.
    int following(int index, int top, bool descend = true) const;

    // The tree as UTF-8 markup without declaration, which MuPDF reads back as
    // the same tree.
    std::string write() const;

private:
    std::vector<Node> m_nodes;
    int m_root = kNone;
};

} // namespace xps2img
