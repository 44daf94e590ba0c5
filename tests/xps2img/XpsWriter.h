#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Builds small XPS packages for the converter's tests: a zip written here
// (stored or deflated, CRCs from zlib) holding the parts a FixedDocumentSequence
// needs, and FixedPage markup given by the test.
namespace xpstest {

enum class Flavor { Microsoft, OpenXps };
enum class Compression { Stored, Deflated };
// How FixedPage markup is written: UTF-8, or UTF-16 with its byte order mark
// and an XML declaration that says so, as Word writes it.
enum class Encoding { Utf8, Utf16Le, Utf16Be };

// One FixedPage: its size in XPS units (1/96 inch) and the markup inside it.
struct Page {
    double width = 960;
    double height = 480;
    QString body;
};

using ZipEntry = QPair<QString, QByteArray>;

class XpsWriter {
public:
    void setFlavor(Flavor flavor) { m_flavor = flavor; }
    void setCompression(Compression compression) { m_compression = compression; }
    void setPageEncoding(Encoding encoding) { m_pageEncoding = encoding; }
    // Each call adds one FixedDocument to the sequence, in order.
    void addDocument(const QList<Page>& pages) { m_documents.append(pages); }
    // A resource part (font, image), by its absolute part name ("/Resources/a.png");
    // an empty name makes a zip entry without a name, as some broken writers do.
    void addPart(const QString& name, const QByteArray& data) { m_parts.append({name, data}); }

    // Splits every part but [Content_Types].xml into pieces of at most this
    // many bytes ("name/[0].piece" … "name/[n].last.piece"), as .NET and Office
    // write large parts; 0 (the default) keeps each part whole.
    void setPieceSize(int bytes) { m_pieceSize = bytes; }

    // Declares a part's content type by name ("/Resources/a.bin"), overriding
    // the one its extension would give.
    void setContentType(const QString& name, const QString& type)
    {
        m_contentTypes.append({name, type.toUtf8()});
    }

    // Writes data in place of a part the writer makes itself ("_rels/.rels",
    // "Documents/1/FixedDocument.fdoc"), for packages whose frame is damaged.
    void overridePart(const QString& name, const QByteArray& data)
    {
        m_overrides.append({name, data});
    }

    // The package's core properties: docProps/core.xml with this markup, and
    // the package's relationship to it.
    void setCoreProperties(const QByteArray& markup) { m_coreProperties = markup; }
    // The DocumentStructure of the FixedDocument at index (from 0), with the
    // document's relationship to it.
    void setDocumentStructure(int document, const QByteArray& markup)
    {
        m_structures.append({QString::number(document), markup});
    }

    // Names a page (by document and page index, from 0) as a target that
    // links inside the package can lead to ("…FixedDocument.fdoc#name").
    void setLinkTarget(int document, int page, const QString& name)
    {
        m_linkTargets.append({QStringLiteral("%1/%2").arg(document).arg(page), name.toUtf8()});
    }

    // Leaves a part out of the package although the documents list it.
    void omitPart(const QString& name) { m_omitted.append(name); }
    // Puts the sequence's document references inside this many levels of an
    // element that means nothing, as a hostile package may.
    void nestSequence(int depth) { m_sequenceDepth = depth; }

    QByteArray package() const;
    bool save(const QString& path) const;

    // A zip archive of these entries, in this order.
    static QByteArray zip(const QList<ZipEntry>& entries, Compression compression);
    // The page's default namespace for a flavor.
    static QString pageNamespace(Flavor flavor);

private:
    QString contentTypeOverrides() const;

    Flavor m_flavor = Flavor::Microsoft;
    Compression m_compression = Compression::Deflated;
    Encoding m_pageEncoding = Encoding::Utf8;
    QList<QList<Page>> m_documents;
    QList<ZipEntry> m_parts;
    QStringList m_omitted;
    QList<ZipEntry> m_overrides;
    QList<ZipEntry> m_contentTypes;
    QByteArray m_coreProperties;
    QList<ZipEntry> m_structures;  // by document index
    QList<ZipEntry> m_linkTargets; // by "document/page"
    int m_pieceSize = 0;
    int m_sequenceDepth = 0;
};

// Markup as bytes: UTF-8, or UTF-16 after its byte order mark.
QByteArray encodedMarkup(const QString& markup, Encoding encoding);

// Markup helpers, in XPS units.
QString filledRect(double x, double y, double width, double height, const QString& color);
// Page markup MuPDF takes many seconds and gigabytes to read: thousands of
// paths (outside an empty clip, so drawing them costs nothing), each the same
// geometry of a hundred large arcs, which MuPDF parses and flattens anew for
// every path. For the tests of the time budget. Fewer paths of more arcs
// cost MuPDF as much, and our own check of the markup (which reads each
// element once) less, for a budget that must cover the opening too.
QString slowToRead(int paths, int arcs = 100);
// A one-page document with a single filled rectangle: the usual fixture.
QByteArray singleRectPackage(double pageWidth, double pageHeight, double x, double y, double size,
                             const QString& color, Flavor flavor = Flavor::Microsoft,
                             Compression compression = Compression::Deflated);

// A CMYK JPEG of 8 × 8 pixel patches side by side, each one colour of C, M,
// Y, K from 0 to 255, stored inverted with Adobe's marker as Photoshop writes
// it (quality 100, no subsampling); profile, when given, embedded in APP2
// chunks. Empty when TurboJPEG fails.
QByteArray cmykJpeg(const QList<QList<int>>& patches, const QByteArray& profile);

// The most of a profile one APP2 segment holds.
constexpr int kJpegProfileChunk = 65519 - 14;
// jpeg with profile in APP2 "ICC_PROFILE" segments of at most chunk bytes of
// it, right after its start marker; reversed writes them last piece first
// (their sequence numbers say the order).
QByteArray withJpegProfile(const QByteArray& jpeg, const QByteArray& profile,
                           int chunk = kJpegProfileChunk, bool reversed = false);
// Images of one colour, 8 bits a sample, samples being 1 (grey) or 3 (RGB)
// values, and for PNG also 2 (grey, alpha) or 4 (RGBA). The JPEG at quality
// 100 without subsampling; the PNG with iccp, when given, as its iCCP chunk's
// compressed profile (zlibStream), its samples of 16 bits (each byte the
// sample's) or a palette of the one RGB colour when layout says; the TIFF uncompressed with profile
// in tag 34675, whose count is declaredSize when that is not -1.
QByteArray solidJpeg(int width, int height, const QList<int>& samples);
enum class PngSamples { Eight, Sixteen, Palette };
QByteArray solidPng(int width, int height, const QList<int>& samples, const QByteArray& iccp = {},
                    PngSamples layout = PngSamples::Eight);
QByteArray solidTiff(int width, int height, const QList<int>& samples,
                     const QByteArray& profile = {}, qint64 declaredSize = -1);
// bytes as a zlib stream.
QByteArray zlibStream(const QByteArray& bytes);

} // namespace xpstest
