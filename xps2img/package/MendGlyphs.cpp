// A Glyphs element's Indices mended where MuPDF 1.21 would stand still in them
// while adding glyphs: entries it cannot read are dropped, cluster counts
// larger than the text could hold are lowered. The reader follows MuPDF's own
// loop over clusters and glyphs, so it stops wherever MuPDF's would.
#include "package/MendGlyphs.h"

#include "package/MendValues.h"

#include <algorithm>
#include <cstddef>

namespace xps2img {

namespace {

// One pass of MuPDF's loop over Indices: per cluster "(codes:glyphs)", then
// per glyph an index, ",advance,u,v" and ';'.
class IndicesPass {
public:
    IndicesPass(std::string& indices, const std::string& unicode)
        : m_indices(indices)
        , m_units(unicode.rfind("{}", 0) == 0 ? unicode.size() - 2 : unicode.size())
    {
    }

    // Returns whether the pass changed the text.
    bool run()
    {
        while (m_units > 0 || m_p < m_indices.size()) {
            const size_t start = m_p;
            readCluster();
            if (m_p == start && m_p < m_indices.size()) {
                // Nothing read: the entry is dropped up to its ';'.
                const size_t semicolon = m_indices.find(';', m_p);
                m_indices.erase(m_p, semicolon == std::string::npos ? std::string::npos
                                                                    : semicolon - m_p);
                m_changed = true;
            }
        }
        return m_changed;
    }

private:
    bool at(char c) const { return m_p < m_indices.size() && m_indices[m_p] == c; }

    void readDigits(long& value)
    {
        value = 0;
        while (m_p < m_indices.size() && isDigit(m_indices[m_p]) && value < 1000000)
            value = value * 10 + (m_indices[m_p++] - '0');
        while (m_p < m_indices.size() && isDigit(m_indices[m_p]))
            ++m_p;
    }

    // A cluster's count of codes or glyphs, lowered to what the rest of the
    // string could ever hold, so MuPDF never loops over absent entries.
    void readCount(long& count)
    {
        const size_t from = m_p;
        readDigits(count);
        const long remainingEntries =
            static_cast<long>(
                std::count(m_indices.begin() + static_cast<ptrdiff_t>(m_p), m_indices.end(), ';')) +
            1;
        const long most = remainingEntries + static_cast<long>(m_units);
        if (count > most) {
            const std::string written = std::to_string(most);
            m_indices.replace(from, m_p - from, written);
            m_p = from + written.size();
            count = most;
            m_changed = true;
        }
    }

    void readCluster()
    {
        long codes = 1;
        long glyphs = 1;
        if (at('(')) {
            ++m_p;
            readCount(codes);
        }
        if (at(':')) {
            ++m_p;
            readCount(glyphs);
        }
        if (at(')'))
            ++m_p;
        for (codes = std::max(codes, 1L); codes > 0 && m_units > 0; --codes)
            --m_units; // close enough: only whether characters are left matters
        for (glyphs = std::max(glyphs, 1L); glyphs > 0; --glyphs)
            readGlyph();
    }

    // Reals are copied into a 64-byte buffer first in some versions of MuPDF,
    // so a longer run is cut too.
    void readGlyph()
    {
        long index = 0;
        if (m_p < m_indices.size() && isDigit(m_indices[m_p]))
            readDigits(index);
        for (int metric = 0; metric < 3 && at(','); ++metric) {
            const size_t from = ++m_p;
            m_p = numberEnd(m_indices, m_p);
            if (m_p - from > 60) {
                m_indices.erase(from);
                m_p = from;
                m_changed = true;
            }
        }
        if (at(';'))
            ++m_p;
    }

    std::string& m_indices;
    size_t m_units; // characters of the UnicodeString not yet given a cluster
    size_t m_p = 0;
    bool m_changed = false;
};

} // namespace

bool mendIndices(std::string& indices, const std::string& unicode)
{
    // Until nothing changes, so that what comes out needs nothing more: each
    // pass only shortens the text or lowers a count (a count lowered to what
    // the string holds may need lowering again once later entries are dropped).
    bool changed = false;
    while (IndicesPass(indices, unicode).run())
        changed = true;
    return changed;
}

} // namespace xps2img
