// Writes the benchmark document: N A4 pages of text set in an embedded font
// (DejaVu Sans from fonts-dejavu-core), with a rule, a gradient band and a
// small image on each, like a report printed to XPS.
//
//   xps2img_bench_doc OUT.xps [PAGES [small | shared MEGABYTES | a2]]
// With "small", the pages are one-inch squares with one rectangle each: a
// document where the page count, not the drawing, is what costs. With
// "shared", every page uses one resource dictionary that inflates to
// MEGABYTES: a small package that each document thread must inflate again.
// With "a2", the report's pages are A2 (four A4 pages' area), in two columns:
// a document of few large pages.
#include "XpsWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace xpstest;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: xps2img_bench_doc OUT.xps [PAGES]\n");
        return 2;
    }
    const int pageCount = argc > 2 ? std::atoi(argv[2]) : 32;
    if (argc > 3 && QByteArray(argv[3]) == "small") {
        XpsWriter writer;
        writer.addDocument(
            QList<Page>(pageCount, Page{96, 96, filledRect(8, 8, 80, 80, "#FF2050A0")}));
        return writer.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    if (argc > 4 && QByteArray(argv[3]) == "shared") {
        QByteArray dictionary =
            "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
            "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
            "<SolidColorBrush x:Key=\"red\" Color=\"#FFFF0000\"/><!--";
        dictionary.append(QByteArray(qsizetype(std::atoll(argv[4])) << 20, ' '));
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
        return writer.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    QFile font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!font.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "needs fonts-dejavu-core\n");
        return 1;
    }
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 160, y * 255 / 120, 128 + (x ^ y) % 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    XpsWriter writer;
    writer.addPart(QStringLiteral("/Resources/Fonts/DejaVuSans.ttf"), font.readAll());
    writer.addPart(QStringLiteral("/Resources/Images/picture.png"), png);
    const QString words = QStringLiteral(
        "The quick brown fox jumps over the lazy dog while the batch renders every page of the "
        "document at three hundred dots per inch, 0123456789 and more.");
    const bool a2 = argc > 3 && QByteArray(argv[3]) == "a2";
    const double scale = a2 ? 2 : 1; // A2 is twice A4 each way
    const double width = 210 / 25.4 * 96 * scale, height = 297 / 25.4 * 96 * scale;
    const int columns = a2 ? 2 : 1;
    const int lines = a2 ? 2 * 52 + 6 : 52;
    QList<Page> pages;
    for (int p = 0; p < pageCount; ++p) {
        QString body =
            QStringLiteral(
                "<Path Data=\"M 60,40 L %1,40 %1,100 60,100 Z\"><Path.Fill>"
                "<LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"60,0\" "
                "EndPoint=\"%1,0\"><LinearGradientBrush.GradientStops>"
                "<GradientStop Color=\"#FF2050A0\" Offset=\"0\"/>"
                "<GradientStop Color=\"#FFE0F0FF\" Offset=\"1\"/>"
                "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>")
                .arg(width - 60);
        body += QStringLiteral("<Path Data=\"M 500,120 L 660,120 660,240 500,240 Z\"><Path.Fill>"
                               "<ImageBrush ImageSource=\"/Resources/Images/picture.png\" "
                               "Viewbox=\"0,0,160,120\" ViewboxUnits=\"Absolute\" "
                               "Viewport=\"500,120,160,120\" ViewportUnits=\"Absolute\"/>"
                               "</Path.Fill></Path>");
        for (int line = 0; line < lines; ++line) {
            const double y = 140 + line * 18.5;
            const QString text = words.mid((line * 7 + p) % 40, 70 - (line % 3) * 8);
            for (int column = 0; column < columns; ++column)
                body += QStringLiteral("<Glyphs Fill=\"#FF000000\" "
                                       "FontUri=\"/Resources/Fonts/DejaVuSans.ttf\" "
                                       "FontRenderingEmSize=\"%1\" OriginX=\"%2\" OriginY=\"%3\" "
                                       "UnicodeString=\"%4\"/>")
                            .arg(line % 10 == 0 ? 16 : 12)
                            .arg(60 + column * width / 2)
                            .arg(y)
                            .arg(line >= 5 && line < 12 ? text.left(30) : text);
            if (line % 13 == 12)
                body += filledRect(60, y + 4, width - 120, 1, QStringLiteral("#FFC00000"));
        }
        pages.append(Page{width, height, body});
    }
    writer.addDocument(pages);
    return writer.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
