// The local backend against the real whisper-cli with generated models, and
// against stand-in scripts for the tool's failure modes.

#include "support/TestSupport.h"
#include "WhisperTestModel.h"

#include "core/AppPaths.h"
#include "services/WhisperLocalBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <cerrno>

using TranscriptionEngine::Result;

namespace {

// One run as seen from its callbacks: result stays empty until the done callback fires, and
// progress keeps each reported value in order, so tests can compare the whole sequence.
struct Outcome {
    std::optional<Result> result;
    QList<double> progress;
};

// Signal 0 delivers nothing and only checks that the process exists. Any other errno, such as
// EPERM, counts as still there.
bool processGone(qint64 pid)
{
    // A zombie still answers kill(0): ESRCH means the child was reaped.
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

} // namespace

// The tests share one app directory, one work folder and one set of generated models and audio.
// Each test installs its own tool beside the binary, runs the backend through the event loop, and
// then checks the outcome and that the work folder is empty again.
class TestWhisperBackend : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that cleanupTestCase() can end the temporary home at a chosen moment
    // instead of at destruction of the test object.
    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_runtime;
    QTemporaryDir m_files;
    QString m_tool;
    QString m_emptyModel;
    QString m_randomModel;
    QString m_audio;

    QString besideApp() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/whisper-cli"); }
    QString file(const QString &name) const { return m_files.filePath(name); }

    // Removes whatever an earlier test put beside the binary: a link, a script, a plain file or a
    // folder. A missing entry is fine, since the results of the removals are ignored.
    void clearBesideApp()
    {
        const QString p = besideApp();
        // isDir() follows links, so the isSymLink() test keeps a link to a folder from being
        // emptied through to its target; such a link is removed as a file.
        if (QFileInfo(p).isDir() && !QFileInfo(p).isSymLink())
            QDir(p).removeRecursively();
        else
            QFile::remove(p);
        // The lib folder goes too, because its presence changes the environment the backend gives
        // the tool, as arguments() checks.
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/lib")).removeRecursively();
    }

    void useRealTool()
    {
        clearBesideApp();
        // QFile::link() does not replace an existing entry, so the place has to be cleared first.
        QVERIFY(QFile::link(m_tool, besideApp()));
    }

    void useScript(const QByteArray &body)
    {
        clearBesideApp();
        QVERIFY(WhisperTestModel::writeScript(besideApp(), body));
    }

    // Lists what is left of a run. The pattern matches both the converted whisper-*.wav and the
    // whisper-out-* output, and hidden files are included, so an empty list means neither was left
    // behind.
    QStringList workFiles() const
    {
        return QDir(AppPaths::workDir()).entryList({QStringLiteral("whisper-*")}, QDir::Files | QDir::Hidden);
    }

    // Starts a run and spins the event loop until the done callback has fired or the timeout
    // passes. After a timeout the result is still empty, so callers check out.result before they
    // look inside it.
    Outcome run(const QString &model, const QString &language, const CancelToken &cancel = CancelToken(),
                int timeoutMs = 120000)
    {
        Outcome out;
        WhisperLocalBackend::run(
            m_audio, model, language, QStringLiteral("Whisper Test (로컬)"), cancel,
            [&out](double p) { out.progress.append(p); }, [&out](Result r) { out.result = std::move(r); });
        (void)QTest::qWaitFor([&] { return out.result.has_value(); }, timeoutMs);
        return out;
    }

