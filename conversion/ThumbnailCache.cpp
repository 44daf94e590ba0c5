#include "ThumbnailCache.h"

#include "ConverterProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace lumenfold {

namespace {

constexpr int kThumbnailWidth = 256;
// Hovering over a long list asks for many; only the latest few are still wanted.
constexpr qsizetype kMostWaiting = 8;
// A document that takes longer than this for its first page gets no thumbnail.
constexpr int kRunLimitMs = 30000;

// Empty for what is no regular file: nothing to make a thumbnail of.
QString keyOf(const QString& documentPath)
{
    const QFileInfo info(documentPath);
    if (!info.isFile())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QFile::encodeName(info.absoluteFilePath()));
    // The zero byte keeps the fields apart: without it, path "a1" with size 2 and path "a" with
    // size 12 would feed the same bytes.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(QByteArray::number(info.size()));
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    // Size and modification time are part of the key, so a changed document gets a new one and
    // neither its old image nor an old failure applies.
    return QString::fromLatin1(hash.result().toHex().left(32));
}

QString prefixOf(const QString& key)
{
    return key + QLatin1Char('-');
}

} // namespace

ThumbnailCache::ThumbnailCache(QString programDir, QString cacheDir, QObject* parent)
    : QObject(parent)
    , m_programDir(std::move(programDir))
    , m_cacheDir(std::move(cacheDir))
{
    m_runLimit.setSingleShot(true);
    m_runLimit.setInterval(kRunLimitMs);
    connect(&m_runLimit, &QTimer::timeout, this, [this] {
        if (m_running)
            killConverterProcess(*m_running);
    });
}

ThumbnailCache::~ThumbnailCache()
{
    stop();
}

void ThumbnailCache::stop()
{
    m_waiting.clear();
    m_runLimit.stop();
    if (!m_running)
        return;
    m_running->disconnect(this);
    stopConverterProcess(*m_running);
    delete std::exchange(m_running, nullptr);
    m_runningRequest = {};
}

QString ThumbnailCache::userCacheDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/lumenfold");
}

QString ThumbnailCache::imageFileOf(const QString& key) const
{
    // Must match the name the converter builds from the prefix, page and format given in
    // startNext; otherwise every run would count as failed.
    return m_cacheDir + QLatin1Char('/') + prefixOf(key) + QStringLiteral("1.png");
}

QString ThumbnailCache::thumbnailOf(const QString& documentPath)
{
    const QString key = keyOf(documentPath);
    if (key.isEmpty() || m_failedKeys.contains(key))
        return {};
    const QString image = imageFileOf(key);
    if (QFileInfo::exists(image))
        return image;
    if (m_running && m_runningRequest.key == key)
        return {};
    // A repeated request moves to the front. Requests cut from the end are not marked as failed,
    // so they can be asked for again.
    m_waiting.removeIf([&](const Request& request) { return request.key == key; });
    m_waiting.prepend({documentPath, key});
    if (m_waiting.size() > kMostWaiting)
        m_waiting.resize(kMostWaiting);
    startNext();
    return {};
}

void ThumbnailCache::startNext()
{
    if (m_running || m_waiting.isEmpty())
        return;
    m_runningRequest = m_waiting.takeFirst();
    // Readable by the user only, as the program's other folders of the user are.
    if (!QDir().mkpath(m_cacheDir))
        return runEnded();
    QFile::setPermissions(m_cacheDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    m_running = new QProcess(this);
    m_running->setProgram(m_programDir + QStringLiteral("/xps2img"));
    m_running->setArguments({QStringLiteral("-p"), QStringLiteral("1"), QStringLiteral("-W"),
                             QString::number(kThumbnailWidth), m_runningRequest.documentPath,
                             m_cacheDir, QStringLiteral("-f"), QStringLiteral("png"),
                             QStringLiteral("-i"), prefixOf(m_runningRequest.key)});
    m_running->setStandardInputFile(QProcess::nullDevice());
    m_running->setStandardOutputFile(QProcess::nullDevice());
    m_running->setStandardErrorFile(QProcess::nullDevice());
    connect(m_running, &QProcess::finished, this, &ThumbnailCache::runEnded);
    connect(m_running, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            runEnded();
    });
    startConverterProcess(*m_running);
    m_runLimit.start();
}

void ThumbnailCache::runEnded()
{
    m_runLimit.stop();
    if (m_running) {
        m_running->disconnect(this);
        // Deleted later because this may be running inside one of the process's own signals.
        m_running->deleteLater();
        m_running = nullptr;
    }
    // Emptied before the signal, so a slot may call thumbnailOf and start a run itself; the
    // startNext below then does nothing.
    const Request done = std::exchange(m_runningRequest, {});
    // The converter names an image only once it is complete.
    if (QFileInfo::exists(imageFileOf(done.key)))
        emit thumbnailMade(done.documentPath);
    else
        m_failedKeys.insert(done.key);
    startNext();
}

} // namespace lumenfold
