// The transcription workflow on a real AppState in a private home: the real
// whisper-cli with a generated model, a loopback OpenAI-compatible peer,
// file import, the generation rule and the quick summary.

#include "support/FileFixtures.h"
#include "support/RecordFixtures.h"
#include "support/ScratchMount.h"
#include "support/TestSupport.h"
#include "WhisperTestModel.h"

#include "app/AppState.h"
#include "core/AppPaths.h"
#include "core/RecordJson.h"
#include "core/Settings.h"
#include "services/ModelHubStore.h"
#include "services/TranscriptionEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <httplib.h>

#include <condition_variable>
#include <mutex>

namespace {

// Runs whole transcriptions through AppState and checks the meeting in memory and as decoded from
// meetings.json. A test first writes its meetings and settings, then constructs AppState, which
// loads them, and then starts the work. Local runs use the tool linked beside the test program and
// a generated model, while server runs use settings that point at Peer. Because results arrive
// through the event loop, tests wait with settled() until the status is no longer transcribing.
// The peer, the tone and the models are shared, but init() gives each row a new home, so stored
// meetings never carry over.
const QString kLocalModelID = QStringLiteral("whisper-small-q5");
const QString kLocalModelFile = QStringLiteral("ggml-small-q5_1.bin");
// The label stored with a finished result. While the run is still going, the meeting carries the
// plain model name without the last part, as localRecording() checks.
const QString kLocalLabel = QStringLiteral("Whisper Small (Q5_1) (로컬)");
const QString kCustomID = QStringLiteral("byok-custom");
const QString kCustomName = QStringLiteral("사내 / 커스텀 OpenAI 호환 서버");

// An OpenAI-compatible peer: answers each request with the next scripted
// reply; a request whose reply is marked held waits until release().
class Peer {
public:
    // Held defaults to false, so a script entry needs just a status and a body.
    struct Reply {
        int status;
        QByteArray body;
        bool held = false;
    };

    Peer()
    {
        m_server.server().set_keep_alive_timeout(5);
        m_server.server().Post(".*", [this](const httplib::Request &, httplib::Response &res,
                                            const httplib::ContentReader &reader) {
            // The content does not matter here, but it has to be read to the end before answering;
            // returning true keeps the reader going.
            reader([](const httplib::MultipartFormData &) { return true; },
                   [](const char *, size_t) { return true; });
            std::unique_lock lock(m_mutex);
            // Counted under the lock and after the body has been read, so replies are handed out
            // in the order in which uploads finish.
            const int n = m_count++;
            // A request beyond the script gets a 500 with an empty body: with two replies, the
            // third request has n = 2 and fails visibly. The reply is copied, so it stays valid
            // while the lock is given up below.
            const Reply r = n < int(m_replies.size()) ? m_replies[size_t(n)] : Reply{500, QByteArray()};
            // The count has already gone up before a held reply waits, so a test can see that the
            // request has arrived while its answer is still pending.
            m_cv.notify_all();
            // Waiting gives up the mutex, so a second request can be counted and answered while
            // the first is held. restartSupersedes() needs exactly that.
            if (r.held)
                m_cv.wait_for(lock, std::chrono::milliseconds(kLoadedWaitMs), [this] { return m_released; });
            res.status = r.status;
            res.set_header("Connection", "close");
            res.set_content(r.body.toStdString(), "application/json");
        });
        m_server.start();
    }
    ~Peer() { release(); }

    QString url() const { return m_server.baseUrl(); }
    // Starts counting from zero and makes held replies wait again, so it has to be called before
    // the requests it is meant for.
    void script(std::vector<Reply> replies)
    {
        std::lock_guard lock(m_mutex);
        m_replies = std::move(replies);
        m_count = 0;
        m_released = false;
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Stays in effect until the next script(): a held reply that comes up after this call is sent
    // without waiting.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    LoopbackServer m_server;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Reply> m_replies;
    int m_count = 0;
    bool m_released = false;
};

using RecordFixtures::segment;

} // namespace

// Files that are costly to make are created once in initTestCase(), while the home and runtime
// folders are replaced around each data row. A test may change its home freely but must leave the
// shared files as they are.
class TestTranscriptionWorkflow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QString m_tool;
    QString m_randomModel;
    QString m_emptyModel;
    QString m_tone;
    std::unique_ptr<Peer> m_peer;

