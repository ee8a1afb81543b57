#include "AudioCheck.h"

#include "services/AudioFileWriter.h"
#include "support/ScratchMount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

std::vector<float> sine(qsizetype n, double hz, float amp, double rate = 16000)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        s[size_t(i)] = amp * float(std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

PcmBlock floatBlock(const std::vector<float> &s, int rate = 16000, int channels = 1)
{
    PcmBlock b;
    b.format = PcmBlock::SampleFormat::Float32;
    b.sampleRate = rate;
    b.channels = channels;
    b.data = s.data();
    b.frames = qsizetype(s.size()) / channels;
    return b;
}

} // namespace

class TestAudioWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void levels_data();
    void levels();
    void fileDecodesAsRecorded();
    void systemQueueMixesAndCaps();
    void mixIsTheClippedSum();
    void pauseDropsBothSources();
    void unconvertibleBlocksCountAsFailedWrites();
    void otherInputFormatsAreConverted();
    void resampledSoundIsWrittenToTheEnd();
    void stopsTakingFramesAtTheCap();
    void unfinishedFileKeepsItsFragments();
    void openFailureLeavesNothing_data();
    void openFailureLeavesNothing();

private:
    QTemporaryDir m_dir;
};

void TestAudioWriter::levels_data()
{
    QTest::addColumn<std::vector<float>>("samples");
    QTest::addColumn<float>("expected");
    QTest::newRow("empty") << std::vector<float>{} << 0.0f;
    QTest::newRow("silence") << std::vector<float>(1000, 0.0f) << 0.0f;
    QTest::newRow("full scale") << std::vector<float>(1000, 1.0f) << 1.0f;
    QTest::newRow("over full scale") << std::vector<float>(10, -3.0f) << 1.0f;
    QTest::newRow("-20 dBFS") << std::vector<float>(1000, 0.1f) << 35.0f / 55.0f;
    QTest::newRow("-60 dBFS") << std::vector<float>(1000, 0.001f) << 0.0f;
    QTest::newRow("not a number") << std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 0.5f} << 0.0f;
}

void TestAudioWriter::levels()
{
    QFETCH(std::vector<float>, samples);
    QFETCH(float, expected);
    QVERIFY(std::abs(AudioFileWriter::rmsLevel(samples.data(), qsizetype(samples.size())) - expected) < 1e-4f);
}

void TestAudioWriter::fileDecodesAsRecorded()
{
    const QString path = m_dir.filePath(QStringLiteral("tone.m4a"));
    QString error;
    auto w = AudioFileWriter::create(path, &error);
    QVERIFY2(w, qPrintable(error));
    const std::vector<float> tone = sine(2048, 440, 0.5f);
    for (int i = 0; i < 40; ++i) // 81920 frames, 5.12 s
        w->appendMic(floatBlock(tone));
    const auto snap = w->snapshot();
    QCOMPARE(snap.framesWritten, qint64(81920));
    QVERIFY(std::abs(snap.micLevel - AudioFileWriter::rmsLevel(tone.data(), 2048)) < 1e-6f);
    QCOMPARE(w->finish(), 5.12);
    QCOMPARE(w->finish(), 5.12); // a second finish writes nothing and says the same

    const auto p = AudioCheck::probe(path);
    QVERIFY(p.ok);
    QCOMPARE(p.codec, QStringLiteral("aac"));
    QCOMPARE(p.sampleRate, 16000);
    QCOMPARE(p.channels, 1);
    const auto decoded = AudioCheck::decode(path);
    // Priming and padding add less than two encoder frames.
    QVERIFY2(decoded.size() >= 81920 && decoded.size() <= 81920 + 2048, qPrintable(QString::number(decoded.size())));
    QVERIFY(AudioCheck::toneAmplitude(decoded, 440) > 0.35);
}

void TestAudioWriter::systemQueueMixesAndCaps()
{
    QString error;
    auto w = AudioFileWriter::create(m_dir.filePath(QStringLiteral("mix.m4a")), &error);
    QVERIFY(w);

    // Without microphone blocks nothing is written; the queue fills up to its cap.
    const std::vector<float> chunk(1600, 0.25f);
    const std::vector<float> almost(47999, 0.25f);
    w->appendSystem(almost.data(), qsizetype(almost.size()));
    QCOMPARE(w->pendingSystemSamples(), qsizetype(47999));
    w->appendSystem(chunk.data(), 1600); // one short of the cap: taken whole
    QCOMPARE(w->pendingSystemSamples(), qsizetype(49599));
    const std::vector<float> loud(1600, 1.0f);
    w->appendSystem(loud.data(), 1600); // full: dropped whole, but its level shows
    QCOMPARE(w->pendingSystemSamples(), qsizetype(49599));
    QCOMPARE(w->snapshot().systemLevel, 1.0f);
    QCOMPARE(w->snapshot().framesWritten, qint64(0));

    // A microphone block takes as many queued samples as it has frames.
    const std::vector<float> mic = sine(682, 440, 0.1f);
    w->appendMic(floatBlock(mic));
    QCOMPARE(w->pendingSystemSamples(), qsizetype(49599 - 682));
    QCOMPARE(w->snapshot().framesWritten, qint64(682));
    // The microphone level is measured before the system audio is laid over it.
    QVERIFY(std::abs(w->snapshot().micLevel - AudioFileWriter::rmsLevel(mic.data(), 682)) < 1e-6f);
    w->finish();
    QCOMPARE(w->pendingSystemSamples(), qsizetype(0));
}