    // A stand-in that records its arguments, environment and input, then
    // copies `jsonFixture` to the output the backend reads.
    QByteArray recordingScript(const QString &jsonFixture, int exitCode = 0) const
    {
        // The loop remembers the previous argument, so for "-of /w/whisper-out-1" it sees prev as
        // -of and takes the path as base. The input is copied while the script runs because the
        // backend deletes its work files afterwards. The form ${NAME-unset} prints "unset" only
        // when the variable is absent; an empty value would print as an empty line. The four paths
        // are filled in together, then the exit code as %5.
        return QStringLiteral("base=\"\"; wav=\"\"; prev=\"\"\n"
                              "for a in \"$@\"; do echo \"$a\" >> '%1'; [ \"$prev\" = -of ] && base=\"$a\"; "
                              "[ \"$prev\" = -f ] && wav=\"$a\"; prev=\"$a\"; done\n"
                              "echo \"${GGML_BACKEND_SEARCH_PATH-unset}\" > '%2'\n"
                              "cp \"$wav\" '%3'\n"
                              "cat '%4' > \"$base.json\"\n"
                              "exit %5\n")
            .arg(file(QStringLiteral("argv")), file(QStringLiteral("env")), file(QStringLiteral("input.wav")),
                 jsonFixture)
            .arg(exitCode)
            .toUtf8();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        // Must come after TempHome is created, so that the value it restores is the one from
        // before the tests.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path())); // TempHome restores it
        WhisperTestModel::limitCpus(1);
        m_tool = WhisperTestModel::toolPath();
        // A failure in initTestCase() makes Qt Test skip the test functions, so a missing tool
        // gives this one message instead of a failure in each test.
        QVERIFY2(!m_tool.isEmpty(), "whisper-cli not found: set WHISPER_CLI or run scripts/build-whisper.sh");
        m_emptyModel = file(QStringLiteral("empty.bin"));
        m_randomModel = file(QStringLiteral("random.bin"));
        QVERIFY(WhisperTestModel::writeEmpty(m_emptyModel));
        QVERIFY(WhisperTestModel::writeRandom(m_randomModel));
        m_audio = file(QStringLiteral("tone.m4a"));
        // The length of 2 seconds is relied on by the duration check in realTool() and the WAV
        // size check in arguments().
        QVERIFY(WhisperTestModel::makeTone(m_audio, 2.0));
    }

    void cleanupTestCase()
    {
        // The app directory is not one of the temporary folders, so nothing else would remove the
        // last tool placed there.
        clearBesideApp();
        m_home.reset();
    }

    // Runs after each data row. The recording script appends to argv, so a file left from the row
    // before would break the argument count in arguments().
    void cleanup()
    {
        QFile::remove(file(QStringLiteral("argv")));
        QFile::remove(file(QStringLiteral("env")));
        QFile::remove(file(QStringLiteral("input.wav")));
    }

    void realTool_data()
    {
        QTest::addColumn<bool>("randomWeights");
        QTest::addColumn<QString>("language");
        QTest::newRow("random weights, Korean") << true << QStringLiteral("ko");
        QTest::newRow("random weights, detected language") << true << QStringLiteral("auto");
        // A model that yields no text must still end in success, with no segments and no speakers,
        // rather than in an error.
        QTest::newRow("empty model") << false << QStringLiteral("ko");
    }

    void realTool()
    {
        QFETCH(bool, randomWeights);
        QFETCH(QString, language);
        useRealTool();
        const Outcome out = run(randomWeights ? m_randomModel : m_emptyModel, language);
        QVERIFY(out.result);
        QVERIFY2(out.result->has_value(), qPrintable(out.result->error().message));
        // The first star opens the optional, the second the Result inside it; both were checked
        // just above.
        const TranscriptionOutput &o = **out.result;
        QCOMPARE(o.engineLabel, QStringLiteral("Whisper Test (로컬)"));
        QVERIFY(qAbs(o.duration - 2.0) < 0.05);
        // The first two values come before the tool has finished: a cancelled run in
        // cancellation() stops at 0.1 and 0.3. The last two follow only when the tool has done its
        // work.
        QCOMPARE(out.progress, (QList<double>{0.1, 0.3, 0.9, 1.0}));
        if (randomWeights) {
            QVERIFY(!o.segments.isEmpty());
            QCOMPARE(o.speakers, QStringList{QStringLiteral("화자 1")});
            // Random weights give text that cannot be predicted, so only its form is checked: one
            // speaker, and each text non-empty and already trimmed.
            for (const auto &s : o.segments) {
                QCOMPARE(s.speaker, QStringLiteral("화자 1"));
                QVERIFY(!s.text.isEmpty() && s.text == s.text.trimmed());
            }
        } else {
            QVERIFY(o.segments.isEmpty());
            QVERIFY(o.speakers.isEmpty());
        }
        QCOMPARE(workFiles(), QStringList());
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expectedLanguage");
        QTest::addColumn<bool>("libFolder");
        QTest::newRow("ko") << QStringLiteral("ko") << QStringLiteral("ko") << false;
        QTest::newRow("auto detects instead of assuming English") << QStringLiteral("auto") << QStringLiteral("auto")
                                                                   << false;
        // An empty language must reach the tool as an explicit "-l auto" rather than as an empty
        // or missing argument.
        QTest::newRow("empty means auto") << QString() << QStringLiteral("auto") << false;
        QTest::newRow("lib folder beside the tool") << QStringLiteral("ja") << QStringLiteral("ja") << true;
    }