    std::unique_ptr<TempHome> m_home;
    // A plain pointer, because its lifetime is tied to init() and cleanup(), where it has to be
    // deleted after the home has been reset.
    QTemporaryDir *m_runtime = nullptr;

    // The folder of the running test program, where the application finds the link to its tool.
    QString besideApp() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/whisper-cli"); }

    void placeTool(const QString &target)
    {
        // QFile::link does not replace an existing name, so the old link goes first. Removing a
        // link leaves the file it points to untouched. outcomes() uses this to put a failing
        // script in place, and init() restores the real tool.
        QFile::remove(besideApp());
        QVERIFY(QFile::link(target, besideApp()));
    }

    // A meeting whose recording is the test tone, stored before AppState starts.
    MeetingRecord storedMeeting(const QString &title)
    {
        MeetingRecord m;
        // Each meeting gets a new id, and its recording is named after it, so several meetings can
        // share one Audio folder.
        m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        m.title = title;
        m.createdAt = Date{800000000};
        m.duration = 2;
        m.audioFileName = m.id + QStringLiteral(".m4a");
        // Already done, so a test can tell that transcribing changed the status and a refusal did
        // not.
        m.status = MeetingStatus::done;
        m.language = QStringLiteral("ko");
        m.source = QStringLiteral("mac");
        return m;
    }

