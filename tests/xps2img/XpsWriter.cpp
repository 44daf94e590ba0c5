#include "XpsWriter.h"

#include <QFile>

#include <turbojpeg.h>
#include <zlib.h>

namespace xpstest {

namespace {

// Appends the low 16 bits, least significant byte first, as zip fields are laid out: 0x0800
// becomes the bytes 00 08. Higher bits of the value are dropped silently.
void put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Low half first, so the whole value comes out little-endian: 0x04034b50 becomes 50 4B 03 04, the
// "PK" that starts a zip entry.
void put32(QByteArray& out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Compresses in a single call: the output buffer is made large enough for the worst case, so one
// deflate with Z_FINISH can consume the whole input and end the stream.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    // Negative window bits: a raw deflate stream, as zip stores it.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // The bound is usually larger than the result, so the unused tail is cut off. Left in, it
    // would count towards the compressed size written in the zip headers.
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The flavor picks the vendor prefix and what fills in the middle: "fixedpage" for Microsoft gives
// application/vnd.ms-package.xps-fixedpage+xml.
QString contentType(Flavor flavor, const char* what)
{
    return flavor == Flavor::OpenXps
               ? QStringLiteral("application/vnd.openxps-%1+xml").arg(what)
               : QStringLiteral("application/vnd.ms-package.xps-%1+xml").arg(what);
}

// Twelve significant digits hide binary rounding noise, so 0.1 + 0.2 is written as 0.3, and the
// decimal point is a dot in any locale. Values from 1e12 up would switch to exponent notation.
QString number(double value)
{
    return QString::number(value, 'g', 12);
}

} // namespace

QString XpsWriter::pageNamespace(Flavor flavor)
{
    return flavor == Flavor::OpenXps ? QStringLiteral("http://schemas.openxps.org/oxps/v1.0")
                                     : QStringLiteral("http://schemas.microsoft.com/xps/2005/06");
}

// Builds the archive in one pass: each entry's local header and data go to out, while its central
// directory record collects in directory, which is appended after the last entry. Entries are
// neither sorted nor checked for duplicates. Counts are 16-bit and sizes and offsets 32-bit, with
// no Zip64 records, so an archive must stay within those limits.
QByteArray XpsWriter::zip(const QList<ZipEntry>& entries, Compression compression)
{
    QByteArray out;
    QByteArray directory;
    for (const ZipEntry& entry : entries) {
        const QByteArray name = entry.first.toUtf8();
        const QByteArray& data = entry.second;
        // Taken over the uncompressed data, as zip requires, even when the deflated bytes are what
        // gets stored.
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const bool deflated = compression == Compression::Deflated;
        const QByteArray stored = deflated ? rawDeflate(data) : data;
        // Must be read before the local header is appended: the central record has to point at the
        // start of that header, not at the data behind it.
        const quint32 offset = quint32(out.size());
        // Both headers share most fields in the same order, so one lambda writes them. The central
        // form has its own signature, one more version field, and the extra fields ending in the
        // offset of the local header.
        auto header = [&](QByteArray& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(to, 20); // version made by
            put16(to, 20);     // version needed
            put16(to, 0x0800); // names are UTF-8
            put16(to, deflated ? 8 : 0);
            put16(to, 0);    // time
            put16(to, 0x21); // date: 1980-01-01
            put32(to, crc);
            // Compressed size first, then uncompressed. The two are equal when the entry is
            // stored.
            put32(to, quint32(stored.size()));
            put32(to, quint32(data.size()));
            put16(to, quint32(name.size()));
            put16(to, 0); // extra
            if (central) {
                put16(to, 0); // comment
                put16(to, 0); // disk
                put16(to, 0); // internal attributes
                put32(to, 0); // external attributes
                put32(to, offset);
            }
            to.append(name);
        };
        header(out, false);
        out.append(stored);
        header(directory, true);
    }
    // Noted before the directory is appended, because the end record must give the position where
    // the directory starts.
    const quint32 directoryOffset = quint32(out.size());
    out.append(directory);
    // The end of central directory record: two disk numbers, the entry count for this disk and for
    // the whole archive (the same here), the directory's size and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// The core properties need an override because their part ends in .xml, an extension for which the
// package declares no default type.
QString XpsWriter::contentTypeOverrides() const
{
    QString out;
    for (const ZipEntry& entry : m_contentTypes)
        out += QStringLiteral("<Override PartName=\"%1\" ContentType=\"%2\"/>")
                   .arg(entry.first, QString::fromUtf8(entry.second));
    if (!m_coreProperties.isEmpty())
        out += QStringLiteral("<Override PartName=\"/docProps/core.xml\" "
                              "ContentType=\"application/"
                              "vnd.openxmlformats-package.core-properties+xml\"/>");
    return out;
}

// The steps at the end depend on their order. Parts are first gathered under their whole names,
// then omitted, then overridden, and only then split, so omitPart and overridePart match names
// such as "Documents/1/FixedDocument.fdoc" without a leading slash, whatever the piece size.
QByteArray XpsWriter::package() const
{
    const QString ns = pageNamespace(m_flavor);
    const QString relType =
        m_flavor == Flavor::OpenXps
            ? QStringLiteral("http://schemas.openxps.org/oxps/v1.0/fixedrepresentation")
            : QStringLiteral("http://schemas.microsoft.com/xps/2005/06/fixedrepresentation");
    QList<ZipEntry> entries;
    entries.append(
        {QStringLiteral("[Content_Types].xml"),
         QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"fdseq\" ContentType=\"%1\"/>"
             "<Default Extension=\"fdoc\" ContentType=\"%2\"/>"
             "<Default Extension=\"fpage\" ContentType=\"%3\"/>"
             "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
             "<Default Extension=\"png\" ContentType=\"image/png\"/>"
             "<Default Extension=\"struct\" "
             "ContentType=\"application/vnd.ms-package.xps-documentstructure+xml\"/>"
             "%4</Types>")
             .arg(contentType(m_flavor, "fixeddocumentsequence"),
                  contentType(m_flavor, "fixeddocument"), contentType(m_flavor, "fixedpage"),
                  contentTypeOverrides())
             .toUtf8()});
    entries.append(
        {QStringLiteral("_rels/.rels"),
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/"
                        "package/2006/relationships\">"
                        "<Relationship Id=\"R0\" Type=\"%1\" "
                        "Target=\"/FixedDocumentSequence.fdseq\"/>%2</Relationships>")
             .arg(relType, m_coreProperties.isEmpty()
                               ? QString()
                               : QStringLiteral("<Relationship Id=\"R1\" "
                                                "Type=\"http://schemas.openxmlformats.org/package/"
                                                "2006/relationships/metadata/core-properties\" "
                                                "Target=\"/docProps/core.xml\"/>"))
             .toUtf8()});
    if (!m_coreProperties.isEmpty())
        entries.append({QStringLiteral("docProps/core.xml"), m_coreProperties});
    QString sequence = QStringLiteral("<FixedDocumentSequence xmlns=\"%1\">").arg(ns);
    // Opened and closed the same number of times, so the markup stays well formed at any depth. At
    // depth 0 both strings are empty.
    sequence += QStringLiteral("<n>").repeated(m_sequenceDepth);
    for (int d = 0; d < m_documents.size(); ++d)
        sequence +=
            QStringLiteral("<DocumentReference Source=\"/Documents/%1/FixedDocument.fdoc\"/>")
                .arg(d + 1);
    sequence += QStringLiteral("</n>").repeated(m_sequenceDepth);
    sequence += QStringLiteral("</FixedDocumentSequence>");
    entries.append({QStringLiteral("FixedDocumentSequence.fdseq"), sequence.toUtf8()});
    // Documents and pages are counted from 0 in the writer's lists but from 1 in part names:
    // document 0, page 2 is Documents/1/Pages/3.fpage.
    for (int d = 0; d < m_documents.size(); ++d) {
        QString document = QStringLiteral("<FixedDocument xmlns=\"%1\">").arg(ns);
        const QList<Page>& pages = m_documents[d];
        for (int p = 0; p < pages.size(); ++p) {
            // Without a leading slash, as the zip entry is named; the Source attribute below adds
            // the slash to make it an absolute part name.
            const QString pagePart =
                QStringLiteral("Documents/%1/Pages/%2.fpage").arg(d + 1).arg(p + 1);
            QString target;
            // The loop runs on after a match, so the last name set for a page wins.
            for (const ZipEntry& named : m_linkTargets)
                if (named.first == QStringLiteral("%1/%2").arg(d).arg(p))
                    target = QString::fromUtf8(named.second);
            document += target.isEmpty()
                            ? QStringLiteral("<PageContent Source=\"/%1\"/>").arg(pagePart)
                            : QStringLiteral("<PageContent Source=\"/%1\"><PageContent.LinkTargets>"
                                             "<LinkTarget Name=\"%2\"/></PageContent.LinkTargets>"
                                             "</PageContent>")
                                  .arg(pagePart, target);
            // Passing the strings in one arg call substitutes them in a single pass, so text like
            // "%1" inside a page's body is left as it is.
            const QString page =
                QStringLiteral("<FixedPage xmlns=\"%1\" xml:lang=\"en-US\" Width=\"%2\" "
                               "Height=\"%3\">%4</FixedPage>")
                    .arg(ns, number(pages[p].width), number(pages[p].height), pages[p].body);
            // Goes in front of the root element, where XML requires a declaration to stand.
            const QString declaration =
                m_pageEncoding == Encoding::Utf8
                    ? QString()
                    : QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\"?>");
            entries.append({pagePart, encodedMarkup(declaration + page, m_pageEncoding)});
        }
        document += QStringLiteral("</FixedDocument>");
        entries.append(
            {QStringLiteral("Documents/%1/FixedDocument.fdoc").arg(d + 1), document.toUtf8()});
        // Structures are keyed by the index from 0 as text. One whose index matches no document is
        // not written.
        for (const ZipEntry& structure : m_structures) {
            if (structure.first != QString::number(d))
                continue;
            entries.append({QStringLiteral("Documents/%1/Structure/DocStructure.struct").arg(d + 1),
                            structure.second});
            entries.append(
                {QStringLiteral("Documents/%1/_rels/FixedDocument.fdoc.rels").arg(d + 1),
                 QByteArrayLiteral(
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"S0\" "
                     "Type=\"http://schemas.microsoft.com/xps/2005/06/documentstructure\" "
                     "Target=\"Structure/DocStructure.struct\"/></Relationships>")});
        }
    }
    // Part names are absolute but zip names are not, so one leading slash is removed. An empty
    // name stays empty and yields an entry without a name.
    for (const ZipEntry& part : m_parts)
        entries.append({part.first.mid(part.first.startsWith('/') ? 1 : 0), part.second});
    // Only the part itself goes; references to it in the sequence, documents and relationships
    // remain.
    entries.removeIf([this](const ZipEntry& entry) { return m_omitted.contains(entry.first); });
    // Replaces the data of entries that already exist and adds none, so overriding an omitted or
    // unknown name has no effect. With several overrides for one name, the last wins.
    for (const ZipEntry& override : m_overrides)
        for (ZipEntry& entry : entries)
            if (entry.first == override.first)
                entry.second = override.second;
    if (m_pieceSize > 0) {
        QList<ZipEntry> pieced;
        for (const ZipEntry& entry : entries) {
            if (entry.first == QLatin1String("[Content_Types].xml")) {
                pieced.append(entry);
                continue;
            }
            // Rounds up: 10 bytes in pieces of 4 give three pieces of 4, 4 and 2 bytes, the third
            // named "[2].last.piece". An empty part still gets one piece, "[0].last.piece", so
            // that it does not vanish.
            const int count = qMax(1, int((entry.second.size() + m_pieceSize - 1) / m_pieceSize));
            for (int i = 0; i < count; ++i)
                pieced.append({QStringLiteral("%1/[%2].%3piece")
                                   .arg(entry.first)
                                   .arg(i)
                                   .arg(i == count - 1 ? "last." : ""),
                               entry.second.mid(i * m_pieceSize, m_pieceSize)});
        }
        entries = pieced;
    }
    return zip(entries, m_compression);
}

