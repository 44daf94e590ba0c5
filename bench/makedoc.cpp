// Writes the benchmark documents with the tests' XPS writer.
//
//   xps2img_bench_doc OUT.xps [PAGES [SHAPE]]
// Without a shape: N A4 pages of text set in an embedded font (DejaVu Sans
// from fonts-dejavu-core), with a rule, a gradient band and a small image on
// each, like a report printed to XPS. The shapes:
//   small            one-inch squares with one rectangle each: a document where
//                    the page count, not the drawing, is what costs;
//   shared MEGABYTES every page uses one resource dictionary that inflates to
//                    MEGABYTES: a small package each document thread inflates;
//   a2               the report's pages at A2 (four A4 pages' area), in two
//                    columns: few large pages;
//   form             a filled-in form, as tax forms and statements are: boxes,
//                    rules and thousands of short text runs a page, in six
//                    embedded fonts at small sizes (where the glyph caches and
//                    FreeType's lock are busiest);
//   images           pages of photographs: four large JPEG images a page, each
//                    page its own, and a caption;
//   poster           A1 pages with a large image, big headings and columns
//                    of text: a few very large pages.
#include "XpsWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

using namespace xpstest;

namespace {

constexpr double kA4Width = 210 / 25.4 * 96;
constexpr double kA4Height = 297 / 25.4 * 96;
const QString kWords = QStringLiteral(
    "The quick brown fox jumps over the lazy dog while the batch renders every page of the "
    "document at three hundred dots per inch, 0123456789 and more.");

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A picture no encoder makes small: smooth gradients crossed by a pattern.
QImage picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / width + seed * 37) % 256,
                                (y * 255 / height + seed * 91) % 256,
                                128 + ((x ^ y) + seed) % 128));
    return image;
}

bool addFont(XpsWriter& writer, const QString& file)
{
    QFile font(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + file);
    if (!font.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "needs fonts-dejavu-core\n");
        return false;
    }
    writer.addPart(QStringLiteral("/Resources/Fonts/") + file, font.readAll());
    return true;
}

QString glyphs(const QString& font, double size, double x, double y, const QString& text,
               const QString& color = QStringLiteral("#FF000000"))
{
    return QStringLiteral("<Glyphs Fill=\"%1\" FontUri=\"/Resources/Fonts/%2\" "
                          "FontRenderingEmSize=\"%3\" OriginX=\"%4\" OriginY=\"%5\" "
                          "UnicodeString=\"%6\"/>")
        .arg(color, font)
        .arg(size)
        .arg(x)
        .arg(y)
        .arg(text);
}

QString imageRect(const QString& part, double x, double y, double width, double height,
                  int pixelsWide, int pixelsHigh)
{
    return QStringLiteral("<Path Data=\"M %1,%2 L %3,%2 %3,%4 %1,%4 Z\"><Path.Fill>"
                          "<ImageBrush ImageSource=\"%5\" Viewbox=\"0,0,%6,%7\" "
                          "ViewboxUnits=\"Absolute\" Viewport=\"%1,%2,%8,%9\" "
                          "ViewportUnits=\"Absolute\"/></Path.Fill></Path>")
        .arg(x)
        .arg(y)
        .arg(x + width)
        .arg(y + height)
        .arg(part)
        .arg(pixelsWide)
        .arg(pixelsHigh)
        .arg(width)
        .arg(height);
}

QString gradientBand(double width)
{
    return QStringLiteral(
               "<Path Data=\"M 60,40 L %1,40 %1,100 60,100 Z\"><Path.Fill>"
               "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"60,0\" "
               "EndPoint=\"%1,0\"><LinearGradientBrush.GradientStops>"
               "<GradientStop Color=\"#FF2050A0\" Offset=\"0\"/>"
               "<GradientStop Color=\"#FFE0F0FF\" Offset=\"1\"/>"
               "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>")
        .arg(width - 60);
}

int smallPages(const QString& out, int pageCount)
{
    XpsWriter writer;
    writer.addDocument(QList<Page>(pageCount, Page{96, 96, filledRect(8, 8, 80, 80, "#FF2050A0")}));
    return writer.save(out) ? 0 : 1;
}

