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
    int m_pieceSize = 0;
    int m_sequenceDepth = 0;
};

// Markup as bytes: UTF-8, or UTF-16 after its byte order mark.
QByteArray encodedMarkup(const QString& markup, Encoding encoding);

// Markup helpers, in XPS units.
QString filledRect(double x, double y, double width, double height, const QString& color);
// A one-page document with a single filled rectangle: the usual fixture.
QByteArray singleRectPackage(double pageWidth, double pageHeight, double x, double y, double size,
                             const QString& color, Flavor flavor = Flavor::Microsoft,
                             Compression compression = Compression::Deflated);

// A CMYK JPEG of 8 × 8 pixel patches side by side, each one colour of C, M,
// Y, K from 0 to 255, stored inverted with Adobe's marker as Photoshop writes
// it (quality 100, no subsampling); profile, when given, embedded in APP2
// chunks. Empty when TurboJPEG fails.
QByteArray cmykJpeg(const QList<QList<int>>& patches, const QByteArray& profile);

} // namespace xpstest
