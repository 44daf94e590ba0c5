#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;

namespace lumenfold {

// Thumbnails of the listed documents' first pages, 256 pixels wide. The converter
// beside the window makes each in the background (xps2img -p 1 -W 256 FILE CACHEDIR
// -f png), one at a time, into a cache folder where it stays, keyed by the file's
// path, size and modification time: a changed file gets a new one. A document the
// converter fails on has none, and is not tried again while the cache lives. The
// maker is started and ended the way the batch's converter is (ConverterProcess.h).
class ThumbnailCache final : public QObject {
    Q_OBJECT
public:
    ThumbnailCache(QString programDir, QString cacheDir, QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The thumbnail's image file when it is made. Otherwise empty, and it is made
    // now (before those asked for earlier) unless the document failed or is no
    // regular file; thumbnailMade tells when it is there.
    QString thumbnailOf(const QString& documentPath);

    // Ends the maker that runs, as a converter of the batch is ended (its whole
    // process group), and forgets what waits. The window calls it when it closes.
    void stop();

    // The cache folder of the user: $XDG_CACHE_HOME/lumenfold (~/.cache/lumenfold).
    static QString userCacheDir();

signals:
    void thumbnailMade(const QString& documentPath);

private:
    struct Request {
        QString documentPath;
        QString key;
    };
    QString imageFileOf(const QString& key) const;
    void startNext();
    void runEnded();

    const QString m_programDir;
    const QString m_cacheDir;
    QList<Request> m_waiting;
    QSet<QString> m_failedKeys;
    QProcess* m_running = nullptr;
    Request m_runningRequest;
    QTimer m_runLimit;
};

} // namespace lumenfold