int sharedDictionary(const QString& out, int pageCount, qsizetype megabytes)
{
    QByteArray dictionary =
        "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
        "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
        "<SolidColorBrush x:Key=\"red\" Color=\"#FFFF0000\"/><!--";
    dictionary.append(QByteArray(megabytes << 20, ' '));
    dictionary.append("--></ResourceDictionary>");
    XpsWriter writer;
    writer.addPart(QStringLiteral("/Resources/shared.dict"), dictionary);
    dictionary.clear();
    writer.addDocument(QList<Page>(
        pageCount,
        Page{96, 96,
             QStringLiteral("<Canvas><Canvas.Resources><ResourceDictionary "
                            "Source=\"/Resources/shared.dict\"/></Canvas.Resources>"
                            "<Path Fill=\"{StaticResource red}\" Data=\"M 8,8 L 88,8 88,88 "
                            "8,88 Z\"/></Canvas>")}));
    return writer.save(out) ? 0 : 1;
}

int report(const QString& out, int pageCount, bool a2)
{
    XpsWriter writer;
    if (!addFont(writer, QStringLiteral("DejaVuSans.ttf")))
        return 1;
    writer.addPart(QStringLiteral("/Resources/Images/picture.png"),
                   encoded(picture(160, 120, 0), "PNG"));
    const double scale = a2 ? 2 : 1; // A2 is twice A4 each way
    const double width = kA4Width * scale, height = kA4Height * scale;
    const int columns = a2 ? 2 : 1;
    const int lines = a2 ? 2 * 52 + 6 : 52;
    QList<Page> pages;
    for (int p = 0; p < pageCount; ++p) {
        QString body = gradientBand(width);
        body += imageRect(QStringLiteral("/Resources/Images/picture.png"), 500, 120, 160, 120, 160,
                          120);
        for (int line = 0; line < lines; ++line) {
            const double y = 140 + line * 18.5;
            const QString text = kWords.mid((line * 7 + p) % 40, 70 - (line % 3) * 8);
            for (int column = 0; column < columns; ++column)
                body += glyphs(QStringLiteral("DejaVuSans.ttf"), line % 10 == 0 ? 16 : 12,
                               60 + column * width / 2, y,
                               line >= 5 && line < 12 ? text.left(30) : text);
            if (line % 13 == 12)
                body += filledRect(60, y + 4, width - 120, 1, QStringLiteral("#FFC00000"));
        }
        pages.append(Page{width, height, body});
    }
    writer.addDocument(pages);
    return writer.save(out) ? 0 : 1;
}

// One row of a form: a label, a boxed field holding a value, and small print.
QString formRow(const QStringList& fonts, int page, int row, double y)
{
    const int seed = page * 131 + row * 17;
    const QString label =
        QStringLiteral("%1 %2").arg(row + 1).arg(kWords.mid(seed % 60, 18 + seed % 14));
    QString markup = glyphs(fonts[row % 2], 7, 40, y, label);
    for (int field = 0; field < 4; ++field) {
        const double x = 300 + field * 115;
        markup += QStringLiteral("<Path Stroke=\"#FF606060\" StrokeThickness=\"0.5\" "
                                 "Data=\"M %1,%2 L %3,%2 %3,%4 %1,%4 Z\"/>")
                      .arg(x)
                      .arg(y - 9)
                      .arg(x + 108)
                      .arg(y + 3);
        const long value = (seed * 7919L + field * 104729L) % 9999999;
        markup +=
            glyphs(fonts[2 + field % 3], 8, x + 4, y,
                   QStringLiteral("%1.%2").arg(value / 100).arg(value % 100, 2, 10, QChar('0')),
                   QStringLiteral("#FF102060"));
    }
    if (row % 4 == 3)
        markup += glyphs(fonts[5], 5.5, 40, y + 7, kWords.mid(seed % 50, 80));
    return markup;
}

