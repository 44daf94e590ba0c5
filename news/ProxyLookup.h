#pragma once

#include "LumenfoldError.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>

namespace lumenfold::news {

// The system's proxy setting for one address, in the shape the Windows proxy
// query gave it: an access type and the proxy text "host:port" as the user
// wrote it. Only NamedProxy means a proxy; every other type is a direct
// connection.
struct ProxyInfo {
    quint32 accessType = 1;
    QString proxy;
};

constexpr quint32 NamedProxy = 3;

// Raised by GetProxyPort when the port text is not a whole 32-bit integer.
class ProxyPortError : public LumenfoldError {
public:
    using LumenfoldError::LumenfoldError;
};

// Asks Qt for the system's proxy for feedUrl (the environment and the desktop's
// settings, through libproxy). An HTTP proxy becomes {NamedProxy, "host:port"};
// a proxy without a port is written as the host alone (so GetProxyPort raises,
// as for a system proxy named without a port); an IPv6 host is written in
// brackets. No proxy, or any other kind, gives the direct answer {1, ""}.
ProxyInfo querySystemProxy(const QUrl& feedUrl);

// The proxy host: the text before the first ":", or "" when there is no colon
// or no named proxy. Never fails.
QString GetProxyServer(const ProxyInfo& info);

// The proxy port: 0 without a named proxy; otherwise the text after the first
// ":" (the whole text when there is none) read by parseInteger. Throws
// ProxyPortError when it is not a whole integer.
qint32 GetProxyPort(const ProxyInfo& info);

// Reads text as a signed 32-bit integer, using the whole text: any number of
// leading spaces, an optional "+" or "-", then decimal digits, or hexadecimal
// digits after "$", "x", "X", "0x" or "0X", and nothing after the last digit.
// Decimal values run from -2147483648 to 2147483647. Hexadecimal digits give a
// 32-bit pattern up to $FFFFFFFF, read as signed ("$FFFFFFFF" is -1,
// "$80000000" is -2147483648) and then negated for "-" (so "-$10" is -16), as
// the Windows original read them. An empty text, a sign or prefix without
// digits, any other character, or more than 32 bits throws ProxyPortError.
qint32 parseInteger(const QString& text);

} // namespace lumenfold::news
