#include "platform/AudioConversion.h"

#include "core/AppPaths.h"

#include <QUuid>

namespace AudioConversion {

const QStringList &supportedExtensions()
{
    static const QStringList list{QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("mp3"),
                                  QStringLiteral("mp4"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                  QStringLiteral("aac"), QStringLiteral("caf"), QStringLiteral("mov")};
    return list;
}

QString uploadsDir()
{
    const QString dir = AppPaths::workDir() + QStringLiteral("/talvik-mac-uploads");
    AppPaths::ensureDir(dir);
    return dir;
}

QString newWhisperWavPath()
{
    return AppPaths::workDir() + QStringLiteral("/whisper-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".wav");
}

std::optional<UploadCopy> makeUploadCopy(const QString &source, bool enforceFourHourCap, const CancelToken &cancel,
                                         TranscriptionError *error)
{
    return makeUploadCopyWithCap(source, enforceFourHourCap ? std::optional<qint64>(kFourHourCapFrames) : std::nullopt,
                                 cancel, error);
}

std::optional<UploadCopy> makeUploadCopyWithCap(const QString &, std::optional<qint64>, const CancelToken &,
                                                TranscriptionError *error)
{
    if (error)
        *error = TranscriptionError{QString::fromUtf8(kFormatInitFailed)};
    return std::nullopt;
}

std::optional<double> makeWav16k(const QString &, const QString &, const CancelToken &, TranscriptionError *error)
{
    if (error)
        *error = TranscriptionError{QString::fromUtf8(kWavInitFailed)};
    return std::nullopt;
}

} // namespace AudioConversion
