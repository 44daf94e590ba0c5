// The batch's progress on the taskbar entry: the launcher-entry signal as a dock
// sees it on a session bus of the test's own.
#include "LauncherEntry.h"
#include "QtDesktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using lumenfold::LauncherEntry;

namespace {

const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

// One received signal: the object path it was sent from, then its two arguments. The map is
// already decoded, so a test can compare it whole.
struct Update {
    QString path;
    QString appUri;
    QVariantMap properties;
};

} // namespace

// Listens on the bus as a dock does, for every launcher-entry signal.
class Dock : public QObject {
    Q_OBJECT
public:
    // In order of arrival, which is the order of sending here, so the tests pick updates by
    // position.
    QList<Update> updates;

    // Qt keeps connections by name for the whole process, so two docks at once would share "dock".
    // The name sets it apart from the session bus connection, and signals pass through the daemon
    // on their way here.
    explicit Dock(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("dock")))
    {
    }
    // Gives the name back. Without this, the next test's connectToBus would get the old connection
    // again.
    ~Dock() override { QDBusConnection::disconnectFromBus(QStringLiteral("dock")); }

    bool listen()
    {
        // An empty service and an empty path match every sender and object, so the tests can check
        // the path themselves.
        if (!m_bus.connect(QString(), QString(), kInterface, QStringLiteral("Update"), this,
                           SLOT(received(QDBusMessage))))
            return false;
        // A call answered by the bus comes after it has taken the match rule.
        return m_bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

public slots:
    void received(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2)
            return;
        // The map arrives still in D-Bus form, as a QDBusArgument, and has to be cast to become a
        // QVariantMap.
        updates.append({message.path(), arguments.at(0).toString(),
                        qdbus_cast<QVariantMap>(arguments.at(1).value<QDBusArgument>())});
    }

private:
    QDBusConnection m_bus;
};

// The order matters: the daemon starts, its address goes into the environment, and only then may a
// test ask for QDBusConnection::sessionBus(), which Qt opens once and keeps.
class TestLauncherEntry : public QObject {
    Q_OBJECT

    QProcess m_busDaemon;
    QString m_address;
    std::unique_ptr<Dock> m_dock;

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so no test runs without a bus.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (Debian: dbus-daemon)");
        // With --nofork the daemon stays this QProcess's own child, so terminate() reaches it.
        // --print-address writes the address to standard output, where it is read below.
        m_busDaemon.start(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        QVERIFY(m_busDaemon.waitForStarted());
        // Waits for a complete line, since output may come in pieces. Ten seconds without new
        // output fail the setup.
        while (!m_busDaemon.canReadLine())
            QVERIFY(m_busDaemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_busDaemon.readLine().trimmed());
        QVERIFY(!m_address.isEmpty());
        // The program's own session bus is this one, as a desktop session sets it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }

    void cleanupTestCase()
    {
        m_busDaemon.terminate();
        m_busDaemon.waitForFinished();
    }

    void init()
    {
        // A new dock for each test starts with an empty list, and it listens before the test sends
        // its first signal.
        m_dock = std::make_unique<Dock>(m_address);
        QVERIFY(m_dock->listen());
    }

    void cleanup() { m_dock.reset(); }

    void batchProgressThroughTheDesktop()
    {
        lumenfold::QtDesktop desktop;
        desktop.showBatchProgress(0.0);
        desktop.showBatchProgress(0.25);
        desktop.showBatchProgress(std::nullopt);
        // Signals are delivered by the event loop, which this macro keeps running until the count
        // fits or its time is up.
        QTRY_COMPARE(m_dock->updates.size(), 3);
        for (const Update& update : m_dock->updates) {
            QCOMPARE(update.appUri, u"application://lumenfold.desktop");
            QVERIFY(update.path.startsWith(u"/com/canonical/unity/launcherentry/"));
        }
        // Comparing the whole map also rules out further keys.
        QCOMPARE(m_dock->updates[0].properties,
                 QVariantMap({{"progress", 0.0}, {"progress-visible", true}}));
        QCOMPARE(m_dock->updates[1].properties,
                 QVariantMap({{"progress", 0.25}, {"progress-visible", true}}));
        // Taking the bar away sends no "progress" at all.
        QCOMPARE(m_dock->updates[2].properties, QVariantMap({{"progress-visible", false}}));
    }

    void sendsOnlyWhatMovesTheBar()
    {
        LauncherEntry entry(QDBusConnection::sessionBus());
        entry.showProgress(std::nullopt); // never shown: nothing to take away
        entry.showProgress(0.5);
        entry.showProgress(0.5001); // the same thousandth
        entry.showProgress(0.75);
        entry.showProgress(2.0); // at most the whole
        entry.showProgress(std::nullopt);
        entry.showProgress(std::nullopt);
        // Seven calls make four signals: 0.5, 0.75, 2.0 cut down to 1.0, and one that hides the
        // bar.
        QTRY_COMPARE(m_dock->updates.size(), 4);
        // The check above ends as soon as there are four, so a fifth signal still on its way would
        // go unseen without this wait.
        QTest::qWait(100);
        QCOMPARE(m_dock->updates.size(), 4);
        QCOMPARE(m_dock->updates[0].properties.value("progress"), QVariant(0.5));
        QCOMPARE(m_dock->updates[1].properties.value("progress"), QVariant(0.75));
        QCOMPARE(m_dock->updates[2].properties.value("progress"), QVariant(1.0));
        QCOMPARE(m_dock->updates[3].properties.value("progress-visible"), QVariant(false));
    }

    void withoutABusNothingHappens()
    {
        const QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        LauncherEntry entry(none);
        entry.showProgress(0.5);
        entry.showProgress(std::nullopt);
        // Gives a stray signal time to arrive, as an immediate check would pass in either case.
        QTest::qWait(100);
        QVERIFY(m_dock->updates.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

QTEST_MAIN(TestLauncherEntry)
#include "tst_launcherentry.moc"
