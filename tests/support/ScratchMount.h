#pragma once

// A file system mounted for one test, as a real home folder has them: a
// small tmpfs that fills up, or a folder bound read-only over itself. Only
// root may mount; `why` then says what stopped it, for a skip message.
// Unmounted (detached) when it goes.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/mount.h>
#include <unistd.h>

class ScratchMount {
public:
    // A tmpfs of `bytes` at `dir` (which must exist), owner-only.
    static std::unique_ptr<ScratchMount> tmpfs(const QString &dir, qint64 bytes, QString *why)
    {
        const QByteArray path = QFile::encodeName(dir);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0)
            return failed(why, "tmpfs");
        return std::unique_ptr<ScratchMount>(new ScratchMount(path));
    }

    // `dir` bound over itself read-only: what was in it stays readable.
    static std::unique_ptr<ScratchMount> readOnly(const QString &dir, QString *why)
    {
        const QByteArray path = QFile::encodeName(dir);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            return failed(why, "bind");
        std::unique_ptr<ScratchMount> m(new ScratchMount(path));
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return failed(why, "read-only remount");
        return m;
    }

    ~ScratchMount() { ::umount2(m_path.constData(), MNT_DETACH); }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

private:
    explicit ScratchMount(QByteArray path) : m_path(std::move(path)) {}
    static std::unique_ptr<ScratchMount> failed(QString *why, const char *what)
    {
        if (why)
            *why = QStringLiteral("cannot mount (%1): %2%3")
                       .arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)),
                            ::geteuid() == 0 ? QString() : QStringLiteral(" (not root)"));
        return nullptr;
    }

    QByteArray m_path;
};
