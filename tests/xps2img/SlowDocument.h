#pragma once

#include "XpsWriter.h"

// Pages that take a while each at 300 dpi: a run to interrupt, or to watch
// while its render processes work; extra is added to every page's markup.
namespace xpstest {

inline QByteArray slowDocument(int pageCount, const QString& extra = QString())
{
    XpsWriter writer;
    QList<Page> pages;
    for (int i = 0; i < pageCount; ++i)
        pages.append(Page{
            960, 960,
            QStringLiteral("<Path Data=\"M 0,0 L 960,0 960,960 0,960 Z\"><Path.Fill>"
                           "<RadialGradientBrush Center=\"480,480\" GradientOrigin=\"400,400\" "
                           "RadiusX=\"%1\" RadiusY=\"480\" MappingMode=\"Absolute\">"
                           "<RadialGradientBrush.GradientStops>"
                           "<GradientStop Color=\"#FFFF0000\" Offset=\"0\"/>"
                           "<GradientStop Color=\"#FF00FF00\" Offset=\"1\"/>"
                           "</RadialGradientBrush.GradientStops></RadialGradientBrush>"
                           "</Path.Fill></Path>")
                    .arg(300 + i) +
                extra});
    writer.addDocument(pages);
    return writer.package();
}

} // namespace xpstest
