/*
 * Turns generated audio and video sources into 16 kHz WAV files and compact upload copies, then
 * checks the results by parsing the WAV bytes and asking ffprobe. initTestCase writes the fixtures
 * into one temporary directory that the other slots read: ffmpeg makes the coded formats, and
 * writeToneWav makes the ones whose frame count must be exact. Upload copies land in uploadsDir()
 * instead, so the slots delete the copies they get and compare uploadFiles() before and after a
 * failed run. The cancellation checks run the conversion on another thread and feed it through a
 * named pipe, which lets the test decide how much has arrived when it cancels.
 */
#include "platform/AudioConversion.h"

#include "platform/AacM4aWriter.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace AudioConversion;

namespace {

// The 44-byte header and samples of a 16-bit PCM WAV file.
struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    // Sample bytes without the header, little-endian, with the channels interleaved.
    QByteArray data;
    // A frame is one sample for each channel: 8000 bytes of 16-bit stereo are 2000 frames. A
    // default Wav has no channels and gives 0 rather than a division by zero.
    qint64 frames() const { return channels > 0 ? data.size() / (channels * bits / 8) : 0; }
    // `i` counts 16-bit samples, not frames; the two agree for mono only. There is no range check,
    // so the caller keeps `i` inside data.
    qint16 sample(qint64 i) const { return qFromLittleEndian<qint16>(data.constData() + i * 2); }
};

// Accepts just the plain layout with the data chunk at byte 36. A file with an additional chunk
// before the samples gives nullopt, so a successful read also proves the exact header form.
std::optional<Wav> readWav(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = f.readAll();
    // The length test comes first, so the reads at fixed offsets below stay inside the 44 bytes.
    if (all.size() < 44 || !all.startsWith("RIFF") || all.mid(8, 8) != "WAVEfmt " || all.mid(36, 4) != "data")
        return std::nullopt;
    Wav w;
    w.channels = qFromLittleEndian<quint16>(all.constData() + 22);
    w.rate = int(qFromLittleEndian<quint32>(all.constData() + 24));
    w.bits = qFromLittleEndian<quint16>(all.constData() + 34);
    const quint32 dataSize = qFromLittleEndian<quint32>(all.constData() + 40);
    // The RIFF size leaves out its own first 8 bytes. With 96000 data bytes it must be 96036 and
    // the file 96044 bytes long, so header sizes never filled in, a cut file or trailing bytes are
    // all refused.
    if (qFromLittleEndian<quint32>(all.constData() + 4) != 36 + dataSize || all.size() != 44 + qint64(dataSize))
        return std::nullopt;
    w.data = all.mid(44);
    return w;
}

// Level relative to full scale, over `count` samples starting at `from`. The range must lie inside
// the data and must not be empty, since the sum is divided by `count`. A steady sine with peak
// 12000 gives 12000 / 32768 / √2, about 0.26.
double rms(const Wav &w, qint64 from, qint64 count)
{
    double sum = 0;
    for (qint64 i = from; i < from + count; ++i)
        sum += double(w.sample(i)) * w.sample(i);
    return std::sqrt(sum / double(count)) / 32768.0;
}

bool runFfmpeg(QStringList args)
{
    // Prepending reverses the order, so the command starts with -nostdin -loglevel error -y.
    // ffmpeg then neither reads the terminal nor stops to ask before overwriting a file.
    args.prepend(QStringLiteral("-y"));
    args.prepend(QStringLiteral("error"));
    args.prepend(QStringLiteral("-loglevel"));
    args.prepend(QStringLiteral("-nostdin"));
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished is also false when ffmpeg could not be started. The exit status is tested
    // before the code because the code means nothing after a crash.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "ffmpeg failed:" << args << p.readAllStandardError();
        return false;
    }
    return true;
}