void TestAudioWriter::mixIsTheClippedSum()
{
    // 0.8 of a tone over 0.5 of the same tone sums to 1.3 and is clipped to
    // full scale; the decoded peak shows which happened.
    const QString path = m_dir.filePath(QStringLiteral("clip.m4a"));
    QString error;
    auto w = AudioFileWriter::create(path, &error);
    QVERIFY(w);
    const std::vector<float> mic = sine(2048 * 20, 500, 0.8f);
    const std::vector<float> sys = sine(2048 * 20, 500, 0.5f);
    for (int i = 0; i < 20; ++i) {
        w->appendSystem(sys.data() + 2048 * i, 2048);
        w->appendMic(floatBlock(std::vector<float>(mic.begin() + 2048 * i, mic.begin() + 2048 * (i + 1))));
    }
    w->finish();
    const auto decoded = AudioCheck::decode(path);
    QVERIFY(decoded.size() > 30000);
    float peak = 0;
    for (size_t i = 8000; i < 30000; ++i)
        peak = std::max(peak, std::abs(decoded[i]));
    QVERIFY2(peak > 0.9f && peak < 1.12f, qPrintable(QString::number(peak)));
}

void TestAudioWriter::pauseDropsBothSources()
{
    QString error;
    auto w = AudioFileWriter::create(m_dir.filePath(QStringLiteral("pause.m4a")), &error);
    QVERIFY(w);
    const std::vector<float> queued(1000, 0.2f);
    w->appendSystem(queued.data(), 1000);
    w->setPaused(true);
    const std::vector<float> mic = sine(2048, 300, 0.5f);
    w->appendMic(floatBlock(mic));
    w->appendSystem(queued.data(), 1000);
    QCOMPARE(w->snapshot().framesWritten, qint64(0));
    QCOMPARE(w->pendingSystemSamples(), qsizetype(1000)); // kept from before the pause
    w->setPaused(false);
    w->appendMic(floatBlock(mic));
    QCOMPARE(w->snapshot().framesWritten, qint64(2048));
    QCOMPARE(w->pendingSystemSamples(), qsizetype(0)); // mixed in after resuming
}

void TestAudioWriter::unconvertibleBlocksCountAsFailedWrites()
{
    QString error;
    auto w = AudioFileWriter::create(m_dir.filePath(QStringLiteral("bad.m4a")), &error);
    QVERIFY(w);
    const std::vector<float> mic = sine(2048, 300, 0.5f);
    PcmBlock noChannels = floatBlock(mic);
    noChannels.channels = 0;
    noChannels.frames = 2048;
    PcmBlock noRate = floatBlock(mic);
    noRate.sampleRate = 0;
    // A block no converter can take must not pass silently while the clock runs.
    for (int i = 0; i < 3; ++i)
        w->appendMic(noChannels);
    w->appendMic(noRate);
    w->appendMic(noRate);
    QCOMPARE(w->snapshot().consecutiveWriteErrors, 5);
    QCOMPARE(w->snapshot().framesWritten, qint64(0));
    w->appendMic(floatBlock(mic)); // one good block resets the run
    QCOMPARE(w->snapshot().consecutiveWriteErrors, 0);
    QCOMPARE(w->snapshot().framesWritten, qint64(2048));
}

