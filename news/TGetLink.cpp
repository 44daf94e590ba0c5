#include "TGetLink.h"

#include "FeedWalk.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <optional>

namespace lumenfold::news {

namespace {

constexpr unsigned long ShutdownWaitMs = 500;

void registerLinkTable()
{
    qRegisterMetaType<LinkTable>("lumenfold::news::LinkTable");
}

} // namespace

TGetLink::TGetLink(QUrl feedUrl, QObject* parent)
    : TGetLink(std::move(feedUrl), &querySystemProxy, parent)
{
}

TGetLink::TGetLink(QUrl feedUrl, ProxyLookup proxyLookup, QObject* parent)
    : QThread(parent)
    , m_feedUrl(std::move(feedUrl))
    , m_proxyLookup(std::move(proxyLookup))
{
    registerLinkTable();
}

TGetLink::~TGetLink()
{
    // Destroying a running QThread aborts the program: a thread still in the
    // proxy query is waited for; told to stop, it ends as soon as the query returns.
    if (!shutdown())
        wait();
}

bool TGetLink::shutdown()
{
    bool inProxyLookup = false;
    {
        const QMutexLocker lock(&m_proxyLookupMutex);
        m_stopping = true;
        inProxyLookup = m_inProxyLookup;
    }
    // Ends the event loop that waits for the answer; when run() has not got
    // there yet, its exec() returns at once.
    quit();
    // Outside the proxy query nothing blocks the thread: it ends as soon as it
    // runs, which on a busy machine may be well past any fixed limit.
    if (!inProxyLookup) {
        wait();
        return true;
    }
    if (wait(ShutdownWaitMs))
        return true;
    setParent(nullptr);
    return false;
}

void TGetLink::run()
{
    {
        const QMutexLocker lock(&m_proxyLookupMutex);
        if (m_stopping)
            return;
        m_inProxyLookup = true;
    }
    const ProxyInfo proxy = m_proxyLookup(m_feedUrl);
    {
        const QMutexLocker lock(&m_proxyLookupMutex);
        m_inProxyLookup = false;
    }
    const QString proxyHost = GetProxyServer(proxy);
    qint32 proxyPort = 0;
    try {
        proxyPort = GetProxyPort(proxy);
    } catch (const ProxyPortError&) {
        // A proxy whose port cannot be read: no request, no hand-over.
        return;
    }
    if (m_stopping)
        return;

    const std::optional<LinkTable> links = fetchAndWalk(proxyHost, proxyPort);
    if (m_stopping)
        return;
    emit linksFetched(links ? *links : FallbackLinks());
}

std::optional<LinkTable> TGetLink::fetchAndWalk(const QString& proxyHost, qint32 proxyPort)
{
    QNetworkAccessManager manager;
    if (proxyHost.isEmpty()) {
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        // A port that no TCP connection can use makes the proxy unreachable.
        if (proxyPort < 1 || proxyPort > 65535)
            return std::nullopt;
        manager.setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, static_cast<quint16>(proxyPort)));
    }

    QNetworkRequest request(m_feedUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QByteArray body;
    bool tooLarge = false;
    // Leaves the event loop at once; the reply is aborted after it, outside
    // its own signals.
    const auto giveUpOnSize = [&] {
        tooLarge = true;
        quit();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MaxBodyBytes)
            giveUpOnSize();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        if (tooLarge)
            return;
        body += reply->readAll();
        if (body.size() > MaxBodyBytes)
            giveUpOnSize();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [this] { quit(); });

    // The thread's own event loop; shutdown() ends it early with quit().
    if (!m_stopping && !reply->isFinished())
        exec();

    if (tooLarge || !reply->isFinished()) {
        reply->abort();
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return std::nullopt;
    body += reply->readAll();
    if (body.size() > MaxBodyBytes)
        return std::nullopt;

    reply.reset();
    return walkFeed(body);
}

} // namespace lumenfold::news