// Gives one line for each stream, such as codec_name=aac|sample_rate=16000|channels=1. A second
// stream adds a line and a failed ffprobe leaves the text empty, so comparing with a single line
// catches both.
QString probe(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_name,sample_rate,channels"), QStringLiteral("-of"),
                                        QStringLiteral("compact=p=0:nk=0"), path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// QDir sorts by name by default, so two listings of an unchanged directory compare equal.
QStringList uploadFiles()
{
    return QDir(uploadsDir()).entryList({QStringLiteral("upload-*.m4a")}, QDir::Files);
}

// The permission bits, or -1 when the file cannot be examined, which equals no real mode and so
// fails the comparison.
int mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// A WAV file of `frames` samples of a 440 Hz tone, 16-bit mono at `rate`.
bool writeToneWav(const QString &path, int rate, qint64 frames)
{
    // Two bytes a frame. With `frames` at 0 this stays empty and the result is a valid header with
    // nothing after it, as empty-data.wav needs.
    QByteArray data(frames * 2, '\0');
    for (qint64 i = 0; i < frames; ++i)
        qToLittleEndian<qint16>(qint16(12000 * std::sin(2 * M_PI * 440.0 * double(i) / rate)), data.data() + i * 2);
    // Filled at the offsets readWav reads. For 24000 frames at 8000 Hz there are 48000 data bytes,
    // a RIFF size of 48036 and a byte rate of 16000.
    QByteArray h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + data.size()), h.data() + 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h.data() + 16);
    qToLittleEndian<quint16>(1, h.data() + 20);
    qToLittleEndian<quint16>(1, h.data() + 22);
    qToLittleEndian<quint32>(quint32(rate), h.data() + 24);
    qToLittleEndian<quint32>(quint32(rate * 2), h.data() + 28);
    qToLittleEndian<quint16>(2, h.data() + 32);
    qToLittleEndian<quint16>(16, h.data() + 34);
    std::memcpy(h.data() + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(data.size()), h.data() + 40);
    QFile f(path);
    // Comparing the written count makes a short write count as failure too.
    return f.open(QIODevice::WriteOnly) && f.write(h + data) == h.size() + data.size();
}

} // namespace

// QtTest runs initTestCase first and skips the test slots if it fails. A slot ending in _data
// supplies the rows for the slot it is named after, which then runs once for each row.
class TestAudioConversion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void convertsToBothForms_data();
    void convertsToBothForms();
    void keepsTheTailOfALowRateSource();
    void capBoundaryIsExact_data();
    void capBoundaryIsExact();
    void badSourcesFailAndLeaveNothing_data();
    void badSourcesFailAndLeaveNothing();
    void cancelsMidStreamAndRemovesTheCopy();
    void convertsARecordingCutOffMidFragment();
    void copiesOwnRecordingsPacketForPacket();

private:
    // Only builds the path; the file need not exist yet, so it serves for both writing and reading
    // fixtures.
    QString fx(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Lives as long as the test object, and its destruction deletes the fixtures and the WAV
    // outputs with it.
    QTemporaryDir m_dir;
};

