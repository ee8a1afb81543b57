// Account sign-in and sign-out against a loopback TLS official service whose
// certificate this test trusts, with the real keyring.

#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/HttpClient.h"
#include "core/RecordJson.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

// Reaches the transcription tasks, which no public operation of this branch creates.
class AppStateTestAccess {
public:
    // Plants the two things a running transcription leaves behind, a meeting marked transcribing
    // and a task under the same id, without starting any work. The caller gets a copy of the token
    // whose twin sits in the task map, so a cancel through the map has to show in the copy.
    static CancelToken startFakeTranscription(AppState &s, const QString &id)
    {
        MeetingRecord m;
        m.id = id;
        m.title = id;
        m.status = MeetingStatus::transcribing;
        // Above zero, so that the reset to 0.0 at sign-out is visible.
        m.progress = 0.4;
        m.segments = {TranscriptSegment{}};
        s.insertMeeting(m, false);
        AppState::TranscriptionTask task{QUuid::createUuid(), CancelToken()};
        s.m_transcriptionTasks.insert(id, task);
        return task.token;
    }
};

namespace {

// The paths are byte arrays because they are compared directly with the path of a recorded hit.
const QByteArray kStart = "/auth/email/start";
const QByteArray kVerify = "/auth/email/verify";
const QByteArray kKeyCheck = "/auth/api-key/verify";
// init() writes this setting so that the program takes the test peer for the official service.
const QString kOriginKey = QStringLiteral("talvik.mac.officialServiceOrigin");
// Its presence in the settings stands for a remembered sign-in; the token itself must be found
// only in the keyring.
const QString kMetaKey = QStringLiteral("talvik.mac.sessionMeta");
const QString kTokenAccount = QString::fromLatin1(KeychainStore::kSessionTokenAccount);
// This text and the next are compared word for word, so a change of wording in the program has to
// be made here too.
const QString kInvalidCode = QStringLiteral("인증 코드가 올바르지 않거나 만료되었습니다.");
const QString kKeyFailed = QStringLiteral("API 키 검증에 실패했습니다. 키와 네트워크 연결을 확인해 주세요.");

// Every message the program logs, to prove no secret reaches a log.
std::mutex g_logMutex;
// Guarded by g_logMutex, since Qt calls a message handler on whichever thread logs.
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;
// Records the message, then passes it on. The inner braces release the lock before the previous
// handler runs, so slow output does not hold up other threads that log.
void captureMessage(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        std::lock_guard lock(g_logMutex);
        g_log.append(msg);
    }
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}

// The distinctive secrets handed out by the peer in these tests.
const QStringList kSecrets{"tok-verify-91a7e", "acc-verify-52c3d", "key-good-8d1ef", "refused-tok-4b2a"};

// The same executable plays two parts: the normal run, and the child that keyringRefused starts.
// Only the presence of the variable counts, not its value.
bool isChild()
{
    return qEnvironmentVariableIsSet("TALVIK_ACCOUNT_CHILD");
}

