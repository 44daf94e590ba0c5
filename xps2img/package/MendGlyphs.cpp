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
// per glyph an index, ",advance,u,v" and ';'. What it reads is copied to the
// mended text as it goes, so that a pass takes time in proportion to the text.
class IndicesPass {
public:
    IndicesPass(const std::string& indices, const std::string& unicode)
        : m_in(indices)
        , m_units(unicode.rfind("{}", 0) == 0 ? unicode.size() - 2 : unicode.size())
        , m_semicolonsAhead(static_cast<size_t>(std::count(indices.begin(), indices.end(), ';')))
    {
        m_out.reserve(indices.size());
    }

    // Returns whether the pass changed the text, and then the text as mended.
    bool run(std::string& mended)
    {
        while (m_units > 0 || m_p < m_end) {
            const size_t start = m_p;
            readCluster();
            if (m_p == start && m_p < m_end) {
                // Nothing read: the entry is dropped up to its ';'.
                const size_t semicolon = m_in.find(';', m_p);
                splice(semicolon == std::string::npos ? m_end : semicolon, {});
            }
        }
        if (!m_changed)
            return false;
        mended = std::move(m_out.append(m_in, m_copied, m_end - m_copied));
        return true;
    }

private:
    bool at(char c) const { return m_p < m_end && m_in[m_p] == c; }

    // What was read since the last change is kept, and the text from m_p to
    // end is replaced by with.
    void splice(size_t end, const std::string& with)
    {
        m_out.append(m_in, m_copied, m_p - m_copied);
        m_out += with;
        m_p = m_copied = end;
        m_changed = true;
    }

    void readDigits(long& value)
    {
        value = 0;
        while (m_p < m_end && isDigit(m_in[m_p]) && value < 1000000)
            value = value * 10 + (m_in[m_p++] - '0');
        while (m_p < m_end && isDigit(m_in[m_p]))
            ++m_p;
    }

    // A cluster's count of codes or glyphs, lowered to what the rest of the
    // string could ever hold, so MuPDF never loops over absent entries.
    void readCount(long& count)
    {
        const size_t from = m_p;
        readDigits(count);
        const long most = static_cast<long>(m_semicolonsAhead + 1 + m_units);
        if (count > most) {
            const size_t end = m_p;
            m_p = from;
            splice(end, std::to_string(most));
            count = most;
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
        // Close enough: only whether characters are left matters.
        m_units -= std::min(m_units, static_cast<size_t>(std::max(codes, 1L)));
        // A glyph that reads nothing leaves the reader where it was, and so
        // does every one after it in the cluster.
        for (glyphs = std::max(glyphs, 1L); glyphs > 0; --glyphs) {
            const size_t before = m_p;
            readGlyph();
            if (m_p == before)
                break;
        }
    }

    // Reals are copied into a 64-byte buffer first in some versions of MuPDF,
    // so a longer run is cut too.
    void readGlyph()
    {
        long index = 0;
        if (m_p < m_end && isDigit(m_in[m_p]))
            readDigits(index);
        for (int metric = 0; metric < 3 && at(','); ++metric) {
            const size_t from = ++m_p;
            m_p = numberEnd(m_in, m_p);
            if (m_p - from > 60) { // cut here: nothing after it is read
                m_p = from;
                splice(from, {});
                m_end = from;
                m_semicolonsAhead = 0;
            }
        }
        if (at(';')) {
            ++m_p;
            --m_semicolonsAhead;
        }
    }

    const std::string& m_in;
    size_t m_end = m_in.size(); // what is left of m_in once a run is cut
    std::string m_out;          // the mended text, up to m_copied of m_in
    size_t m_copied = 0;
    size_t m_units;           // characters of the UnicodeString not yet given a cluster
    size_t m_semicolonsAhead; // in m_in from m_p to m_end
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
    for (std::string mended; IndicesPass(indices, unicode).run(mended); changed = true)
        indices.swap(mended);
    return changed;
}

} // namespace xps2img