// The package is built only once the file is open. An existing file is replaced, but a missing
// folder is not created and makes this return false.
bool XpsWriter::save(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(package()) >= 0;
}

// UTF-16 is written one code unit at a time, so a character outside the basic plane keeps its
// surrogate pair. "A" becomes 41 00 in little-endian and 00 41 in big-endian.
QByteArray encodedMarkup(const QString& markup, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return markup.toUtf8();
    const bool little = encoding == Encoding::Utf16Le;
    QByteArray out = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar unit : markup) {
        const char high = char(unit.unicode() >> 8);
        const char low = char(unit.unicode() & 0xFF);
        out.append(little ? low : high);
        out.append(little ? high : low);
    }
    return out;
}

// The placeholders for the edges are used twice to name four corners: x 10, y 10 and a size of 20
// by 20 give "M 10,10 L 30,10 30,30 10,30 Z".
QString filledRect(double x, double y, double width, double height, const QString& color)
{
    return QStringLiteral("<Path Fill=\"%1\" Data=\"M %2,%3 L %4,%3 %4,%5 %2,%5 Z\"/>")
        .arg(color, number(x), number(y), number(x + width), number(y + height));
}

// The geometry is written once as a resource and each path only refers to it, so the markup stays
// small while the work for a reader that expands every reference grows with paths times arcs. End
// points wrap to stay below 50: arc 60 ends at 10,30.
QString slowToRead(int paths, int arcs)
{
    QString figures = QStringLiteral("M 0,0");
    for (int i = 0; i < arcs; ++i)
        figures += QStringLiteral(" A 5,5 30 1 1 %1,%2").arg(i % 50).arg(i * 3 % 50);
    return QStringLiteral("<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key=\"g\" "
                          "Figures=\"%1\"/></ResourceDictionary></FixedPage.Resources>"
                          "<Canvas Clip=\"M 0,0 L 0.001,0 0.001,0.001 Z\">%2</Canvas>")
        .arg(figures, QStringLiteral("<Path Fill=\"#FFFF0000\" Data=\"{StaticResource g}\"/>")
                          .repeated(paths));
}