    // Writes the files directly, as an earlier session would have left them, so it has to run
    // before AppState is constructed.
    void store(const QList<MeetingRecord> &meetings)
    {
        const QString audio = AppPaths::audioDir();
        // The Audio folder lies inside the support folder, so this also creates the place where
        // meetings.json is written.
        QVERIFY(QDir().mkpath(audio));
        for (const auto &m : meetings) {
            // A name with a slash points outside the Audio folder. Such a file is placed by the
            // test itself, as refusals() does.
            if (!m.audioFileName.contains(QLatin1Char('/')))
                QVERIFY(QFile::copy(m_tone, audio + QLatin1Char('/') + m.audioFileName));
        }
        const auto bytes = RecordJson::encodeList(meetings);
        QVERIFY(bytes);
        QFile f(AppPaths::appSupportDir() + QStringLiteral("/meetings.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(*bytes);
    }

    // Needs a running AppState because the model hub decides the folder. The generated model is
    // copied under the file name of the chosen entry. QFile::copy does not overwrite, so this
    // works once per home.
    void selectLocal(AppState &state, const QString &model)
    {
        state.modelHub()->setSelectedModelID(kLocalModelID);
        QVERIFY(QDir().mkpath(state.modelHub()->modelsDirectory()));
        QVERIFY(QFile::copy(model, state.modelHub()->modelsDirectory() + QLatin1Char('/') + kLocalModelFile));
    }

    // The custom server entry pointed at the peer; it needs no key.
    void useCustomServer()
    {
        // The peer's address is filled in at run time because its port changes between runs. The
        // configuration is stored under the provider id "ollama", while the selected entry is
        // byok-custom.
        const QByteArray configs = QStringLiteral(R"({"ollama":{"providerID":"ollama","baseURL":"%1/v1",)"
                                                  R"("modelID":"whisper-1","enabled":true}})")
                                       .arg(m_peer->url())
                                       .toUtf8();
        // Both values go straight into the settings, so this is called before AppState is
        // constructed.
        Settings::setValue(QString::fromLatin1(ModelHubStore::kExternalConfigsKey), configs);
        Settings::setValue(QString::fromLatin1(ModelHubStore::kSelectedModelIDKey), kCustomID);
    }

    // Flushes first so that a save still pending is in the file. A missing or unreadable file
    // gives an empty list, and value(0) then yields an empty record that fails the comparison.
    QList<MeetingRecord> onDisk(AppState &state)
    {
        state.flushStore();
        QFile f(state.meetingsFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return RecordJson::decodeList<MeetingRecord>(f.readAll()).value_or(QList<MeetingRecord>());
    }

    // True for done and failed alike, so callers still have to check which it was. An unknown id
    // is never settled and makes the wait run into its timeout.
    static bool settled(const AppState &state, const QString &id)
    {
        const MeetingRecord *m = state.meeting(id);
        return m && m->status != MeetingStatus::transcribing;
    }

    QStringList workFiles() const
    {
        QStringList out;
        QDirIterator it(AppPaths::workDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(it.next());
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        WhisperTestModel::limitCpus(1);
        m_tool = WhisperTestModel::toolPath();
        QVERIFY2(!m_tool.isEmpty(), "whisper-cli not found: set WHISPER_CLI or run scripts/build-whisper.sh");
        m_randomModel = m_files.filePath(QStringLiteral("random.bin"));
        m_emptyModel = m_files.filePath(QStringLiteral("empty.bin"));
        // The random model makes the tool produce segments and the empty one produces none;
        // localRecording() and emptyResult() depend on that difference.
        QVERIFY(WhisperTestModel::writeRandom(m_randomModel));
        QVERIFY(WhisperTestModel::writeEmpty(m_emptyModel));
        m_tone = m_files.filePath(QStringLiteral("tone.m4a"));
        QVERIFY(WhisperTestModel::makeTone(m_tone, 2.0));
        m_peer = std::make_unique<Peer>();
    }

    void cleanupTestCase()
    {
        // The link lies beside the test program, outside any temporary folder, so nothing else
        // would remove it.
        QFile::remove(besideApp());
        m_peer.reset();
    }

    void init()
    {
        // The home comes first because TempHome has to keep the old runtime folder before the
        // variable is replaced below.
        m_home = std::make_unique<TempHome>();
        m_runtime = new QTemporaryDir;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path())); // TempHome restores it
        // Done for each row, so a script linked by the row before does not stay in place.
        placeTool(m_tool);
    }

    void cleanup()
    {
        // Checked while the temporary home still exists, since the work folder is looked up
        // through it.
        QCOMPARE(workFiles(), QStringList());
        // Resetting the home puts the old variable back before the folder it pointed to is
        // deleted.
        m_home.reset();
        delete m_runtime;
        m_runtime = nullptr;
    }

    // A recording transcribed by the real tool: progress moves on the
    // meeting, the result lands in meetings.json, a retry keeps the
    // decisions and action items and replaces the summary.
    void localRecording()
    {
        MeetingRecord m = storedMeeting(QStringLiteral("주간 회의"));
        // The old summary must be replaced by the run, while the decisions and action items must
        // survive it.
        m.summary = QStringLiteral("예전 요약");
        m.decisions = {QStringLiteral("결정")};
        m.actionItems = {QStringLiteral("할 일")};
        m.segments = {segment(0, 1, QStringLiteral("화자 1"), QStringLiteral("예전"))};
        store({m});
        AppState state;
        selectLocal(state, m_randomModel);
        state.modelHub()->setSelectedLanguage(QStringLiteral("auto"));

        QList<double> progress;
        // Connected before the start so that the first value, 0.05, is recorded. The signal also
        // comes for other changes to the meeting, so a value equal to the last one is not added
        // again.
        connect(&state, &AppState::meetingChanged, this, [&](const QString &id) {
            if (const MeetingRecord *r = state.meeting(id); r && (progress.isEmpty() || progress.last() != r->progress))
                progress.append(r->progress);
        });
        state.transcribeMeeting(m.id);
        // Checked without waiting: the status and the label have to change within the call itself.
        QCOMPARE(state.meeting(m.id)->status, MeetingStatus::transcribing);
        QCOMPARE(state.meeting(m.id)->engineLabel, QStringLiteral("Whisper Small (Q5_1)"));
        // The start is saved as well, so the file shows 0.05 while the tool is still at work.
        QCOMPARE(onDisk(state).value(0).progress, 0.05);

        QTRY_VERIFY_WITH_TIMEOUT(settled(state, m.id), 60000);
        // A copy, because the pointer leads into the list that AppState owns and may change.
        const MeetingRecord r = *state.meeting(m.id);
        QVERIFY2(r.status == MeetingStatus::done, qPrintable(r.errorMessage));
        // The steps of a local run differ from those of an upload; 0.05 is set by the start
        // itself, and 1.0 comes with the result.
        QCOMPARE(progress, (QList<double>{0.05, 0.1, 0.3, 0.9, 1.0}));
        QVERIFY(!r.segments.isEmpty());
        QCOMPARE(r.speakers, QStringList{QStringLiteral("화자 1")});
        QCOMPARE(r.engineLabel, kLocalLabel);
        QVERIFY(qAbs(r.duration - 2.0) < 0.05);
        QCOMPARE(r.summary, AppState::buildQuickSummary(r.segments));
        QCOMPARE(r.decisions, m.decisions);
        QCOMPARE(r.actionItems, m.actionItems);
        QCOMPARE(r.errorMessage, QString());
        // Compares the whole record, so a field that changed in memory but was not saved is caught
        // too.
        QCOMPARE(onDisk(state).value(0), r);
    }

    // Imported files are copied under new lower-case ids and transcribed;
    // unsupported files are skipped and folders refused.
    void importFiles()
    {
        QTemporaryDir src;
        const QString mp3 = src.filePath(QStringLiteral("Talk.MP3"));
        const QString mp4 = src.filePath(QStringLiteral("화면 녹화.mp4"));
        // A name that is all extension. It is still imported, but nothing is left for a title, so
        // it gets the default one.
        const QString hidden = src.filePath(QStringLiteral(".mp3"));
        const QString text = src.filePath(QStringLiteral("notes.txt"));
        // A folder whose name looks like audio, so a check of the extension alone would let it
        // through.
        const QString folder = src.filePath(QStringLiteral("폴더.mp3"));
        QVERIFY(WhisperTestModel::makeTone(src.filePath(QStringLiteral("t.mp3")), 2.0));
        QVERIFY(QFile::copy(src.filePath(QStringLiteral("t.mp3")), mp3));
        QVERIFY(QFile::copy(src.filePath(QStringLiteral("t.mp3")), hidden));
        QVERIFY(WhisperTestModel::makeTone(mp4, 2.0));
        QFile t(text);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("notes");
        t.close();
        QVERIFY(QDir().mkpath(folder));

        AppState state;
        selectLocal(state, m_randomModel);
        // Starts in another space so that the switch to the meetings space, checked below, is
        // visible.
        state.setActiveSpace(WorkspaceSpace::people);
        // Of the six paths, three are usable. The text file, the folder and the missing file must
        // not stop the others.
        state.importAudioFiles({mp3, text, folder, mp4, hidden, src.filePath(QStringLiteral("gone.wav"))});

        // The copies run on the worker pool; a source that is gone leaves no
        // file, and the failure names its cause in Korean.
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage().value_or(QString()),
            QStringLiteral("파일 가져오기 실패: 폴더나 파일이 없습니다."), kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state.meetings().size(), 3, kLoadedWaitMs);
        QCOMPARE(state.activeSpace(), WorkspaceSpace::meetings);
        QCOMPARE(state.selectedMeetingID(), std::optional<QString>(state.meetings()[0].id));
        // The latest import stands first: the files went in as Talk, the screen recording and the
        // hidden one, and the list shows them in reverse.
        const QStringList titles = {QStringLiteral("가져온 녹음"), QStringLiteral("화면 녹화"), QStringLiteral("Talk")};
        const QStringList exts = {QStringLiteral("mp3"), QStringLiteral("mp4"), QStringLiteral("mp3")};
        for (int i = 0; i < 3; ++i) {
            const MeetingRecord &m = state.meetings()[i];
            QCOMPARE(m.title, titles[i]);
            QCOMPARE(m.id, m.id.toLower());
            QVERIFY(!QUuid::fromString(m.id).isNull());
            // The extension is put in lower case as well, so Talk.MP3 is stored as the id followed
            // by .mp3.
            QCOMPARE(m.audioFileName, m.id + QLatin1Char('.') + exts[i]);
            const QFileInfo copy(state.audioDir() + QLatin1Char('/') + m.audioFileName);
            QVERIFY(copy.isFile());
            // Readable and writable by the owner alone, whatever mode the source had.
            QCOMPARE(fileMode(copy.filePath()), 0600);
            QCOMPARE(m.source, QStringLiteral("imported"));
            QCOMPARE(m.language, QStringLiteral("ko"));
        }
        QVERIFY(QFileInfo::exists(mp3)); // the source stays where it is
        // Hidden files are counted too, so a partial copy left under a dot name would make this
        // more than three.
        QCOMPARE(QDir(state.audioDir()).entryList(QDir::Files | QDir::Hidden).size(), 3);

        QStringList ids; // copied: the list changes while the results arrive
        for (const auto &m : state.meetings())
            ids.append(m.id);
        // Each import starts its own transcription without a further call, so the test waits for
        // all three.
        for (const QString &id : ids)
            QTRY_VERIFY_WITH_TIMEOUT(settled(state, id), 60000);
        for (const auto &m : state.meetings()) {
            QVERIFY2(m.status == MeetingStatus::done, qPrintable(m.errorMessage));
            QVERIFY(!m.segments.isEmpty());
            QCOMPARE(m.engineLabel, kLocalLabel);
        }
        QCOMPARE(onDisk(state), state.meetings());
    }

    // A copy that cannot be made says why, in Korean, and leaves nothing: into
    // an audio folder that cannot be written, and onto a disk too small for
    // it, which is asked before the first byte (the copy never fills it up).
    void importThatCannotBeCopied_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("disk too small") << false;
    }

