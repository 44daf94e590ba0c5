/*
 * Builds the label's rich text in one left-to-right scan that keeps complete anchors as links and
 * escapes the rest, and separately judges whether an address may be opened. The scan accepts
 * whatever address an anchor holds; only mayOpenLink looks at its scheme and host.
 */
#include "LinkMarkup.h"

#include <QUrl>

namespace lumenfold::news {

QString linkLabelRichText(const QString& caption)
{
    static const QString open = QStringLiteral("<a href=\"");
    static const QString endOfAddress = QStringLiteral("\">");
    static const QString close = QStringLiteral("</a>");

    QString richText;
    qsizetype done = 0;
    while (done < caption.size()) {
        const qsizetype start = caption.indexOf(open, done);
        if (start < 0)
            break;
        const qsizetype addressStart = start + open.size();
        const qsizetype addressEnd = caption.indexOf(endOfAddress, addressStart);
        const qsizetype titleStart = addressEnd + endOfAddress.size();
        // Without an address end, titleStart means nothing, so the search is skipped and both
        // failures arrive as a negative titleEnd.
        const qsizetype titleEnd = addressEnd < 0 ? -1 : caption.indexOf(close, titleStart);
        // Leaves done before the unfinished anchor, so the last append escapes it as plain text.
        if (titleEnd < 0)
            break;
        richText += caption.mid(done, start - done).toHtmlEscaped();
        richText += QStringLiteral("<a href=\"") +
                    caption.mid(addressStart, addressEnd - addressStart).toHtmlEscaped() +
                    QStringLiteral("\">") +
                    caption.mid(titleStart, titleEnd - titleStart).toHtmlEscaped() +
                    QStringLiteral("</a>");
        done = titleEnd + close.size();
    }
    richText += caption.mid(done).toHtmlEscaped();
    return richText;
}

bool mayOpenLink(const QString& address)
{
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace lumenfold::news