QByteArray singleRectPackage(double pageWidth, double pageHeight, double x, double y, double size,
                             const QString& color, Flavor flavor, Compression compression)
{
    XpsWriter writer;
    writer.setFlavor(flavor);
    writer.setCompression(compression);
    writer.addDocument({Page{pageWidth, pageHeight, filledRect(x, y, size, size, color)}});
    return writer.package();
}

QByteArray cmykJpeg(const QList<QList<int>>& patches, const QByteArray& profile)
{
    const int width = 8 * int(patches.size());
    QByteArray pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < width; ++x)
            for (int ink : patches[x / 8])
                pixels.append(char(255 - ink));
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int failed =
        tjCompress2(handle, reinterpret_cast<const unsigned char*>(pixels.constData()), width, 0, 8,
                    TJPF_CMYK, &out, &size, TJSAMP_444, 100, 0);
    QByteArray jpeg = failed ? QByteArray() : QByteArray(reinterpret_cast<char*>(out), int(size));
    tjFree(out);
    tjDestroy(handle);
    return jpeg.isEmpty() || profile.isEmpty() ? jpeg : withJpegProfile(jpeg, profile);
}

QByteArray withJpegProfile(const QByteArray& jpeg, const QByteArray& profile, int chunk,
                           bool reversed)
{
    QByteArray markers;
    const int count = int((profile.size() + chunk - 1) / chunk);
    for (int n = 0; n < count; ++n) {
        const int i = reversed ? count - 1 - n : n;
        const QByteArray body = QByteArray("ICC_PROFILE\0", 12) + char(i + 1) + char(count) +
                                profile.mid(i * chunk, chunk);
        const int length = int(body.size()) + 2;
        markers += QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + body;
    }
    return jpeg.left(2) + markers + jpeg.mid(2);
}