// Flushes first, so the text holds what the program has set so far and not just what had reached
// the disk. A file that cannot be opened gives an empty string.
QString settingsText()
{
    Settings::flush();
    QFile f(Settings::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// In the parent, one TLS peer serves all tests, while the home directory, the recorded hits and
// the keyring entry start afresh for each. In the child there is no peer object and no
// certificate, so code shared by both parts must check isChild() or m_peer first.
class AccountTest : public QObject {
    Q_OBJECT

private:
    // Holds the certificate files for the whole run: the peer is built from them, and the child
    // process reads the certificate by its path.
    QTemporaryDir m_certDir;
    std::optional<TestCertificate> m_cert;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<TempHome> m_home;

    // The child talks to the parent's peer, whose port is known only once it has started, so the
    // address is handed down in the environment.
    QString origin() const
    {
        return isChild() ? qEnvironmentVariable("TALVIK_CHILD_ORIGIN") : m_peer->baseUrl();
    }

    // Runs one of the callback operations to its end; returns its error text.
    template <typename Op> QString run(Op op)
    {
        // Stays empty until the callback runs, which tells "no answer yet" from an empty error
        // text, the sign of success.
        std::optional<QString> result;
        op([&](QString error) { result = error; });
        // On a timeout the QTRY macro executes a bare return, which would not compile in a
        // function that returns a QString. The lambda takes that return, and the fallback text
        // below then makes the caller's own comparison fail as well.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs); }();
        return result.value_or(QStringLiteral("<no answer>"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (isChild()) {
            // Trust is held per process, so the child has to add the parent's certificate for
            // itself. Nothing else in this setup applies to it.
            HttpClient::shared().addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("TALVIK_CHILD_CERT")));
            return;
        }
        // Installed before the certificate and the peer are made, so their messages are checked
        // for secrets too.
        g_previousHandler = qInstallMessageHandler(captureMessage);
        m_cert = TestCertificate::create(m_certDir.path());
        QVERIFY2(m_cert, "openssl could not make a certificate");
        const auto certs = QSslCertificate::fromPath(m_cert->certFile);
        // fromPath gives an empty list for an unreadable file instead of an error; without this
        // check the failure would first appear as refused connections in later tests.
        QCOMPARE(certs.size(), 1);
        HttpClient::shared().addCaCertificates(certs);
        m_peer = std::make_unique<ScriptedPeer>(m_cert->certFile, m_cert->keyFile);
        m_peer->route("POST", kStart);
        m_peer->route("POST", kVerify);
        m_peer->route("GET", kKeyCheck);
        QVERIFY(m_peer->start());
    }
    void cleanupTestCase()
    {
        if (isChild())
            return;
        // Closed while the capturing handler is still installed, so anything logged on the way
        // down is recorded.
        m_peer.reset();
        KeychainStore::remove(kTokenAccount);
        // Must come before the lock is taken: captureMessage locks the same mutex, so a message
        // logged on this thread during the search would otherwise lock it twice.
        qInstallMessageHandler(g_previousHandler);
        std::lock_guard lock(g_logMutex);
        for (const QString &line : std::as_const(g_log)) {
            for (const QString &secret : kSecrets)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("a secret was logged: ") + line));
        }
    }
    void init()
    {
        // The home comes first because the origin written next has to land in this test's own
        // settings.
        m_home = std::make_unique<TempHome>();
        Settings::setValue(kOriginKey, origin());
        if (m_peer)
            m_peer->clearHits();
        // Removing the entry also probes the keyring, so an unreachable one fails here with a
        // plain reason. The child is left out because it runs without a keyring on purpose.
        if (!isChild())
            QVERIFY2(KeychainStore::remove(kTokenAccount), "the keyring must be reachable and unlocked");
    }
    // Dropped here and not by the assignment in init(), which would build the new home before
    // destroying the old one and let the two overlap.
    void cleanup() { m_home.reset(); }

    // The peers' ports are not known while the rows are built, so addresses are written as
    // placeholders in braces and filled in by requestCode(), in the expected error as well.
    void requestCode_data()
    {
        QTest::addColumn<QString>("server"); // "{origin}" stands for the peer's origin
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mode"); // reply, elsewhere, hold, dead, untrusted
        QTest::addColumn<QString>("error");
        const QString official = QStringLiteral("공식 Talvik 서버({origin})만 허용됩니다.");
        QTest::newRow("trailing slashes") << "{origin}///" << 200 << "reply" << "";
        QTest::newRow("status 204") << "{origin}" << 204 << "reply" << "";
        QTest::newRow("status 503") << "{origin}" << 503 << "reply" << "인증 코드를 보내지 못했습니다 (HTTP 503)";
        // The redirect itself is reported as the failure. Following it would carry the e-mail
        // address to another origin.
        QTest::newRow("redirect to another origin") << "{origin}" << 302 << "elsewhere"
                                                    << "인증 코드를 보내지 못했습니다 (HTTP 302)";
        QTest::newRow("not the official host") << "https://evil.example" << 200 << "reply" << official;
        // Host and port are the peer's own; the scheme alone makes the address unacceptable.
        QTest::newRow("plain http to the official host") << "{http}" << 200 << "reply" << official;
        QTest::newRow("no server") << "{dead}" << 200 << "dead"
                                   << "서버에 연결할 수 없습니다. 네트워크 연결을 확인해 주세요.";
        QTest::newRow("untrusted certificate") << "{untrusted}" << 200 << "untrusted"
                                               << "서버 인증서를 확인할 수 없어 연결하지 않았습니다.";
        QTest::newRow("no answer in 60 s") << "{origin}" << 200 << "hold"
                                           << "서버가 응답하지 않습니다. 잠시 후 다시 시도해 주세요.";
    }
    void requestCode()
    {
        if (isChild())
            QSKIP("parent only");
        QFETCH(QString, server);
        QFETCH(int, status);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        // The 60 s limit is measured on this clock, so the "hold" row takes no real minute.
        ManualClock clock;
        ScriptedPeer::Reply reply(status, QByteArray("{}"));
        reply.hold = mode == QLatin1String("hold");

        // Built without a certificate and used as the redirect's target. It runs in every row, so
        // the check for zero hits below applies to all of them.
        ScriptedPeer other;
        std::unique_ptr<ScriptedPeer> untrusted;
        QTemporaryDir otherCertDir;
        other.route("POST", kStart);
        QVERIFY(other.start());
        other.setReply(kStart, ScriptedPeer::Reply(200));
        if (mode == QLatin1String("elsewhere"))
            reply.location = (other.baseUrl() + QString::fromLatin1(kStart)).toUtf8();
        // This certificate is made the same way as the trusted one but is not added to HttpClient,
        // so trust is the difference under test. The expected error speaks of the certificate, so
        // the address has to pass the official-server check first.
        if (mode == QLatin1String("untrusted")) {
            const auto cert = TestCertificate::create(otherCertDir.path());
            QVERIFY(cert);
            untrusted = std::make_unique<ScriptedPeer>(cert->certFile, cert->keyFile);
            untrusted->route("POST", kStart);
            QVERIFY(untrusted->start());
            untrusted->setReply(kStart, ScriptedPeer::Reply(200));
            server.replace(QStringLiteral("{untrusted}"), untrusted->baseUrl());
        }
        if (mode == QLatin1String("dead")) {
            // Starting a peer yields an address that was really in use; it is destroyed at the
            // closing brace, before the request, so nothing listens there any more.
            ScriptedPeer gone(m_cert->certFile, m_cert->keyFile);
            QVERIFY(gone.start());
            server.replace(QStringLiteral("{dead}"), gone.baseUrl());
        }
        m_peer->setReply(kStart, reply);
        server.replace(QStringLiteral("{origin}"), origin());
        server.replace(QStringLiteral("{http}"), QStringLiteral("http://127.0.0.1:%1").arg(m_peer->port()));
        error.replace(QStringLiteral("{origin}"), origin());

        AppState state;
        std::optional<QString> result;
        // The blanks and the line break around the address must be gone from the request body
        // checked below.
        state.requestEmailOTP(QStringLiteral(" a@b.c \n"), server, [&](QString e) { result = e; });
        if (reply.hold) {
            // The clock may move only once the peer holds the request; earlier, the time could
            // pass before the wait for an answer had begun.
            QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
            // Tests both sides of the limit: at 59999 ms there must be no result even after
            // pending events have run, and one more millisecond makes 60000 and ends the wait.
            clock.advance(60000 - 1);
            QCoreApplication::processEvents();
            QVERIFY(!result);
            clock.advance(1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs);
        QCOMPARE(*result, error);
        if (reply.hold)
            m_peer->release();

        QCOMPARE(other.hitCount(), 0);
        const auto hits = m_peer->hits();
        QString target = server;
        // Works out what the program should have contacted: "{origin}///" loses three slashes and
        // equals the origin, so one hit is expected. The refused, dead and untrusted addresses
        // stay different and expect none.
        while (target.endsWith(QLatin1Char('/')))
            target.chop(1);
        const bool reachesPeer = target == origin();
        QCOMPARE(hits.size(), reachesPeer ? 1 : 0);
        if (reachesPeer) {
            QCOMPARE(hits[0].method, QByteArray("POST"));
            QCOMPARE(hits[0].path, kStart);
            QVERIFY(hits[0].contentType.startsWith("application/json"));
            QCOMPARE(hits[0].authorization, QByteArray());
            const QJsonObject body = QJsonDocument::fromJson(hits[0].body).object();
            // Compares the whole object, so an extra field in the request fails too.
            QCOMPARE(body, (QJsonObject{{"email", "a@b.c"}}));
        }
        // Asking for a code does not sign anyone in, whether the request succeeded or not.
        QCOMPARE(state.session(), std::optional<TalvikAccountSession>());
    }

    void verifyCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token"); // empty: the code is refused
        QTest::newRow("token") << 200 << QByteArray("{\"token\":\"tok-verify-91a7e\"}") << "tok-verify-91a7e";
        // Also shows that 201 counts as success, not just 200.
        QTest::newRow("access_token wins") << 201 << QByteArray("{\"access_token\":\"acc-verify-52c3d\",\"token\":\"x\"}")
                                           << "acc-verify-52c3d";
        QTest::newRow("access_token of another type counts as absent")
            << 200 << QByteArray("{\"access_token\":5,\"token\":\"tok-verify-91a7e\"}") << "tok-verify-91a7e";
        QTest::newRow("only a number") << 200 << QByteArray("{\"access_token\":5}") << "";
        // An empty access_token is still a string, so it is chosen and then refused; the program
        // does not fall back to "t". The number 5 above is passed over instead.
        QTest::newRow("empty chosen token") << 200 << QByteArray("{\"access_token\":\"\",\"token\":\"t\"}") << "";
        QTest::newRow("empty body") << 200 << QByteArray() << "";
        QTest::newRow("array") << 200 << QByteArray("[\"t\"]") << "";
        // The body holds a usable token, so only the status can cause the refusal.
        QTest::newRow("status 400") << 400 << QByteArray("{\"token\":\"tok-verify-91a7e\"}") << "";
    }
    void verifyCode()
    {
        if (isChild())
            QSKIP("parent only");
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        m_peer->setReply(kVerify, ScriptedPeer::Reply(status, body));
        AppState state;

        // The server is given with a trailing slash, while the session expected below holds the
        // origin without it.
        const QString error = run([&](auto done) {
            state.verifyEmailOTP(QStringLiteral("  a@b.c\t"), QStringLiteral(" 123456\n"), origin() + QStringLiteral("/"),
                                 done);
        });
        QCOMPARE(m_peer->hitCount(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(m_peer->hits()[0].body).object();
        QCOMPARE(sent, (QJsonObject{{"email", "a@b.c"}, {"code", "123456"}}));

        // A refusal must leave no trace: no session in memory and no sign-in data in the settings.
        if (token.isEmpty()) {
            QCOMPARE(error, kInvalidCode);
            QCOMPARE(state.session(), std::optional<TalvikAccountSession>());
            QVERIFY(!Settings::contains(kMetaKey));
            return;
        }
        QCOMPARE(error, QString());
        TalvikAccountSession expected{QStringLiteral("a@b.c"), token, origin(), 8.0, 0.0};
        QCOMPARE(state.session(), std::optional<TalvikAccountSession>(expected));
        // The toast waits for the keyring's answer.
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage(),
            std::optional<QString>(QStringLiteral("Talvik 계정에 로그인되었습니다.")), kLoadedWaitMs);
        // A sign-in is stored in two places, the token in the keyring and the rest in the
        // settings; the file must not contain the token.
        QCOMPARE(KeychainStore::load(kTokenAccount), std::optional<QString>(token));
        QVERIFY(Settings::contains(kMetaKey));
        QVERIFY(!settingsText().contains(token));

        // The next start finds the same account.
        // The next start shows signed out until the keyring answers.
        AppState restarted;
        QCOMPARE(restarted.session(), std::optional<TalvikAccountSession>());
        QTRY_COMPARE_WITH_TIMEOUT(restarted.session(), std::optional<TalvikAccountSession>(expected), kLoadedWaitMs);
    }

    void apiKey_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("peerStatus");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QString>("sessionEmail"); // empty: no session
        QTest::addColumn<bool>("asked");
        // The two fields are treated differently: the key is trimmed to "key-good-8d1ef", while
        // the e-mail keeps its blanks in the session.
        QTest::newRow("e-mail kept as typed") << "{origin}//" << " a@b.c " << " key-good-8d1ef \n" << 200
                                              << "Talvik 계정이 연결되었습니다." << " a@b.c " << true;
        QTest::newRow("no e-mail") << "{origin}" << "" << "key-good-8d1ef" << 200 << "Talvik 계정이 연결되었습니다."
                                   << "Talvik API 계정" << true;
        QTest::newRow("key refused") << "{origin}" << "a@b.c" << "key-bad" << 401 << kKeyFailed << "" << true;
        // The key is empty once trimmed, so it is turned down before any request is made.
        QTest::newRow("empty key asks nothing") << "{origin}" << "a@b.c" << " \n\t" << 200 << "API 키를 입력해 주세요."
                                                << "" << false;
        QTest::newRow("not the official host") << "https://evil.example" << "a@b.c" << "key-good-8d1ef" << 200
                                               << "공식 Talvik 서버({origin})만 연결할 수 있습니다." << "" << false;
    }
    void apiKey()
    {
        if (isChild())
            QSKIP("parent only");
        QFETCH(QString, server);
        QFETCH(QString, email);
        QFETCH(QString, key);
        QFETCH(int, peerStatus);
        QFETCH(QString, toast);
        QFETCH(QString, sessionEmail);
        QFETCH(bool, asked);
        server.replace(QStringLiteral("{origin}"), origin());
        toast.replace(QStringLiteral("{origin}"), origin());
        m_peer->setReply(kKeyCheck, ScriptedPeer::Reply(peerStatus, QByteArray("{}")));
        AppState state;

        const QString error = run([&](auto done) { state.signInWithAPIKey(email, key, server, done); });
        // Polled, because after a success the toast can come later than the callback.
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage(), std::optional<QString>(toast), kLoadedWaitMs);
        QCOMPARE(m_peer->hitCount(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(m_peer->hits()[0].method, QByteArray("GET"));
            QCOMPARE(m_peer->hits()[0].path, kKeyCheck);
            QCOMPARE(m_peer->hits()[0].authorization, QByteArray("Bearer ") + key.trimmed().toUtf8());
        }
        if (sessionEmail.isEmpty()) {
            // A refusal gives the same text twice, to the caller and in the toast.
            QCOMPARE(error, toast);
            QCOMPARE(state.session(), std::optional<TalvikAccountSession>());
            // An absent entry and an empty one both count as no token.
            QCOMPARE(KeychainStore::load(kTokenAccount).value_or(QString()), QString());
            return;
        }
        QCOMPARE(error, QString());
        TalvikAccountSession expected{sessionEmail, key.trimmed(), origin(), 8.0, 0.0};
        QCOMPARE(state.session(), std::optional<TalvikAccountSession>(expected));
        QCOMPARE(KeychainStore::load(kTokenAccount), std::optional<QString>(key.trimmed()));
        QVERIFY(!settingsText().contains(key.trimmed()));
    }

    // Sign-out stops every transcription and leaves no meeting "transcribing".
    void signOut()
    {
        if (isChild())
            QSKIP("parent only");
        m_peer->setReply(kKeyCheck, ScriptedPeer::Reply(200, QByteArray("{}")));
        AppState state;
        QCOMPARE(run([&](auto done) { state.signInWithAPIKey(QString(), QStringLiteral("key-good-8d1ef"), origin(), done); }),
                 QString());
        QVERIFY(state.session());
        // Set only so that its clearing at sign-out can be seen.
        state.setSyncPairCode(QStringLiteral("482913"));
        state.loadDemoMeeting();
        // Taken before the two fake meetings are inserted, while first() is still the demo
        // meeting. Being finished, it serves as the control that sign-out must not touch.
        const QString done = state.meetings().first().id;
        const CancelToken first = AppStateTestAccess::startFakeTranscription(state, QStringLiteral("m-1"));
        const CancelToken second = AppStateTestAccess::startFakeTranscription(state, QStringLiteral("m-2"));

        state.signOut();

        QVERIFY(first.isCancelled());
        QVERIFY(second.isCancelled());
        for (const QString &id : {QStringLiteral("m-1"), QStringLiteral("m-2")}) {
            const MeetingRecord *m = state.meeting(id);
            QCOMPARE(m->status, MeetingStatus::failed);
            QCOMPARE(m->progress, 0.0);
            QVERIFY(m->errorMessage.contains(QStringLiteral("다시 받아쓰기")));
        }
        QCOMPARE(state.meeting(done)->status, MeetingStatus::done);
        QCOMPARE(state.session(), std::optional<TalvikAccountSession>());
        QCOMPARE(state.syncPairCode(), QString());
        QCOMPARE(state.toastMessage(), std::optional<QString>(QStringLiteral("로그아웃되었습니다.")));
        // The session is gone as soon as signOut() returns, but the keyring entry may go later, so
        // this check polls.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainStore::load(kTokenAccount).value_or(QString()), QString(), kLoadedWaitMs);
        QVERIFY(!Settings::contains(kMetaKey));

        // Writes the meetings out before the file is read; otherwise it could still show an
        // earlier state.
        state.flushStore();
        QFile f(state.meetingsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const auto saved = RecordJson::decodeList<MeetingRecord>(f.readAll());
        QVERIFY(saved);
        for (const auto &m : *saved)
            QVERIFY(m.status != MeetingStatus::transcribing);

        AppState restarted;
        QCOMPARE(restarted.session(), std::optional<TalvikAccountSession>());
    }

    // A code check still on its way when the user signs out does not sign in again.
    void verifyAfterSignOutIsDropped()
    {
        if (isChild())
            QSKIP("parent only");
        ScriptedPeer::Reply slow(200, QByteArray("{\"token\":\"tok-verify-91a7e\"}"));
        slow.hold = true;
        m_peer->setReply(kVerify, slow);
        AppState state;
        std::optional<QString> result;
        state.verifyEmailOTP(QStringLiteral("a@b.c"), QStringLiteral("123456"), origin(),
                             [&](QString e) { result = e; });
        // Makes sure the request has reached the peer before the sign-out, so the answer really
        // arrives late.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        state.signOut();
        m_peer->release();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs);
        // The callback is still called, with a reason, so whoever waits for the sign-in is not
        // left hanging.
        QCOMPARE(*result, QStringLiteral("로그아웃되어 로그인 요청을 취소했습니다."));
        QCOMPARE(state.session(), std::optional<TalvikAccountSession>());
        QCOMPARE(KeychainStore::load(kTokenAccount).value_or(QString()), QString());
        QVERIFY(!Settings::contains(kMetaKey));
    }

    // With a keyring that refuses the token, the account works for this run and
    // the toast says it will not be kept. Runs in a child process without a
    // session bus, so the keyring cannot be reached there.
    void keyringRefused()
    {
        if (isChild())
            QSKIP("parent only");
        m_peer->setReply(kVerify, ScriptedPeer::Reply(200, QByteArray("{\"token\":\"refused-tok-4b2a\"}")));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALVIK_ACCOUNT_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("TALVIK_CHILD_ORIGIN"), origin());
        env.insert(QStringLiteral("TALVIK_CHILD_CERT"), m_cert->certFile);
        // The path lies in this test's fresh home, where no such socket exists, so connecting to
        // the bus fails.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_home->path()
                                                                   + QStringLiteral("/no-bus"));
        // D-Bus can also look for a session bus through the X11 display, so that way is closed
        // too.
        env.remove(QStringLiteral("DISPLAY"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("keyringRefusedChild")});
        // This wait runs no event loop, so the peer has to answer the child without help from this
        // thread.
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        // A skipped test also exits with 0, so the exit code alone does not prove that the child's
        // checks ran. The text follows the spacing of QtTest's plain output.
        QVERIFY2(out.contains(QStringLiteral("PASS   : AccountTest::keyringRefusedChild()")), qPrintable(out));
        QCOMPARE(m_peer->hitCount(), 1);
        // Read from the parent, which can reach the real keyring: the child's token must not have
        // got there.
        QCOMPARE(KeychainStore::load(kTokenAccount).value_or(QString()), QString());
    }
    void keyringRefusedChild()
    {
        if (!isChild())
            QSKIP("runs only as the child of keyringRefused");
        KeychainStore::setTimeoutMs(5000);
        // Proves the setup first: if this save succeeded, the keyring would be reachable and the
        // checks below would not test a refusal. It uses an account name of its own, not the
        // session's.
        QVERIFY(!KeychainStore::save(QStringLiteral("probe"), QStringLiteral("probe.account")));
        AppState state;
        const QString error = run([&](auto done) {
            state.verifyEmailOTP(QStringLiteral("a@b.c"), QStringLiteral("123456"), origin(), done);
        });
        QCOMPARE(error, QString());
        QVERIFY(state.session());
        QCOMPARE(state.session()->accessToken, QStringLiteral("refused-tok-4b2a"));
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage(),
            std::optional<QString>(QStringLiteral("Talvik 계정에 로그인되었습니다. 시스템 키링에 저장하지 못해 다음 "
                                                  "실행 때 다시 로그인해야 합니다. 키링이 없습니다. 시스템 키링 "
                                                  "서비스를 설치하거나 실행해 주세요.")),
            kLoadedWaitMs);
        // No keyring on the bus is said as such, not as a locked one.
        QCOMPARE(KeychainStore::lastFailure(), KeychainStore::Failure::noKeyring);
        // With no token kept, no sign-in data is kept either, so the settings do not claim an
        // account that the next start could not restore.
        QVERIFY(!Settings::contains(kMetaKey));
        QVERIFY(!settingsText().contains(QStringLiteral("refused-tok-4b2a")));
    }
};

// QtTest takes function names from the command line, which is how keyringRefused runs just one
// test of this program.
QTEST_MAIN(AccountTest)
#include "tst_account.moc"