void TestAudioConversion::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The cancellation test writes into a pipe whose reader may be gone.
    std::signal(SIGPIPE, SIG_IGN);
    // ffmpeg's lavfi input synthesises tones and pictures from a description, so the test needs no
    // media files of its own.
    const QString lavfi = QStringLiteral("lavfi");
    // 48 kHz stereo, 2 s (different tones left and right).
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-f", lavfi, "-i",
                       "sine=frequency=660:sample_rate=48000:duration=2", "-filter_complex", "amerge=inputs=2", "-c:a",
                       "pcm_s16le", fx("s48.wav")}));
    // 44.1 kHz stereo MP3, 2 s.
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a",
                       "libmp3lame", "-b:a", "128k", fx("s44.mp3")}));
    // 44.1 kHz stereo FLAC, 1.5 s.
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "sine=frequency=440:sample_rate=44100:duration=1.5", "-ac", "2", "-c:a",
                       "flac", fx("s44.flac")}));
    // Ogg Opus, ADTS AAC at 22.05 kHz and CAF, 2 s each.
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:a",
                       "libopus", "-b:a", "64k", fx("s.ogg")}));
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "sine=frequency=440:sample_rate=22050:duration=2", "-c:a", "aac", "-b:a",
                       "64k", fx("s.aac")}));
    // The CAF samples are big-endian, unlike those in the WAV fixtures.
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a",
                       "pcm_s16be", fx("s.caf")}));
    // An MP4 whose first track is video; the audio (48 kHz stereo AAC) comes second.
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "testsrc=size=160x120:rate=10:duration=2", "-f", lavfi, "-i",
                       "sine=frequency=440:sample_rate=48000:duration=2", "-map", "0:v", "-map", "1:a", "-ac", "2",
                       "-c:v", "mpeg4", "-c:a", "aac", "-shortest", fx("video.mp4")}));
    // A video without any audio track.
    QVERIFY(runFfmpeg({"-f", lavfi, "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "mpeg4", fx("silent.mov")}));
    // 8 kHz mono, exactly 3 s of tone up to the last sample.
    QVERIFY(writeToneWav(fx("s8k.wav"), 8000, 24000));
    // 16 kHz mono, exactly 40000 frames: two blocks, passes through unresampled.
    QVERIFY(writeToneWav(fx("s16k.wav"), 16000, 40000));
    // A well-formed WAV with no samples.
    QVERIFY(writeToneWav(fx("empty-data.wav"), 16000, 0));
    // An empty file and a file that is no audio at all.
    QFile empty(fx("empty.m4a"));
    // Opening for writing is enough to create the file with length zero.
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile corrupt(fx("corrupt.m4a"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    QByteArray junk(20000, '\0');
    // A formula instead of random bytes gives the same junk on each run, starting 13, 151.
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 251);
    corrupt.write(QByteArray::fromHex("0000001c66747970") + junk); // an 'ftyp' box start, then garbage
    corrupt.close();
}

void TestAudioConversion::convertsToBothForms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("tolerance");
    // An AAC frame holds 1024 samples, which is 0.064 s at 16 kHz. Lengths may be off by that much
    // because coded audio comes in whole frames.
    const double aacFrame = 1024.0 / 16000.0;
    QTest::newRow("48 kHz stereo WAV") << "s48.wav" << 2.0 << aacFrame;
    QTest::newRow("44.1 kHz stereo MP3") << "s44.mp3" << 2.0 << aacFrame;
    QTest::newRow("44.1 kHz stereo FLAC") << "s44.flac" << 1.5 << aacFrame;
    QTest::newRow("48 kHz stereo Ogg Opus") << "s.ogg" << 2.0 << aacFrame;
    QTest::newRow("44.1 kHz stereo CAF") << "s.caf" << 2.0 << aacFrame;
    // A raw ADTS stream keeps the encoder's priming and padding (two frames at 22.05 kHz).
    QTest::newRow("22.05 kHz ADTS AAC") << "s.aac" << 2.0 << 2048.0 / 22050.0;
    QTest::newRow("MP4 with video first") << "video.mp4" << 2.0 << aacFrame;
    QTest::newRow("8 kHz mono WAV") << "s8k.wav" << 3.0 << aacFrame;
}

void TestAudioConversion::convertsToBothForms()
{
    QFETCH(QString, file);
    QFETCH(double, seconds);
    QFETCH(double, tolerance);
    const QString source = m_dir.filePath(file);
    const double aacFrame = 1024.0 / 16000.0;

    // The WAV for the local tool.
    const QString wavPath = m_dir.filePath(file + QStringLiteral(".16k.wav"));
    TranscriptionError error;
    // An empty result means failure, with the reason left in `error`; otherwise it holds the
    // length in seconds. It later serves as the reference for the upload copy.
    const auto wavSeconds = makeWav16k(source, wavPath, CancelToken(), &error);
    QVERIFY2(wavSeconds, qPrintable(error.message));
    QVERIFY2(std::abs(*wavSeconds - seconds) <= tolerance, qPrintable(QString::number(*wavSeconds)));
    const auto wav = readWav(wavPath);
    QVERIFY(wav);
    QCOMPARE(wav->rate, 16000);
    QCOMPARE(wav->channels, 1);
    QCOMPARE(wav->bits, 16);
    // The reported length must come from the frames actually written: 32000 frames are 2.0 s.
    QCOMPARE(double(wav->frames()) / 16000.0, *wavSeconds);
    // Measures the middle half, frames 8000 to 24000 of 32000, so that codec effects at either end
    // do not matter.
    QVERIFY(rms(*wav, wav->frames() / 4, wav->frames() / 2) > 0.05); // the tone is there, not silence
    QCOMPARE(mode(wavPath), 0600);

    // The compact upload copy.
    const auto copy = makeUploadCopy(source, true, CancelToken(), &error);
    QVERIFY2(copy, qPrintable(error.message));
    QVERIFY(copy->path.startsWith(uploadsDir() + QStringLiteral("/upload-")));
    // The UUID must be in upper case; QUuid::toString gives lower case, which this pattern
    // refuses.
    QVERIFY(QFileInfo(copy->path).fileName().contains(QRegularExpression(QStringLiteral(
        "^upload-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"))));
    QCOMPARE(mode(copy->path), 0600);
    // The copy reports the length of the audio, not of its packets. 32000 frames need 32 packets
    // of 1024, which would be 2.048 s, yet the duration must still equal the WAV's.
    QCOMPARE(copy->duration, *wavSeconds);
    // A single stream is expected, so the picture track of video.mp4 must not be carried over.
    QCOMPARE(probe(copy->path), QStringLiteral("codec_name=aac|sample_rate=16000|channels=1"));
    // Decoding the copy gives the same length, give or take the encoder's last frame.
    const QString back = m_dir.filePath(file + QStringLiteral(".back.wav"));
    const auto backSeconds = makeWav16k(copy->path, back, CancelToken(), &error);
    QVERIFY2(backSeconds, qPrintable(error.message));
    QVERIFY2(std::abs(*backSeconds - copy->duration) <= aacFrame,
             qPrintable(QStringLiteral("%1 vs %2").arg(*backSeconds).arg(copy->duration)));
    QVERIFY(QFile::remove(copy->path));
}

void TestAudioConversion::keepsTheTailOfALowRateSource()
{
    // 24000 frames at 8 kHz become 48000 at 16 kHz, and the tone reaches the
    // very end: what the resampler holds when the source runs out is kept.
    const QString wavPath = m_dir.filePath(QStringLiteral("tail.wav"));
    TranscriptionError error;
    const auto seconds = makeWav16k(fx("s8k.wav"), wavPath, CancelToken(), &error);
    QVERIFY2(seconds, qPrintable(error.message));
    const auto wav = readWav(wavPath);
    QVERIFY(wav);
    QVERIFY2(std::abs(wav->frames() - 48000) <= 2, qPrintable(QString::number(wav->frames())));
    // Of the last 160 frames the final 20 are left out, and the rest must stay above 0.1 where the
    // full tone is about 0.26. The length check above keeps the start index from going negative.
    QVERIFY(rms(*wav, wav->frames() - 160, 140) > 0.1); // the last 10 ms still sound

    // false turns the length cap off. Both forms must still report the same duration for a
    // resampled source.
    const auto copy = makeUploadCopy(fx("s8k.wav"), false, CancelToken(), &error);
    QVERIFY2(copy, qPrintable(error.message));
    QCOMPARE(copy->duration, *seconds);
    QFile::remove(copy->path);
}

void TestAudioConversion::capBoundaryIsExact_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("exact");    // frames the source converts to
    QTest::addColumn<qint64>("capDelta"); // cap = exact + capDelta
    QTest::newRow("16 kHz: exactly at the cap") << "s16k.wav" << qint64(40000) << qint64(0);
    QTest::newRow("16 kHz: one frame over") << "s16k.wav" << qint64(40000) << qint64(-1);
    // The last frames only come out of the resampler after the source ended.
    QTest::newRow("8 kHz: exactly at the cap") << "s8k.wav" << qint64(48000) << qint64(0);
    // The cap is 47999 here. A check made only while source blocks are being read would let this
    // one through, because the excess frame appears during the final drain.
    QTest::newRow("8 kHz: one drained frame over") << "s8k.wav" << qint64(48000) << qint64(-1);
}

void TestAudioConversion::capBoundaryIsExact()
{
    QFETCH(QString, file);
    QFETCH(qint64, exact);
    QFETCH(qint64, capDelta);
    TranscriptionError error;
    const QString source = m_dir.filePath(file);

    const QStringList before = uploadFiles();
    const auto copy = makeUploadCopyWithCap(source, exact + capDelta, CancelToken(), &error);
    if (capDelta >= 0) {
        QVERIFY2(copy, qPrintable(error.message));
        // Duration is in seconds, so it is scaled back and rounded to a whole frame count: 2.5 s
        // is 40000 frames. Rounding absorbs floating-point error.
        QCOMPARE(qRound64(copy->duration * 16000), exact);
        QFile::remove(copy->path);
    } else {
        QVERIFY(!copy);
        // The text names four hours even though the cap in this test is about 2.5 or 3 s: it is a
        // fixed sentence, not built from the cap passed in.
        QCOMPARE(error.message, QStringLiteral("1회 최대 4시간까지만 서버로 받아쓸 수 있습니다."));
        // The cap is found exceeded during conversion, so an unfinished copy must be gone again by
        // the time the call returns.
        QCOMPARE(uploadFiles(), before);
    }
    // Without a cap the same source converts whole.
    const auto uncapped = makeUploadCopy(source, false, CancelToken(), &error);
    QVERIFY(uncapped);
    QCOMPARE(qRound64(uncapped->duration * 16000), exact);
    QFile::remove(uncapped->path);
}

void TestAudioConversion::badSourcesFailAndLeaveNothing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected"); // exact text, or a prefix ending in ": "
    // The first two rows have a readable container but no audio to convert, and get a complete
    // sentence. The other three fail on opening, where a detail follows the colon.
    QTest::newRow("no samples") << "empty-data.wav" << QStringLiteral("오디오 파일에 음성이 없습니다.");
    QTest::newRow("video without audio") << "silent.mov" << QStringLiteral("오디오 파일에 음성이 없습니다.");
    QTest::newRow("empty file") << "empty.m4a" << QStringLiteral("오디오 파일을 열 수 없습니다: ");
    QTest::newRow("corrupt file") << "corrupt.m4a" << QStringLiteral("오디오 파일을 열 수 없습니다: ");
    QTest::newRow("missing file") << "missing.wav" << QStringLiteral("오디오 파일을 열 수 없습니다: ");
}

