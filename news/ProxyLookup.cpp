/*
 * Asks the system which proxy serves an address, packs the answer into one text, and takes that
 * text apart again. querySystemProxy fills the ProxyInfo; GetProxyServer and GetProxyPort each
 * split it at the first colon, and the port part goes through parseInteger. A port that cannot be
 * read surfaces as ProxyPortError.
 */
#include "ProxyLookup.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include <limits>
#include <optional>

namespace lumenfold::news {

namespace {

constexpr quint32 DirectAccess = 1;

std::optional<int> digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    // Only ASCII digits count; digits of other scripts leave value at -1 and are refused.
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (base == 16 && u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (base == 16 && u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    if (value < 0)
        return std::nullopt;
    return value;
}

[[noreturn]] void invalidInteger(const QString& text)
{
    throw ProxyPortError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace

qint32 parseInteger(const QString& text)
{
    qsizetype i = 0;
    const qsizetype length = text.size();
    while (i < length && text[i] == QLatin1Char(' '))
        ++i;

    bool negative = false;
    if (i < length && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }

    // A lone "0" stays decimal because the "0x" test needs a second character, while "0x" alone is
    // consumed as a prefix and then throws for want of digits.
    int base = 10;
    if (i < length && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') ||
                       text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < length && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }

    if (i >= length)
        invalidInteger(text);

    // The magnitude is gathered in 64 bits, and checked after every digit, so
    // it can never overflow however many digits follow.
    const quint64 limit = base == 16 ? quint64{0xFFFFFFFFu}
                                     : (negative ? quint64{0x80000000u} : quint64{0x7FFFFFFFu});
    quint64 magnitude = 0;
    for (; i < length; ++i) {
        const std::optional<int> digit = digitValue(text[i], base);
        if (!digit)
            invalidInteger(text);
        magnitude = magnitude * static_cast<quint64>(base) + static_cast<quint64>(*digit);
        // Checking before the next multiplication keeps magnitude within 32 bits at each step.
        // "2147483648" throws here, but "-2147483648" passes because the negative limit is one
        // higher.
        if (magnitude > limit)
            invalidInteger(text);
    }

    // Two's complement in unsigned arithmetic: a hexadecimal pattern above
    // $7FFFFFFF reads as negative, and "-" negates the 32-bit value.
    quint32 bits = static_cast<quint32>(magnitude);
    // For "-2147483648" the bits 0x80000000 negate to themselves and read as the minimum;
    // "-$FFFFFFFF" gives 1.
    if (negative)
        bits = 0u - bits;
    return static_cast<qint32>(bits);
}

QString GetProxyServer(const ProxyInfo& info)
{
    if (info.accessType != NamedProxy)
        return QString();
    const qsizetype colon = info.proxy.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return QString();
    return info.proxy.left(colon);
}

qint32 GetProxyPort(const ProxyInfo& info)
{
    // Returning first matters: a direct answer carries an empty text, which parseInteger would
    // refuse.
    if (info.accessType != NamedProxy)
        return 0;
    const qsizetype colon = info.proxy.indexOf(QLatin1Char(':'));
    return parseInteger(colon < 0 ? info.proxy : info.proxy.mid(colon + 1));
}

ProxyInfo querySystemProxy(const QUrl& feedUrl)
{
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(feedUrl));
    // The emptiness test must come first, as front() needs an element. Only the first proxy in the
    // list is considered.
    if (proxies.isEmpty() || proxies.front().type() != QNetworkProxy::HttpProxy)
        return ProxyInfo{DirectAccess, QString()};

    const QNetworkProxy& proxy = proxies.front();
    QString host = proxy.hostName();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // QNetworkProxy keeps 0 for a proxy named without a port.
    if (proxy.port() == 0)
        return ProxyInfo{NamedProxy, host};
    return ProxyInfo{NamedProxy, host + QLatin1Char(':') + QString::number(proxy.port())};
}

} // namespace lumenfold::news