void TestAudioWriter::otherInputFormatsAreConverted()
{
    const QString path = m_dir.filePath(QStringLiteral("convert.m4a"));
    QString error;
    auto w = AudioFileWriter::create(path, &error);
    QVERIFY(w);
    // 48 kHz stereo 16-bit, as a device might deliver it: 1 kHz in both channels.
    std::vector<qint16> stereo(2048 * 2);
    for (int i = 0; i < 2048; ++i)
        stereo[size_t(2 * i)] = stereo[size_t(2 * i + 1)] = qint16(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    PcmBlock b;
    b.format = PcmBlock::SampleFormat::Int16;
    b.sampleRate = 48000;
    b.channels = 2;
    b.data = stereo.data();
    b.frames = 2048;
    for (int i = 0; i < 30; ++i)
        w->appendMic(b);
    // A change of device format mid-recording gets a converter of its own.
    const std::vector<float> mono = sine(2048, 1000, 0.5f);
    for (int i = 0; i < 10; ++i)
        w->appendMic(floatBlock(mono));
    const qint64 frames = w->snapshot().framesWritten;
    QCOMPARE(w->snapshot().consecutiveWriteErrors, 0);
    // 30 blocks of 2048 frames at 48 kHz are 20480 frames at 16 kHz, less what the resampler holds back.
    QVERIFY2(std::abs(frames - (20480 + 20480)) < 64, qPrintable(QString::number(frames)));
    w->finish();
    const auto decoded = AudioCheck::decode(path);
    QVERIFY(AudioCheck::toneAmplitude(decoded, 1000) > 0.3);
}

void TestAudioWriter::resampledSoundIsWrittenToTheEnd()
{
    // 48 kHz, then 44.1 kHz: every sample of both reaches the file, also what
    // each resampler still held when its format ended.
    const QString path = m_dir.filePath(QStringLiteral("resampled.m4a"));
    QString error;
    auto w = AudioFileWriter::create(path, &error);
    QVERIFY(w);
    const std::vector<float> at48 = sine(4800, 1000, 0.5f, 48000);
    const std::vector<float> at44 = sine(4410, 1000, 0.5f, 44100);
    for (int i = 0; i < 10; ++i)
        w->appendMic(floatBlock(at48, 48000));
    for (int i = 0; i < 10; ++i)
        w->appendMic(floatBlock(at44, 44100));
    const double seconds = w->finish();
    QVERIFY2(std::abs(seconds - 2.0) < 2.0 / 16000, qPrintable(QString::number(seconds, 'f', 5)));
    const auto decoded = AudioCheck::decode(path);
    // Priming and padding add less than two encoder frames.
    QVERIFY2(decoded.size() >= 32000 && decoded.size() <= 32000 + 2048, qPrintable(QString::number(decoded.size())));
}

void TestAudioWriter::stopsTakingFramesAtTheCap()
{
    const QString path = m_dir.filePath(QStringLiteral("cap.m4a"));
    QString error;
    auto w = AudioFileWriter::create(path, &error, 5000);
    QVERIFY(w);
    const std::vector<float> mic = sine(2048, 440, 0.5f);
    for (int i = 0; i < 4; ++i)
        w->appendMic(floatBlock(mic));
    const auto snap = w->snapshot();
    QCOMPARE(snap.framesWritten, qint64(5000));
    QVERIFY(snap.capReached);
    QCOMPARE(snap.consecutiveWriteErrors, 0);
    w->finish();
    // The file holds no more than the cap plus the encoder's frame padding.
    const auto decoded = AudioCheck::decode(path);
    QVERIFY2(decoded.size() >= 5000 && decoded.size() <= 5000 + 2048, qPrintable(QString::number(decoded.size())));
    // The real cap leaves room for that padding within four hours.
    QVERIFY(AudioFileWriter::kMaxFrames + 2048 <= 14400LL * 16000);
}

void TestAudioWriter::unfinishedFileKeepsItsFragments()
{
    // A writer that is never finished (the process died) still leaves every
    // completed fragment readable.
    const QString path = m_dir.filePath(QStringLiteral("crash.m4a"));
    QFile copy(m_dir.filePath(QStringLiteral("crash-copy.m4a")));
    {
        QString error;
        auto w = AudioFileWriter::create(path, &error);
        QVERIFY(w);
        const std::vector<float> mic = sine(2048, 440, 0.5f);
        for (int i = 0; i < 40; ++i) // 5.12 s
            w->appendMic(floatBlock(mic));
        // What is on disk now is what a kill at this moment would leave.
        QVERIFY(QFile::copy(path, copy.fileName()));
        w->finish();
    }
    const auto decoded = AudioCheck::decode(copy.fileName());
    QVERIFY2(decoded.size() >= 4 * 16000, qPrintable(QString::number(decoded.size())));
}

void TestAudioWriter::openFailureLeavesNothing_data()
{
    QTest::addColumn<bool>("readOnly"); // else a folder that does not exist
    QTest::addColumn<QString>("error");
    QTest::newRow("missing folder") << false << QStringLiteral("오디오 파일을 만들 수 없습니다: 폴더나 파일이 없습니다.");
    QTest::newRow("read-only folder") << true << QStringLiteral("오디오 파일을 만들 수 없습니다: 폴더가 읽기 전용입니다.");
}

void TestAudioWriter::openFailureLeavesNothing()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, error);
    QString folder = m_dir.filePath(QStringLiteral("missing/folder"));
    std::unique_ptr<ScratchMount> mount;
    if (readOnly) {
        folder = m_dir.filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(folder));
        QString why;
        if (!(mount = ScratchMount::readOnly(folder, &why)))
            QSKIP(qPrintable(why));
    }
    const QString path = folder + QStringLiteral("/x.m4a");
    QString got;
    auto w = AudioFileWriter::create(path, &got);
    QVERIFY(!w);
    // The cause in Korean words, never the system's English text.
    QCOMPARE(got, error);
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestAudioWriter)
#include "tst_audio_writer.moc"