    void arguments()
    {
        QFETCH(QString, language);
        QFETCH(QString, expectedLanguage);
        QFETCH(bool, libFolder);
        const QString fixture = file(QStringLiteral("ok.json"));
        QFile f(fixture);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"transcription":[{"offsets":{"from":0,"to":1000},"text":" 안녕"}]})");
        f.close();
        useScript(recordingScript(fixture));
        const QString lib = QCoreApplication::applicationDirPath() + QStringLiteral("/lib");
        // Has to follow useScript(), which clears the lib folder along with the old tool.
        if (libFolder)
            QVERIFY(QDir().mkpath(lib));

        const Outcome out = run(m_randomModel, language);
        QVERIFY(out.result && out.result->has_value());

        QFile argv(file(QStringLiteral("argv")));
        QVERIFY(argv.open(QIODevice::ReadOnly));
        const QStringList args = QString::fromUtf8(argv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Five options with a value (-m, -f, -of, -l, -t) make 10 lines, and the bare -oj makes
        // 11. An empty argument would be dropped by the split and show up here as a wrong count.
        QCOMPARE(args.size(), 11);
        QCOMPARE(args[0], QStringLiteral("-m"));
        QCOMPARE(args[1], m_randomModel);
        QCOMPARE(args[2], QStringLiteral("-f"));
        QVERIFY(QFileInfo(args[3]).fileName().startsWith(QStringLiteral("whisper-")));
        QVERIFY(args[3].endsWith(QStringLiteral(".wav")));
        // The WAV must be in the work folder, otherwise the leftover check through workFiles()
        // would not see it.
        QCOMPARE(QFileInfo(args[3]).path(), AppPaths::workDir());
        QCOMPARE(args.mid(4, 2), (QStringList{QStringLiteral("-oj"), QStringLiteral("-of")}));
        QVERIFY(QFileInfo(args[6]).fileName().startsWith(QStringLiteral("whisper-out-")));
        QCOMPARE(args.mid(7, 2), (QStringList{QStringLiteral("-l"), expectedLanguage}));
        // Compared with the thread count Qt reports rather than a fixed number, so the check holds
        // on machines with different CPUs.
        QCOMPARE(args.mid(9, 2), (QStringList{QStringLiteral("-t"), QString::number(QThread::idealThreadCount())}));

        QFile env(file(QStringLiteral("env")));
        QVERIFY(env.open(QIODevice::ReadOnly));
        // The search path is set only when a lib folder stands beside the tool; without one the
        // variable must be absent, not empty.
        QCOMPARE(QString::fromUtf8(env.readAll()).trimmed(), libFolder ? lib : QStringLiteral("unset"));

        // The tool got a 16-bit 16 kHz mono WAV of the whole input.
        QFile wav(file(QStringLiteral("input.wav")));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray h = wav.read(44);
        QVERIFY(h.startsWith("RIFF") && h.mid(8, 4) == "WAVE");
        // WAV header fields are little-endian. The uchar cast stops bytes from 0x80 up from
        // turning negative: 16000 is stored as 80 3E 00 00, and the low half reads as 0x80 | 0x3E
        // << 8 = 16000.
        const auto le16 = [&h](int at) { return int(uchar(h[at])) | int(uchar(h[at + 1])) << 8; };
        const auto le32 = [&h, &le16](int at) { return le16(at) | le16(at + 2) << 16; };
        QCOMPARE(le16(22), 1);      // channels
        QCOMPARE(le32(24), 16000);  // sample rate
        QCOMPARE(le16(34), 16);     // bits per sample
        // 16000 samples of 2 bytes make 32000 bytes a second, so 2 seconds are 64000 bytes after
        // the 44-byte header, and the tolerance of 0.05 s is 1600 bytes.
        QVERIFY(qAbs(double(wav.size() - 44) / 32000.0 - 2.0) < 0.05);
        QCOMPARE(workFiles(), QStringList());
    }

    void toolOutcomes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("json");     // written to the output file by the stand-in
        QTest::addColumn<QString>("error");       // expected message, empty for success
        QTest::addColumn<QStringList>("texts");   // expected segment texts on success
        QTest::addColumn<QList<double>>("times"); // start, end of each segment

        // Finds the value after -of as recordingScript() does and copies the file named by
        // $FIXTURE there. toolOutcomes() sets that variable before each run.
        const QByteArray writeJson = "base=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = -of ] && base=\"$a\"; "
                                     "prev=\"$a\"; done\ncat \"$FIXTURE\" > \"$base.json\"\n";
        const QString fail = QStringLiteral("로컬 전사 실행 실패: ");
        // The token goes together with the word Bearer, and the sk- key goes whole. This text is
        // 35 characters long, so the first row expects 125 more of x to reach 160; the fixed
        // prefix is not counted in the limit.
        const QString redacted = QStringLiteral("auth [REDACTED] key [REDACTED] end ");

        // 20000 bytes of error output: only the first 8192 count, redacted, cut to 160 characters.
        QTest::newRow("exit 1, secrets in a long error output")
            << QByteArray("printf 'auth Bearer abc.DEF-123 key sk-abcdefghijklmnopqrstu end ' >&2\n"
                          "head -c 20000 /dev/zero | tr '\\0' x >&2\nexit 1\n")
            << QByteArray() << fail + redacted + QString(160 - redacted.size(), QLatin1Char('x'))
            << QStringList() << QList<double>();
        // The 8192-byte cut splits a Hangul character; the rest still shows.
        QTest::newRow("exit 2, error output cut inside a character")
            << QByteArray("printf A >&2\ni=0; while [ $i -lt 3000 ]; do printf '\\352\\260\\200' >&2; i=$((i+1)); done\n"
                          "exit 2\n")
            << QByteArray() << fail + QStringLiteral("A") + QString(159, QChar(0xAC00)) << QStringList()
            << QList<double>();
        // With nothing on the error output, the message is the bare prefix.
        QTest::newRow("killed by a signal, nothing printed")
            << QByteArray("kill -9 $$\n") << QByteArray() << fail << QStringList() << QList<double>();
        // The star stands for some non-empty message: toolOutcomes() then skips the exact
        // comparison. Exit code 0 alone is not success when there is no output to read.
        QTest::newRow("no output file")
            << QByteArray("exit 0\n") << QByteArray() << QStringLiteral("*") << QStringList() << QList<double>();
        QTest::newRow("junk output") << writeJson << QByteArray("whisper says hi")
                                     << QStringLiteral("로컬 전사 결과의 형식을 읽을 수 없습니다.") << QStringList()
                                     << QList<double>();
        QTest::newRow("item without offsets")
            << writeJson << QByteArray(R"({"transcription":[{"text":"a"}]})")
            << QStringLiteral("로컬 전사 결과의 형식을 읽을 수 없습니다.") << QStringList() << QList<double>();
        // The string "0" is not converted to a number; one item of the wrong shape fails the whole
        // result.
        QTest::newRow("offsets of the wrong type")
            << writeJson << QByteArray(R"({"transcription":[{"offsets":{"from":"0","to":1},"text":"a"}]})")
            << QStringLiteral("로컬 전사 결과의 형식을 읽을 수 없습니다.") << QStringList() << QList<double>();
        // Offsets are milliseconds and segment times are seconds: 1500 becomes 1.5 and 900 becomes
        // 0.9. The end before the start is neither swapped nor clamped, and the unknown systeminfo
        // key does no harm.
        QTest::newRow("blank items skipped, offsets kept as given")
            << writeJson
            << QByteArray(R"({"systeminfo":"x","transcription":[{"offsets":{"from":0,"to":500},"text":"  "},)"
                          R"({"offsets":{"from":1500,"to":900},"text":" 둘째 "}]})")
            << QString() << QStringList{QStringLiteral("둘째")} << QList<double>{1.5, 0.9};
        QTest::newRow("all items blank")
            << writeJson << QByteArray(R"({"transcription":[{"offsets":{"from":0,"to":500},"text":" \n"}]})")
            << QString() << QStringList() << QList<double>();
        // Raw control characters and a broken UTF-8 sequence inside a text.
        QTest::newRow("control characters and broken UTF-8")
            << writeJson
            << QByteArray("{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":800},\"text\":\"\xEC\x95\x88\x01\x0A\xEB\x85\"},"
                          "{\"offsets\":{\"from\":800,\"to\":1600},\"text\":\"\xED\x95\x98\xEC\x84\xB8\xEC\x9A\x94\"}]}")
            << QString() << QStringList{QString::fromUtf8("안\x01\n") + QChar(0xFFFD) + QChar(0xFFFD), QStringLiteral("하세요")}
            << QList<double>{0, 0.8, 0.8, 1.6};
    }

    void toolOutcomes()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(QStringList, texts);
        QFETCH(QList<double>, times);
        const QString fixture = file(QStringLiteral("fixture.json"));
        QFile f(fixture);
        // Rows share this file, so it is truncated; otherwise the tail of a longer JSON from an
        // earlier row would stay behind a shorter one.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        f.close();
        qputenv("FIXTURE", QFile::encodeName(fixture));
        useScript(script);

        const Outcome out = run(m_randomModel, QStringLiteral("ko"));
        QVERIFY(out.result);
        if (!error.isEmpty()) {
            QVERIFY(!out.result->has_value());
            if (error != QLatin1String("*"))
                QCOMPARE(out.result->error().message, error);
            QVERIFY(!out.result->error().message.isEmpty());
            // A tool that fails by itself, even when killed by a signal, must not look like a run
            // the user cancelled.
            QVERIFY(!out.result->error().cancelled);
        } else {
            QVERIFY2(out.result->has_value(), qPrintable(out.result->error().message));
            QStringList got;
            QList<double> gotTimes;
            for (const auto &s : (*out.result)->segments) {
                got.append(s.text);
                // Start and end are flattened into one list, so two segments give four numbers,
                // such as 0, 0.8, 0.8, 1.6.
                gotTimes << s.start << s.end;
            }
            QCOMPARE(got, texts);
            QCOMPARE(gotTimes, times);
            // Speakers are present exactly when there are segments.
            QCOMPARE((*out.result)->speakers.isEmpty(), texts.isEmpty());
        }
        QCOMPARE(workFiles(), QStringList());
    }

    // Cancelling stops the tool at once; one that ignores SIGTERM is killed
    // after the grace. Either way it is reaped before the outcome is reported
    // and no work file is left.
    void cancellation_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("stops on SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }

    void cancellation()
    {
        QFETCH(bool, ignoresTerm);
        // Takes the place of real time for the backend's deadlines, so the kill grace passes only
        // through advance() and not while the test waits.
        ManualClock clock;
        const QString pidFile = file(QStringLiteral("pid"));
        // timeLimit() uses the same file name, and a stale file would satisfy the wait below with
        // the pid of another process.
        QFile::remove(pidFile);
        // exec replaces the shell with sleep under the same pid, so the recorded pid is the
        // process the backend started. An ignored signal stays ignored across exec, so the trap
        // still protects sleep from SIGTERM.
        useScript(QStringLiteral("echo $$ > '%1'\n%2exec sleep 60\n")
                      .arg(pidFile, ignoresTerm ? QStringLiteral("trap '' TERM\n") : QString())
                      .toUtf8());
        CancelToken cancel;
        Outcome out;
        WhisperLocalBackend::run(
            m_audio, m_randomModel, QStringLiteral("ko"), QStringLiteral("x"), cancel,
            [&out](double p) { out.progress.append(p); }, [&out](Result r) { out.result = std::move(r); });
        // Waits for content and not just for the file, because the shell creates the file before
        // echo writes the pid.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, kLoadedWaitMs);
        QFile pf(pidFile);
        QVERIFY(pf.open(QIODevice::ReadOnly));
        const qint64 pid = pf.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);
        QTest::qWait(100); // let the start-up notification arrive
        QVERIFY(!processGone(pid));

        cancel.cancel();
        if (ignoresTerm) {
            // Real time passes here but the manual clock stands still, so the tool must still be
            // alive and no outcome may be reported yet.
            QTest::qWait(200);
            QVERIFY(!out.result);
            QVERIFY(!processGone(pid));
            clock.advance(WhisperLocalBackend::kKillGraceMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(out.result.has_value(), kLoadedWaitMs);
        QVERIFY(!out.result->has_value());
        QVERIFY(out.result->error().cancelled);
        // Checked without waiting: the process must already be reaped when the done callback
        // fires.
        QVERIFY(processGone(pid));
        QCOMPARE(workFiles(), QStringList());
        QCOMPARE(out.progress, (QList<double>{0.1, 0.3}));
    }

    // Runs wait for each other: the tool already uses every CPU. A run
    // cancelled while it waits never starts the tool.
    void oneRunAtATime()
    {
        const QString log = file(QStringLiteral("runs.log"));
        const QString lock = file(QStringLiteral("busy"));
        QFile::remove(log);
        const QString fixture = file(QStringLiteral("one.json"));
        QFile f(fixture);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"transcription":[{"offsets":{"from":0,"to":1000},"text":"하나"}]})");
        f.close();
        // mkdir fails when the folder exists, so a second tool running at the same time logs
        // "overlap". The one-second sleep holds the folder long enough for such a run to be
        // noticed, and rmdir frees it for the next.
        useScript(QStringLiteral("mkdir '%2' 2>/dev/null || echo overlap >> '%1'\necho start >> '%1'\n"
                                 "base=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = -of ] && base=\"$a\"; prev=\"$a\"; done\n"
                                 "sleep 1\ncat '%3' > \"$base.json\"\nrmdir '%2'\n")
                      .arg(log, lock, fixture)
                      .toUtf8());

        // Sized before the runs start and not resized later, because the callbacks write to their
        // entries by index.
        QList<Outcome> outs(4);
        QList<CancelToken> tokens(4);
        for (int i = 0; i < 4; ++i) {
            WhisperLocalBackend::run(
                m_audio, m_randomModel, QStringLiteral("ko"), QStringLiteral("x"), tokens[i],
                [&outs, i](double p) { outs[i].progress.append(p); },
                [&outs, i](Result r) { outs[i].result = std::move(r); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(outs[3].progress.contains(0.3), kLoadedWaitMs); // converted, waiting for the tool
        tokens[3].cancel();
        for (int i = 0; i < 4; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(outs[i].result.has_value(), kLoadedWaitMs);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(outs[i].result->has_value(), qPrintable(outs[i].result->error().message));
        QVERIFY(!outs[3].result->has_value() && outs[3].result->error().cancelled);

        QFile l(log);
        QVERIFY(l.open(QIODevice::ReadOnly));
        // One comparison covers three rules: the three live runs each started the tool once, the
        // cancelled run did not, and no "overlap" line was written.
        QCOMPARE(QString::fromUtf8(l.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 QStringList(3, QStringLiteral("start")));
        QCOMPARE(workFiles(), QStringList());
    }

    // The limit is measured on the monotonic clock from launch: 30 minutes
    // for short audio, twice the audio's length for long meetings.
    void timeLimit()
    {
        // Twice 2 seconds is far below the floor, so the limit is 1,800,000 ms. For 3600 seconds
        // the doubled length wins with 7,200,000 ms.
        QCOMPARE(WhisperLocalBackend::timeLimitMs(2), 30LL * 60 * 1000);
        QCOMPARE(WhisperLocalBackend::timeLimitMs(3600), 2LL * 3600 * 1000);

        ManualClock clock;
        const QString pidFile = file(QStringLiteral("pid"));
        QFile::remove(pidFile);
        useScript(QStringLiteral("echo $$ > '%1'\nexec sleep 60\n").arg(pidFile).toUtf8());
        Outcome out;
        WhisperLocalBackend::run(
            m_audio, m_randomModel, QStringLiteral("ko"), QStringLiteral("x"), CancelToken(),
            [&out](double p) { out.progress.append(p); }, [&out](Result r) { out.result = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, kLoadedWaitMs);
        QFile pf(pidFile);
        QVERIFY(pf.open(QIODevice::ReadOnly));
        const qint64 pid = pf.readAll().trimmed().toLongLong();
        QTest::qWait(100); // let the start-up notification arrive

        // Stops at 1,799,800 ms, 200 short of the limit, where the tool must still run. The
        // further 400 below lead to 1,800,200 ms and past it.
        clock.advance(30 * 60 * 1000 - 200);
        QTest::qWait(100);
        QVERIFY(!out.result);
        QVERIFY(!processGone(pid));
        clock.advance(400);
        QTRY_VERIFY_WITH_TIMEOUT(out.result.has_value(), kLoadedWaitMs);
        QVERIFY(!out.result->has_value());
        QCOMPARE(out.result->error().message, WhisperLocalBackend::timeoutMessage());
        QVERIFY(processGone(pid));
        QCOMPARE(workFiles(), QStringList());
    }

    // The tool beside the binary wins; a folder or a non-executable file there
    // is passed over for the next place (here ~/.local/bin).
    void lookup_data()
    {
        QTest::addColumn<QString>("beside"); // "", "dir", "plain", "tool"
        QTest::addColumn<bool>("homeTool");
        QTest::addColumn<QString>("used");   // "beside", "home", "none"
        QTest::newRow("nothing anywhere") << QString() << false << QStringLiteral("none");
        QTest::newRow("beside wins") << QStringLiteral("tool") << true << QStringLiteral("beside");
        QTest::newRow("folder beside is skipped") << QStringLiteral("dir") << true << QStringLiteral("home");
        QTest::newRow("plain file beside is skipped") << QStringLiteral("plain") << true << QStringLiteral("home");
    }

    void lookup()
    {
        QFETCH(QString, beside);
        QFETCH(bool, homeTool);
        QFETCH(QString, used);
        // A system-wide tool could be picked in place of the ones set up here, so the expected
        // results would not hold on such a machine.
        for (const char *p : {"/usr/local/bin/whisper-cli", "/usr/bin/whisper-cli"}) {
            if (QFileInfo::exists(QString::fromLatin1(p)))
                QSKIP("this machine has whisper-cli installed system-wide");
        }
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // A failed QVERIFY returns early, so a guard puts HOME back on each way out. It is
        // declared after the folder and therefore runs before the folder is deleted.
        const auto restore = qScopeGuard([&] { qputenv("HOME", savedHome); });

        clearBesideApp();
        const QString marker = file(QStringLiteral("which"));
        QFile::remove(marker);
        if (beside == QLatin1String("tool"))
            QVERIFY(WhisperTestModel::writeScript(besideApp(), QStringLiteral("echo beside > '%1'\nexit 3\n").arg(marker).toUtf8()));
        else if (beside == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(besideApp()));
        else if (beside == QLatin1String("plain")) {
            // The content would run as a script, but a file made this way has no execute
            // permission, which is the only reason to pass it over.
            QFile p(besideApp());
            QVERIFY(p.open(QIODevice::WriteOnly));
            p.write("#!/bin/sh\necho plain\n");
        }
        if (homeTool) {
            QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/.local/bin")));
            QVERIFY(WhisperTestModel::writeScript(home.path() + QStringLiteral("/.local/bin/whisper-cli"),
                                                  QStringLiteral("echo home > '%1'\nexit 3\n").arg(marker).toUtf8()));
        }

        const Outcome out = run(m_randomModel, QStringLiteral("ko"));
        QVERIFY(out.result && !out.result->has_value());
        if (used == QLatin1String("none")) {
            QCOMPARE(out.result->error().message, WhisperLocalBackend::notInstalledMessage());
            // A missing tool is reported before the first progress value of 0.1.
            QVERIFY(out.progress.isEmpty());
        } else {
            QFile m(marker);
            QVERIFY(m.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(m.readAll()).trimmed(), used);
        }
        QCOMPARE(workFiles(), QStringList());
        clearBesideApp();
    }
};

// Provides a QCoreApplication, which the event loop and applicationDirPath() need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestWhisperBackend)
#include "tst_whisper_backend.moc"