    void importThatCannotBeCopied()
    {
        QFETCH(bool, readOnly);
        QTemporaryDir src;
        const QString audio = src.filePath(readOnly ? QStringLiteral("t.mp3") : QStringLiteral("big.wav"));
        // 8 MiB, or 8388608 bytes. The source made below is 4 MiB larger, 12582912 bytes, so it
        // cannot fit even on an empty disk.
        constexpr qint64 kDisk = 8 << 20;
        if (readOnly) {
            QVERIFY(WhisperTestModel::makeTone(audio, 1.0));
        } else {
            QFile big(audio);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // Sets the length without writing any content, which is enough because the check looks
            // at the size.
            QVERIFY(big.resize(kDisk + (4 << 20)));
        }
        AppState state;
        QString why;
        // Mounted after AppState exists, since the folder is asked from it. The mount has to stay
        // for the rest of the test, so it is kept in a variable.
        const auto mount = readOnly ? ScratchMount::readOnly(state.audioDir(), &why)
                                    : ScratchMount::tmpfs(state.audioDir(), kDisk, &why);
        // Mounting may not be allowed on this machine; the reason is then shown as the skip
        // message.
        if (!mount)
            QSKIP(qPrintable(why));
        // Read after mounting, so it describes the small disk and not the one below it.
        const qint64 freeBefore = QStorageInfo(state.audioDir()).bytesFree();
        // The free space is watched while the copy runs: it never goes down.
        qint64 leastFree = freeBefore;
        // The timer fires in the same event loop that the wait below spins, so samples are taken
        // while the copy runs on its worker. A copy that filled the disk and cleaned up afterwards
        // would show in the lowest value.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            leastFree = std::min(leastFree, QStorageInfo(state.audioDir()).bytesFree());
        });
        watch.start(1);
        state.importAudioFiles({audio});
        QTRY_VERIFY_WITH_TIMEOUT(state.toastMessage().has_value(), kLoadedWaitMs);
        watch.stop();
        const QString expected = readOnly
            ? QStringLiteral("파일 가져오기 실패: 폴더가 읽기 전용입니다.")
            : QStringLiteral("파일 가져오기 실패: 디스크 공간이 부족합니다. 가져오려면 빈 공간이 %1 필요합니다.");
        if (readOnly) {
            QCOMPARE(*state.toastMessage(), expected);
        } else {
            // The amount of space needed is not fixed here, so only the text before the
            // placeholder is compared.
            QVERIFY2(state.toastMessage()->startsWith(expected.section(QLatin1Char('%'), 0, 0)),
                     qPrintable(*state.toastMessage()));
            // Equal to the value at the start, so no sample saw the disk get fuller.
            QCOMPARE(leastFree, freeBefore);
        }
        QVERIFY(state.meetings().isEmpty());
        // An empty list, hidden names included, so neither a partial file nor a temporary one
        // remains.
        QCOMPARE(QDir(state.audioDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A result with nothing in it never wipes a transcript that exists; a
    // first transcription may still end done and empty.
    void emptyResult_data()
    {
        QTest::addColumn<bool>("hadSegments");
        QTest::newRow("existing transcript kept") << true;
        QTest::newRow("first transcription") << false;
    }

    void emptyResult()
    {
        QFETCH(bool, hadSegments);
        MeetingRecord m = storedMeeting(QStringLiteral("조용한 회의"));
        if (hadSegments) {
            // The speaker is not the default name, so a record rebuilt from the empty result would
            // differ at once.
            m.segments = {segment(0, 1, QStringLiteral("민수"), QStringLiteral("지켜야 할 내용"))};
            m.speakers = {QStringLiteral("민수")};
            m.summary = QStringLiteral("지켜야 할 내용");
        }
        store({m});
        AppState state;
        selectLocal(state, m_emptyModel);
        state.transcribeMeeting(m.id);
        QTRY_VERIFY_WITH_TIMEOUT(settled(state, m.id), 60000);
        const MeetingRecord r = *state.meeting(m.id);
        if (hadSegments) {
            // The run is stored as failed with progress back at zero, and the old segments,
            // speakers and summary have to be unchanged.
            QCOMPARE(r.status, MeetingStatus::failed);
            QCOMPARE(r.errorMessage, TranscriptionEngine::emptyReplyMessage());
            QCOMPARE(r.progress, 0.0);
            QCOMPARE(r.segments, m.segments);
            QCOMPARE(r.speakers, m.speakers);
            QCOMPARE(r.summary, m.summary);
        } else {
            // With nothing to lose, an empty result is a normal end: the recording may simply be
            // silent. The duration is still taken from the audio.
            QCOMPARE(r.status, MeetingStatus::done);
            QCOMPARE(r.progress, 1.0);
            QVERIFY(r.segments.isEmpty() && r.speakers.isEmpty());
            QCOMPARE(r.summary, QString());
            QVERIFY(qAbs(r.duration - 2.0) < 0.05);
        }
        QCOMPARE(onDisk(state).value(0), r);
    }

    // Through the OpenAI-compatible peer, and a failure whose text carries
    // a secret, which is stored redacted.
    void outcomes_data()
    {
        QTest::addColumn<bool>("viaPeer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        // The duration of 9.5 is later than the last segment's end at 9, so the check below shows
        // that the reply's own value is used.
        QTest::newRow("peer, speakers")
            << true << 200
            << QByteArray(R"({"duration":9.5,"segments":[{"start":0,"end":2,"text":"첫째","speaker":"민수"},)"
                          R"({"start":2,"end":4,"text":"둘째","speaker":"지영"},{"start":4,"end":6,"text":"셋째","speaker":"민수"},)"
                          R"({"start":6,"end":9,"text":"넷째","speaker":"지영"}]})")
            << QString();
        QTest::newRow("peer, 401") << true << 401 << QByteArray("{}")
                                   << QStringLiteral("인증에 실패했습니다. 로그인 또는 API 키를 확인해 주세요.");
        // The expected text keeps the words around the secret and the final line break; "Bearer"
        // and the token together become one marker.
        QTest::newRow("tool fails with a token in its output")
            << false << 0 << QByteArray() << QStringLiteral("로컬 전사 실행 실패: auth [REDACTED] failed\n");
    }

    void outcomes()
    {
        QFETCH(bool, viaPeer);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        MeetingRecord m = storedMeeting(QStringLiteral("외부 회의"));
        // An earlier transcript, so that the failing rows can show that it is kept.
        m.segments = {segment(0, 1, QStringLiteral("화자 1"), QStringLiteral("예전"))};
        store({m});
        if (viaPeer) {
            useCustomServer();
            m_peer->script({{status, reply}});
        } else {
            const QString script = m_files.filePath(QStringLiteral("failing-tool"));
            // Prints to the error stream and exits with 1. The text ends up in the meeting's error
            // message, which is why it has to be redacted before it is stored.
            QVERIFY(WhisperTestModel::writeScript(script, "echo 'auth Bearer sk-live-abcdef1234567890 failed' >&2\nexit 1\n"));
            placeTool(script);
        }
        AppState state;
        if (!viaPeer)
            selectLocal(state, m_randomModel);
        state.transcribeMeeting(m.id);
        QTRY_VERIFY_WITH_TIMEOUT(settled(state, m.id), 60000);
        const MeetingRecord r = *state.meeting(m.id);
        if (error.isEmpty()) {
            QVERIFY2(r.status == MeetingStatus::done, qPrintable(r.errorMessage));
            QCOMPARE(r.engineLabel, kCustomName);
            QCOMPARE(r.duration, 9.5);
            QCOMPARE(r.speakers, (QStringList{QStringLiteral("민수"), QStringLiteral("지영")}));
            QCOMPARE(r.segments.size(), 4);
            // Only the first three of the four texts go into the summary, joined by blanks.
            QCOMPARE(r.summary, QStringLiteral("첫째 둘째 셋째"));
        } else {
            QCOMPARE(r.status, MeetingStatus::failed);
            QCOMPARE(r.progress, 0.0);
            QCOMPARE(r.errorMessage, error);
            QCOMPARE(r.segments, m.segments);
        }
        QCOMPARE(onDisk(state).value(0), r);
    }

    // Starting again while a transcription runs supersedes it: the first
    // request is abandoned and only the second outcome is stored.
    void restartSupersedes()
    {
        MeetingRecord m = storedMeeting(QStringLiteral("다시 받아쓰기"));
        store({m});
        useCustomServer();
        // The first reply is held and the second is not, so the second request can finish while
        // the first is still open.
        m_peer->script({{200, R"({"text":"첫 번째"})", true}, {200, R"({"text":"두 번째"})"}});
        AppState state;
        state.transcribeMeeting(m.id);
        // Waits until the first request has taken the first reply. Without this the second request
        // could arrive earlier, and the replies would change places.
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->count() == 1, kLoadedWaitMs);
        state.transcribeMeeting(m.id);
        // The second start sets the progress back to its first value at once.
        QCOMPARE(state.meeting(m.id)->progress, 0.05);
        // Settles while the first reply is still held, so the result can only come from the second
        // request.
        QTRY_VERIFY_WITH_TIMEOUT(settled(state, m.id), kLoadedWaitMs);
        // Sends the late answer on purpose, to show that an abandoned request can no longer change
        // the meeting.
        m_peer->release();
        QTest::qWait(200); // whatever the first request still brings must change nothing
        const MeetingRecord r = *state.meeting(m.id);
        QCOMPARE(r.status, MeetingStatus::done);
        QCOMPARE(r.segments.size(), 1);
        QCOMPARE(r.segments[0].text, QStringLiteral("두 번째"));
        QCOMPARE(r.progress, 1.0);
        // Two requests in all, so the abandoned one was not sent again.
        QCOMPARE(m_peer->count(), 2);
        QCOMPARE(onDisk(state).value(0), r);
    }

    // Nothing starts and nothing changes; a toast says why.
    void refusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("toast");
        QTest::newRow("recording missing") << QStringLiteral("missing")
                                           << QStringLiteral("연결된 오디오 파일이 없어 다시 받아쓸 수 없습니다.");
        QTest::newRow("file name leaves the Audio folder")
            << QStringLiteral("unsafe") << QStringLiteral("연결된 오디오 파일이 없어 다시 받아쓸 수 없습니다.");
        // An unknown id is ignored without a message, so the expected toast is empty.
        QTest::newRow("unknown meeting") << QStringLiteral("unknown") << QString();
    }

    void refusals()
    {
        QFETCH(QString, what);
        QFETCH(QString, toast);
        MeetingRecord m = storedMeeting(QStringLiteral("거절"));
        if (what == QLatin1String("unsafe")) {
            // A real audio file sits where the name points, outside Audio/.
            m.audioFileName = QStringLiteral("../outside.m4a");
            // store() has not run yet at this point, so the folder has to be created here.
            QVERIFY(QDir().mkpath(AppPaths::appSupportDir()));
            QVERIFY(QFile::copy(m_tone, AppPaths::appSupportDir() + QStringLiteral("/outside.m4a")));
        }
        store({m});
        AppState state;
        // A copy taken before the call, so any field the refusal touched would show.
        const MeetingRecord before = *state.meeting(m.id);
        // Removed only after AppState has loaded the meeting, so the record is known but its file
        // is gone.
        if (what == QLatin1String("missing"))
            QVERIFY(QFile::remove(state.audioDir() + QLatin1Char('/') + m.audioFileName));
        state.transcribeMeeting(what == QLatin1String("unknown") ? QStringLiteral("no-such-meeting") : m.id);
        // Read right after the call, so the refusal has to be decided within it.
        QCOMPARE(state.toastMessage().value_or(QString()), toast);
        QCOMPARE(*state.meeting(m.id), before);
        // Lets events run for a moment; work that was queued in spite of the refusal would change
        // the meeting by then.
        QTest::qWait(100);
        QCOMPARE(*state.meeting(m.id), before);
    }

    void quickSummary_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("summary");
        const QString hundred = QString(100, QChar(0xD55C)); // "한" × 100
        QTest::newRow("none") << QStringList() << QString();
        // Four texts go in and the fourth is left out.
        QTest::newRow("first three, space-joined") << QStringList{QStringLiteral("가"), QStringLiteral("나"),
                                                                  QStringLiteral("다"), QStringLiteral("라")}
                                                   << QStringLiteral("가 나 다");
        // Joined, the three make 302 characters, which is over the limit of 180. The first 178 are
        // kept, here 100, a blank and 77 more, and the ellipsis follows. Two of the texts are
        // enough to build the expected value.
        QTest::newRow("three of 100 characters")
            << QStringList{hundred, hundred, hundred} << (hundred + QLatin1Char(' ') + hundred).left(178) + QStringLiteral("…");
        // 90, a blank and 89 make exactly 180, so nothing is cut and no ellipsis is added.
        QTest::newRow("exactly 180 stays whole")
            << QStringList{QString(90, QLatin1Char('a')), QString(89, QLatin1Char('b'))}
            << QString(90, QLatin1Char('a')) + QLatin1Char(' ') + QString(89, QLatin1Char('b'));
        // Characters, not UTF-16 units: 181 decomposed syllables are cut after 178.
        const QString syllable = QString::fromUtf8("\u1112\u1161\u11AB"); // 한 as three jamo
        QString jamo;
        for (int i = 0; i < 181; ++i)
            jamo += syllable;
        // The text is 181 characters but 543 UTF-16 units. 178 characters are 534 units, so the
        // cut falls between syllables and not inside one.
        QTest::newRow("combining characters count once") << QStringList{jamo} << jamo.left(178 * 3) + QStringLiteral("…");
    }

    void quickSummary()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, summary);
        QList<TranscriptSegment> segments;
        for (const QString &t : texts)
            segments.append(segment(0, 1, QStringLiteral("화자 1"), t));
        // A static call without an AppState, so the rule is tested apart from any transcription;
        // localRecording() checks that the stored summary follows it.
        QCOMPARE(AppState::buildQuickSummary(segments), summary);
    }
};

// Runs without a display, but with the application object that applicationDirPath() and the event
// loop need.
QTEST_GUILESS_MAIN(TestTranscriptionWorkflow)
#include "tst_transcription_workflow.moc"
