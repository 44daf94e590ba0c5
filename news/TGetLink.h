#pragma once

#include "LinkTable.h"
#include "ProxyLookup.h"

#include <QMutex>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

namespace lumenfold::news {

// The news thread: looks up the system's proxy, fetches the feed once, walks it
// and hands the ten links over through linksFetched, or FallbackLinks() when
// the fetch or the walk fails. When the proxy's port cannot be read it ends
// without handing anything over. It never touches the window.
class TGetLink : public QThread {
    Q_OBJECT

public:
    // Where the thread gets the system's proxy; tests put their own in.
    using ProxyLookup = std::function<ProxyInfo(const QUrl& feedUrl)>;

    // A body larger than this is a failure of the fetch.
    static constexpr qint64 MaxBodyBytes = 4 * 1024 * 1024;

    explicit TGetLink(QUrl feedUrl = QUrl(NewsFeedUrl()), QObject* parent = nullptr);
    TGetLink(QUrl feedUrl, ProxyLookup proxyLookup, QObject* parent = nullptr);
    ~TGetLink() override;

    // Ends the thread for the program's end: a request in flight is abandoned
    // and nothing is handed over from then on. A thread anywhere but in the
    // system's proxy query ends at once and is waited for, however busy the
    // machine; one inside that query, which cannot be cut short, gets about
    // 500 ms. Returns true when the thread has ended (or never started); the
    // object may then be deleted as usual. Returns false when the thread is
    // still inside the proxy query: the object is then detached from its parent
    // and deliberately never deleted, and the caller must end the process with
    // std::_Exit (or std::quick_exit) rather than return from main, so no global
    // destructor runs under the thread.
    bool shutdown();

signals:
    // Emitted at most once, from the news thread; connect it with
    // Qt::QueuedConnection.
    void linksFetched(const lumenfold::news::LinkTable& links);

protected:
    void run() override;

private:
    std::optional<LinkTable> fetchAndWalk(const QString& proxyHost, qint32 proxyPort);

    QUrl m_feedUrl;
    ProxyLookup m_proxyLookup;
    std::atomic<bool> m_stopping{false};
    // Taken to enter the proxy query and to stop, so that shutdown() knows whether
    // the thread is in it or can never enter it.
    QMutex m_proxyLookupMutex;
    bool m_inProxyLookup = false;
};

} // namespace lumenfold::news