int form(const QString& out, int pageCount)
{
    const QStringList fonts{
        QStringLiteral("DejaVuSans.ttf"),          QStringLiteral("DejaVuSans-Bold.ttf"),
        QStringLiteral("DejaVuSansMono.ttf"),      QStringLiteral("DejaVuSerif.ttf"),
        QStringLiteral("DejaVuSansCondensed.ttf"), QStringLiteral("DejaVuSerif-Italic.ttf")};
    XpsWriter writer;
    for (const QString& font : fonts)
        if (!addFont(writer, font))
            return 1;
    QList<Page> pages;
    for (int p = 0; p < pageCount; ++p) {
        QString body = glyphs(
            fonts[1], 14, 40, 50,
            QStringLiteral("Statement of account, form %1, page %2").arg(1040 + p % 7).arg(p + 1));
        body += filledRect(40, 58, kA4Width - 80, 1.5, QStringLiteral("#FF000000"));
        for (int row = 0; row < 70; ++row) {
            const double y = 80 + row * 14.5;
            body += formRow(fonts, p, row, y);
            if (row % 10 == 9)
                body += filledRect(40, y + 8, kA4Width - 80, 0.5, QStringLiteral("#FF808080"));
        }
        pages.append(Page{kA4Width, kA4Height, body});
    }
    writer.addDocument(pages);
    return writer.save(out) ? 0 : 1;
}

int images(const QString& out, int pageCount)
{
    XpsWriter writer;
    if (!addFont(writer, QStringLiteral("DejaVuSans.ttf")))
        return 1;
    constexpr int kPerPage = 4, kWide = 1200, kHigh = 900;
    QList<Page> pages;
    for (int p = 0; p < pageCount; ++p) {
        QString body;
        for (int i = 0; i < kPerPage; ++i) {
            const QString part = QStringLiteral("/Resources/Images/photo%1-%2.jpg").arg(p).arg(i);
            writer.addPart(part, encoded(picture(kWide, kHigh, p * kPerPage + i), "JPEG", 90));
            body += imageRect(part, 40 + (i % 2) * 360, 60 + (i / 2) * 500, 340, 255, kWide, kHigh);
            body += glyphs(QStringLiteral("DejaVuSans.ttf"), 10, 40 + (i % 2) * 360,
                           335 + (i / 2) * 500, kWords.left(50));
        }
        pages.append(Page{kA4Width, kA4Height, body});
    }
    writer.addDocument(pages);
    return writer.save(out) ? 0 : 1;
}

int poster(const QString& out, int pageCount)
{
    XpsWriter writer;
    if (!addFont(writer, QStringLiteral("DejaVuSans.ttf")) ||
        !addFont(writer, QStringLiteral("DejaVuSerif-Bold.ttf")))
        return 1;
    const double width = kA4Width * 2 * std::sqrt(2.0), height = kA4Height * 2 * std::sqrt(2.0);
    QList<Page> pages;
    for (int p = 0; p < pageCount; ++p) {
        const QString part = QStringLiteral("/Resources/Images/poster%1.jpg").arg(p);
        writer.addPart(part, encoded(picture(1600, 1000, p), "JPEG", 90));
        QString body = gradientBand(width);
        body += glyphs(QStringLiteral("DejaVuSerif-Bold.ttf"), 72, 80, 220, kWords.left(24));
        body += imageRect(part, 80, 280, width - 160, (width - 160) * 1000 / 1600, 1600, 1000);
        for (int line = 0; line < 90; ++line)
            for (int column = 0; column < 3; ++column)
                body +=
                    glyphs(QStringLiteral("DejaVuSans.ttf"), 14, 80 + column * (width - 160) / 3,
                           1400 + line * 20, kWords.mid((line * 5 + column + p) % 40, 48));
        pages.append(Page{width, height, body});
    }
    writer.addDocument(pages);
    return writer.save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: xps2img_bench_doc OUT.xps [PAGES [SHAPE]]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int pageCount = argc > 2 ? std::atoi(argv[2]) : 32;
    const QByteArray shape = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (shape == "small")
        return smallPages(out, pageCount);
    if (shape == "shared" && argc > 4)
        return sharedDictionary(out, pageCount, std::atoll(argv[4]));
    if (shape == "form")
        return form(out, pageCount);
    if (shape == "images")
        return images(out, pageCount);
    if (shape == "poster")
        return poster(out, pageCount);
    if (shape.isEmpty() || shape == "a2")
        return report(out, pageCount, shape == "a2");
    std::fprintf(stderr, "xps2img_bench_doc: unknown shape %s\n", shape.constData());
    return 2;
}
