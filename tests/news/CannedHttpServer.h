#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// An HTTP server on 127.0.0.1 for the news thread's tests. It answers every
// request with the same raw bytes (status line, headers and body as given) and
// closes the connection (or leaves it open), or, when silent, reads the request and never answers.
// It runs on the test's own thread, so a test must spin the event loop
// (QSignalSpy::wait, QTest::qWait) while the thread talks to it.
class CannedHttpServer : public QObject {
    Q_OBJECT

public:
    explicit CannedHttpServer(QByteArray response = {}, QObject* parent = nullptr)
        : QObject(parent)
        , m_response(std::move(response))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &CannedHttpServer::accept);
        m_server.listen(QHostAddress::LocalHost);
    }

    void setSilent(bool silent) { m_silent = silent; }
    // Sends the response but leaves the connection open, as a server still
    // sending its body would.
    void setKeepOpen(bool keepOpen) { m_keepOpen = keepOpen; }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path = QStringLiteral("/rss.php")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }
    int connections() const { return m_connections; }
    // Each request's head: request line and headers, up to the blank line.
    const QList<QByteArray>& requests() const { return m_requests; }

    static QByteArray response(const QByteArray& statusLine, const QByteArray& body,
                               const QByteArray& extraHeaders = {})
    {
        return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/rss+xml\r\n" +
               "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders +
               "Connection: close\r\n\r\n" + body;
    }

signals:
    void requestReceived();

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                m_requests.append(buffer->left(end));
                buffer->clear();
                emit requestReceived();
                if (m_silent)
                    return;
                socket->write(m_response);
                if (!m_keepOpen)
                    socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer m_server;
    QByteArray m_response;
    bool m_silent = false;
    bool m_keepOpen = false;
    int m_connections = 0;
    QList<QByteArray> m_requests;
};
