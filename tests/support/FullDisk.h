#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A small file system of its own, mounted for one test and filled to the last byte,
// so that writes on it fail with ENOSPC as on a real full disk. Mounting needs root,
// as CI runs; mounted() says whether it is there. Unmounted when it goes.
class FullDisk {
public:
    explicit FullDisk(const QString& mountPoint)
        : m_path(QFile::encodeName(mountPoint))
    {
        if (::geteuid() != 0 || !QDir().mkpath(mountPoint))
            return;
        m_mounted = ::mount("lumenfold-test", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "size=256k,mode=0777") == 0;
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return m_mounted; }

    // Takes every free byte with one file; true once a write met ENOSPC.
    bool fill()
    {
        const int fd = ::open((m_path + "/filler").constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'x');
        bool full = false;
        for (;;) {
            const ssize_t written =
                ::write(fd, chunk.constData(), static_cast<size_t>(chunk.size()));
            if (written < 0) {
                full = errno == ENOSPC;
                break;
            }
        }
        ::close(fd);
        return full;
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
};