void TestAudioConversion::badSourcesFailAndLeaveNothing()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    // For a prefix the message must also be longer than the prefix, so an open error without any
    // detail after ": " does not match.
    auto matches = [&](const QString &msg) {
        return expected.endsWith(QLatin1String(": ")) ? msg.startsWith(expected) && msg.size() > expected.size()
                                                       : msg == expected;
    };
    const QStringList before = uploadFiles();
    TranscriptionError error;
    QVERIFY(!makeUploadCopy(m_dir.filePath(file), true, CancelToken(), &error));
    QVERIFY2(matches(error.message), qPrintable(error.message));
    // A bad source must not look like a cancellation, which callers can tell apart by this flag.
    QVERIFY(!error.cancelled);
    QCOMPARE(uploadFiles(), before);

    // A fresh error object, so text left by the upload attempt cannot make the comparison below
    // pass.
    TranscriptionError wavError;
    QVERIFY(!makeWav16k(m_dir.filePath(file), m_dir.filePath(QStringLiteral("bad.wav")), CancelToken(), &wavError));
    QCOMPARE(wavError.message, error.message);
}

void TestAudioConversion::cancelsMidStreamAndRemovesTheCopy()
{
    // The source is a pipe the test feeds: the conversion has read part of it
    // and waits for more when the token is cancelled; the next block ends it.
    for (const bool upload : {true, false}) {
        const QString fifo = m_dir.filePath(QStringLiteral("feed-%1.wav").arg(upload));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString wavSource = fx("s16k.wav");
        QFile whole(wavSource);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QByteArray stream = whole.readAll();
        // Claim a long data chunk so the reader keeps waiting for more.
        qToLittleEndian<quint32>(0x7fff0000u, stream.data() + 40);
        // The RIFF size has to agree with the claimed data size: 0x7fff0000 plus 36 is 0x7fff0024.
        qToLittleEndian<quint32>(0x7fff0024u, stream.data() + 4);

        CancelToken cancel;
        const QStringList before = uploadFiles();
        const QString wavDest = m_dir.filePath(QStringLiteral("cancelled.wav"));
        // Captures by value, so the thread does not refer to locals of this slot if a check
        // returns early. The token is copied too, so the test relies on its copies sharing one
        // cancelled state.
        auto future = QtConcurrent::run([=] {
            TranscriptionError e;
            bool ok = upload ? bool(makeUploadCopy(fifo, true, cancel, &e)) : bool(makeWav16k(fifo, wavDest, cancel, &e));
            return std::make_pair(ok, e);
        });
        // Opening a FIFO for writing blocks until a reader opens it, so the conversion must
        // already have been started on its own thread.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        // The stream is 80044 bytes, more than the 65536 a Linux pipe holds by default. The write
        // therefore returns only after the conversion has read some of it, which puts the cancel
        // in mid-stream.
        QVERIFY(::write(fd, stream.constData(), size_t(stream.size())) == stream.size());
        cancel.cancel();
        // More audio arrives; the conversion must stop at its next block.
        QByteArray more(64 * 1024, '\1');
        // Sends at most 1 MiB, about 33 s of audio, and stops early once the conversion has ended.
        for (int i = 0; i < 16 && !future.isFinished(); ++i) {
            // When the reader has closed its end, the write returns an error instead of killing
            // the process, because SIGPIPE is ignored.
            if (::write(fd, more.constData(), size_t(more.size())) < 0)
                break;
        }
        ::close(fd);
        // Waits for the thread. The pipe is closed before this, so a conversion still blocked in a
        // read gets end of file and cannot hang the test.
        const auto [ok, e] = future.result();
        QVERIFY(!ok);
        QVERIFY(e.cancelled);
        // Cancelling sets the flag and leaves no text, unlike the failures above.
        QVERIFY(e.message.isEmpty());
        QCOMPARE(uploadFiles(), before);
        QFile::remove(fifo);
    }
}