namespace {

QByteArray solidPixels(int width, int height, const QList<int>& samples)
{
    QByteArray pixel;
    for (int sample : samples)
        pixel.append(char(sample));
    return pixel.repeated(width * height);
}

void appendBig32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

void appendPngChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    appendBig32(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    appendBig32(png, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                   uInt(typed.size()))));
}

void appendLittle(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray zlibStream(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray packed(int(size), '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()));
    packed.resize(int(size));
    return packed;
}

QByteArray solidJpeg(int width, int height, const QList<int>& samples)
{
    const QByteArray pixels = solidPixels(width, height, samples);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool grey = samples.size() == 1;
    const int failed = tjCompress2(handle, reinterpret_cast<const unsigned char*>(pixels.data()),
                                   width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &out, &size,
                                   grey ? TJSAMP_GRAY : TJSAMP_444, 100, 0);
    QByteArray jpeg = failed ? QByteArray() : QByteArray(reinterpret_cast<char*>(out), int(size));
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

QByteArray solidPng(int width, int height, const QList<int>& samples, const QByteArray& iccp,
                    PngSamples layout)
{
    static const char kColourTypes[] = {0, 0, 4, 2, 6}; // by the number of samples
    QByteArray header;
    appendBig32(header, quint32(width));
    appendBig32(header, quint32(height));
    const char colourType = layout == PngSamples::Palette ? 3 : kColourTypes[samples.size()];
    header +=
        QByteArray(1, layout == PngSamples::Sixteen ? 16 : 8) + colourType + QByteArray(3, '\0');
    QByteArray pixel; // one pixel as stored
    for (int sample : samples)
        pixel += layout == PngSamples::Sixteen ? QByteArray(2, char(sample))
                                               : QByteArray(1, char(sample));
    if (layout == PngSamples::Palette)
        pixel = QByteArray(1, '\0'); // the palette's one entry
    QByteArray rows;
    for (int y = 0; y < height; ++y)
        rows += QByteArray(1, '\0') + pixel.repeated(width); // no filter
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendPngChunk(png, "IHDR", header);
    if (!iccp.isEmpty())
        appendPngChunk(png, "iCCP", QByteArray("profile\0\0", 9) + iccp);
    if (layout == PngSamples::Palette)
        appendPngChunk(png, "PLTE", solidPixels(1, 1, samples));
    appendPngChunk(png, "IDAT", zlibStream(rows));
    appendPngChunk(png, "IEND", {});
    return png;
}

QByteArray solidTiff(int width, int height, const QList<int>& samples, const QByteArray& profile,
                     qint64 declaredSize)
{
    const QByteArray pixels = solidPixels(width, height, samples);
    struct Field {
        quint16 tag, type;
        quint32 count, value;
    };
    const bool rgb = samples.size() == 3;
    // The pixels, then the bits per sample (RGB's three need a place of
    // their own), then the profile; the directory last.
    const quint32 bitsAt = 8 + quint32(pixels.size());
    const quint32 profileAt = bitsAt + (rgb ? 6 : 0);
    QList<Field> fields = {{256, 4, 1, quint32(width)},
                           {257, 4, 1, quint32(height)},
                           {258, 3, quint32(samples.size()), rgb ? bitsAt : 8},
                           {259, 3, 1, 1},
                           {262, 3, 1, rgb ? 2u : 1u},
                           {273, 4, 1, 8},
                           {277, 3, 1, quint32(samples.size())},
                           {278, 4, 1, quint32(height)},
                           {279, 4, 1, quint32(pixels.size())}};
    if (!profile.isEmpty())
        fields.append({34675, 7,
                       declaredSize >= 0 ? quint32(declaredSize) : quint32(profile.size()),
                       profileAt});
    QByteArray tiff("II*\0", 4);
    appendLittle(tiff, profileAt + quint32(profile.size()), 4); // the directory's place
    tiff += pixels;
    if (rgb)
        for (int i = 0; i < 3; ++i)
            appendLittle(tiff, 8, 2);
    tiff += profile;
    appendLittle(tiff, quint32(fields.size()), 2);
    for (const Field& field : fields) {
        appendLittle(tiff, field.tag, 2);
        appendLittle(tiff, field.type, 2);
        appendLittle(tiff, field.count, 4);
        appendLittle(tiff, field.value, 4);
    }
    appendLittle(tiff, 0, 4); // no further directory
    return tiff;
}

} // namespace xpstest
