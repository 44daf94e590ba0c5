#pragma once

// Real user input for tests of waits. Qt holds back window-system input (what a
// mouse, keyboard or touch screen delivers) in a loop that excludes user input;
// events posted by the program itself are never held back. Qt's TUIO touch plugin
// turns UDP datagrams into such window-system touch events, so it stands in for a
// user touching the window.

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QGenericPluginFactory>
#include <QInputDevice>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QtEndian>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tuio {

inline QByteArray oscPadded(QByteArray text)
{
    text.append('\0');
    while (text.size() % 4 != 0)
        text.append('\0');
    return text;
}

inline QByteArray oscInt(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray oscFloat(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(4, '\0');
    qToBigEndian(bits, bytes.data());
    return bytes;
}

inline QByteArray bundle(const QList<QByteArray>& messages)
{
    QByteArray bundle = oscPadded("#bundle");
    bundle += QByteArray(7, '\0') + QByteArray(1, '\1'); // time tag: at once
    for (const QByteArray& message : messages)
        bundle += oscInt(static_cast<qint32>(message.size())) + message;
    return bundle;
}

inline QByteArray cursorMessage(const QByteArray& tags, const QByteArray& arguments)
{
    return oscPadded("/tuio/2Dcur") + oscPadded(tags) + arguments;
}

inline QByteArray press(qint32 frame)
{
    return bundle(
        {cursorMessage(",si", oscPadded("alive") + oscInt(1)),
         cursorMessage(",sifffff", oscPadded("set") + oscInt(1) + oscFloat(0.5f) + oscFloat(0.5f) +
                                       oscFloat(0) + oscFloat(0) + oscFloat(0)),
         cursorMessage(",si", oscPadded("fseq") + oscInt(frame))});
}

inline QByteArray release(qint32 frame)
{
    return bundle({cursorMessage(",s", oscPadded("alive")),
                   cursorMessage(",si", oscPadded("fseq") + oscInt(frame))});
}

inline quint16 freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

inline void sendUdp(quint16 port, const QByteArray& datagram)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
           reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
}

} // namespace tuio

// A touch screen over the first window. Start it in initTestCase, after the
// application exists, and stop it in cleanupTestCase.
class TouchScreen {
public:
    void start()
    {
        // Touches go to the first window even when nothing has the focus.
        qputenv("QT_TUIOTOUCH_DELIVER_WITHOUT_FOCUS", "1");
        m_port = tuio::freeUdpPort();
        m_plugin = QGenericPluginFactory::create(QStringLiteral("TuioTouch"),
                                                 QStringLiteral("udp=%1").arg(m_port));
    }

    void stop()
    {
        delete m_plugin.data();
        // The plugin leaves its touch device behind; it is ours to release.
        for (const QInputDevice* device : QInputDevice::devices())
            if (device->name() == QLatin1String("TUIO"))
                delete device;
    }

    bool available() const { return !m_plugin.isNull(); }

    // A finger on the middle of the window, and lifted again.
    void pressFinger() { tuio::sendUdp(m_port, tuio::press(++m_frame)); }
    void liftFinger()
    {
        tuio::sendUdp(m_port, tuio::release(++m_frame));
        QTest::qWait(100);
    }

private:
    QPointer<QObject> m_plugin;
    quint16 m_port = 0;
    qint32 m_frame = 0;
};

// Counts presses that reach the application, and whether one came while `busy`.
class PressRecorder : public QObject {
public:
    int presses = 0;
    bool pressWhileBusy = false;
    bool busy = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::TouchBegin || type == QEvent::MouseButtonPress) {
            ++presses;
            pressWhileBusy = pressWhileBusy || busy;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A window under the finger, with a recorder of every press that reaches the
// application. Check shown() before touching.
struct TouchedWindow {
    QWidget window;
    PressRecorder recorder;

    TouchedWindow()
    {
        window.resize(200, 100);
        window.show();
        qApp->installEventFilter(&recorder);
    }
    bool shown() { return QTest::qWaitForWindowExposed(&window); }
};