void TestAudioConversion::convertsARecordingCutOffMidFragment()
{
    // A recording whose process died: the fragmented file ends inside a
    // fragment. Everything up to the cut is transcribed, not a read error.
    const QString recording = m_dir.filePath(QStringLiteral("cut.m4a"));
    {
        AacM4aWriter writer;
        // true selects the fragmented layout, where the index travels with each fragment. The part
        // before a cut can then be read without anything from the end of the file.
        QVERIFY(writer.open(recording, true));
        std::vector<float> tone(16000 * 10);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.4 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
        QVERIFY(writer.write(tone.data(), qsizetype(tone.size())));
        QVERIFY(writer.finish());
    }
    QFile file(recording);
    // Keeping 60% of a 10 s recording leaves roughly 6 s. The bounds of 4 and 7 s below leave room
    // for the fragment that was cut through.
    QVERIFY(file.resize(file.size() * 6 / 10));
    TranscriptionError error;
    const auto seconds = makeWav16k(recording, m_dir.filePath(QStringLiteral("cut.wav")), CancelToken(), &error);
    QVERIFY2(seconds, qPrintable(error.message));
    QVERIFY2(*seconds > 4.0 && *seconds < 7.0, qPrintable(QString::number(*seconds)));
}

void TestAudioConversion::copiesOwnRecordingsPacketForPacket()
{
    // A recording as the app writes it (fragmented AAC-LC, 16 kHz mono).
    const QString recording = m_dir.filePath(QStringLiteral("own.m4a"));
    {
        AacM4aWriter writer;
        QVERIFY(writer.open(recording, true));
        // The pitch rises over the 6 s, so stretches differ from one another and a dropped,
        // repeated or shifted packet shows up in the sample comparison.
        std::vector<float> tone(16000 * 6);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.4 * std::sin(2 * M_PI * (300.0 + double(i) / 400.0) * double(i) / 16000.0));
        QVERIFY(writer.write(tone.data(), qsizetype(tone.size())));
        QVERIFY(writer.finish());
    }
    TranscriptionError error;
    const auto copy = makeUploadCopy(recording, true, CancelToken(), &error);
    QVERIFY2(copy, qPrintable(error.message));
    QCOMPARE(mode(copy->path), 0600);
    QCOMPARE(probe(copy->path), QStringLiteral("codec_name=aac|sample_rate=16000|channels=1"));
    // Allows two packets, 0.128 s, because the length is made of whole packets: 96000 samples fill
    // 93.75 of them, and 94 already last 6.016 s.
    QVERIFY2(std::abs(copy->duration - 6.0) <= 2 * 1024.0 / 16000.0, qPrintable(QString::number(copy->duration)));

    // The copy decodes to exactly the source's samples: nothing was re-encoded.
    const auto source = makeWav16k(recording, m_dir.filePath(QStringLiteral("own.wav")), CancelToken(), &error);
    // Both files go through the same decoder, so any difference in the samples must come from the
    // packets themselves.
    const auto back = makeWav16k(copy->path, m_dir.filePath(QStringLiteral("own.back.wav")), CancelToken(), &error);
    QVERIFY2(source && back, qPrintable(error.message));
    const auto a = readWav(m_dir.filePath(QStringLiteral("own.wav")));
    const auto b = readWav(m_dir.filePath(QStringLiteral("own.back.wav")));
    QVERIFY(a && b);
    QCOMPARE(b->frames(), a->frames());
    // AAC is lossy, so a second encoding would change the samples and break this equality.
    QVERIFY(a->data == b->data);
    // Guards against two outputs that match because both are silent; measures 4 s starting at the
    // first second.
    QVERIFY(rms(*b, 16000, 16000 * 4) > 0.1);
    QFile::remove(copy->path);

    // The cap counts whole packets: exactly the copied length passes, one frame less fails.
    const qint64 frames = qRound64(copy->duration * 16000);
    const QStringList before = uploadFiles();
    // Copying packets is a separate route from encoding, so the cap, its message and the clean-up
    // are checked here again.
    QVERIFY(!makeUploadCopyWithCap(recording, frames - 1, CancelToken(), &error));
    QCOMPARE(error.message, QStringLiteral("1회 최대 4시간까지만 서버로 받아쓸 수 있습니다."));
    QCOMPARE(uploadFiles(), before);
    const auto capped = makeUploadCopyWithCap(recording, frames, CancelToken(), &error);
    QVERIFY2(capped, qPrintable(error.message));
    QFile::remove(capped->path);

    // Cancelled while the recording still arrives through a pipe: no copy is left.
    const QString fifo = m_dir.filePath(QStringLiteral("own-feed.m4a"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QFile whole(recording);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    CancelToken cancel;
    auto future = QtConcurrent::run([=] {
        TranscriptionError e;
        const bool ok = bool(makeUploadCopy(fifo, true, cancel, &e));
        return std::make_pair(ok, e);
    });
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    // With half the file sent and the pipe still open, the conversion cannot have reached the end.
    // The cancel is therefore set before the source is complete, however fast the thread runs.
    QVERIFY(::write(fd, bytes.constData(), size_t(bytes.size() / 2)) == bytes.size() / 2);
    cancel.cancel();
    (void)::write(fd, bytes.constData() + bytes.size() / 2, size_t(bytes.size() - bytes.size() / 2));
    ::close(fd);
    const auto [ok, e] = future.result();
    QVERIFY(!ok);
    QVERIFY(e.cancelled);
    QCOMPARE(uploadFiles(), before);
    QFile::remove(fifo);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAudioConversion)
#include "tst_audioconversion.moc"
