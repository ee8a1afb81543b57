// Uploads to a loopback OpenAI-compatible peer and to a loopback official
// service over TLS: the multipart body as the peer's parser reads it, endpoints,
// the status table, reply forms, redirects, guards and cancellation.

#include "support/TestSupport.h"
#include "WhisperTestModel.h"

#include "core/AppPaths.h"
#include "core/HttpClient.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"
#include "services/TranscriptionEngine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <httplib.h>

#include <condition_variable>
#include <mutex>

using TranscriptionEngine::Result;

namespace {

// Starts TranscriptionEngine::transcribe against httplib servers on loopback and compares both
// ends of the exchange: what the server's parser received and what the engine reported through its
// progress and result callbacks. The request builders turn a data row into an engine request,
// run() spins the event loop until the result arrives, and Peer hands over its log of received
// requests. The home folder, tone file, certificate and main peer are made once and shared, so
// init() empties that peer's log and restores its default answer before the next row. After a row,
// cleanup() also requires the work folder to hold no file. Server handlers run on httplib's own
// threads, which is why Peer guards its state with a mutex.
struct Part {
    QString name;
    QString filename;
    QByteArray contentType;
    QByteArray data;
};

// The size the body must have when laid out as the upload writes it: each
// text field, the file part's headers, its bytes and the closing delimiter.
qint64 expectedBodySize(const QList<Part> &parts, const QByteArray &boundary)
{
    // The size is rebuilt from the parsed parts, so a stray header or extra line break in the real
    // body shows up as a difference from Content-Length. With boundary "ab" and one field m=x, the
    // head is 50 bytes, the value 1 and its line break 2, which gives 53; the closing delimiter
    // adds 8, so the result is 61.
    qint64 n = 0;
    for (const Part &p : parts) {
        // Names are turned into UTF-8 before counting because Content-Length counts bytes, not
        // characters.
        QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name.toUtf8() + "\"";
        if (!p.filename.isEmpty())
            head += "; filename=\"" + p.filename.toUtf8() + "\"";
        head += "\r\n";
        if (!p.contentType.isEmpty())
            head += "Content-Type: " + p.contentType + "\r\n";
        // The empty line that ends the part's headers; it is there even when the part has no
        // Content-Type.
        head += "\r\n";
        // The 2 is the CR LF after the data. It is counted here, so the delimiter that follows
        // starts directly with its two dashes.
        n += head.size() + p.data.size() + 2;
    }
    return n + 2 + boundary.size() + 2 + 2; // "--", the boundary, "--", CR LF
}

struct Received {
    std::string path;
    // Optional, so that a request without the header differs from one with an empty value;
    // httplib's get_header_value returns an empty string for both.
    std::optional<std::string> authorization;
    std::string contentType;
    // The length the client announced, kept as sent. multipartBody() compares it with the size
    // computed from the parts.
    std::string contentLength;
    QList<Part> parts; // as the server's own multipart parser read them, in order
};

// An OpenAI-compatible transcription peer that keeps every request and
// answers with the status, body and Location it is given.
class Peer {
public:
    // With a certificate the server is built from its two files, otherwise without any. The
    // handler is registered before start(), so the first request already finds it.
    explicit Peer(const std::optional<TestCertificate> &cert = std::nullopt)
        : m_server(cert ? std::make_unique<LoopbackServer>(cert->certFile, cert->keyFile)
                        : std::make_unique<LoopbackServer>())
    {
        // The server waits this long for a request's first bytes; with no
        // wait it may drop a connection before the client has written.
        // Every answer closes its connection, so stopping never waits.
        m_server->server().set_keep_alive_timeout(5);
        // The pattern matches any path, so a request to a wrong endpoint is still recorded and
        // fails on the path comparison instead of disappearing in a 404. Taking a ContentReader
        // leaves the reading of the body to this handler.
        m_server->server().Post(".*", [this](const httplib::Request &req, httplib::Response &res,
                                             const httplib::ContentReader &reader) {
            Received r;
            r.path = req.path;
            if (req.has_header("Authorization"))
                r.authorization = req.get_header_value("Authorization");
            r.contentType = req.get_header_value("Content-Type");
            r.contentLength = req.get_header_value("Content-Length");
            // The reader calls the first function at the start of a part and the second for its
            // data, possibly in several pieces. Returning true from either keeps the reading
            // going.
            reader(
                [&r](const httplib::MultipartFormData &f) {
                    r.parts.append(Part{QString::fromStdString(f.name), QString::fromStdString(f.filename),
                                        QByteArray::fromStdString(f.content_type), QByteArray()});
                    return true;
                },
                [&r](const char *data, size_t n) {
                    // Appends, because one part may arrive in several pieces. last() is valid here
                    // because the first function has already added the part these bytes belong to.
                    r.parts.last().data.append(data, qsizetype(n));
                    return true;
                });
            // Taken only once the body has been read, so a slow upload does not block a test that
            // asks for the log.
            std::unique_lock lock(m_mutex);
            // Recorded before the wait below. cancelInFlight() depends on this order: it sees the
            // request in the log while the answer is still held back.
            m_requests.push_back(r);
            m_cv.notify_all();
            // Waiting gives up the mutex, so requests() and release() still work while an answer
            // is held. The time limit keeps a handler from waiting forever if nobody releases it.
            if (m_hold)
                m_cv.wait_for(lock, std::chrono::milliseconds(kLoadedWaitMs), [this] { return !m_hold; });
            // The answer is read after the wait and under the lock, so its status, Location and
            // body belong to the same answer() call.
            res.status = m_status;
            // One request per connection: the client never reuses a socket this side is closing.
            res.set_header("Connection", "close");
            if (!m_location.empty())
                res.set_header("Location", m_location);
            res.set_content(m_reply, "application/json");
        });
        m_server->start();
    }
    // Wakes a handler that is still held, so it does not have to run out its time limit.
    ~Peer() { release(); }

    // The path is appended as it is and must bring its own leading slash. The port is part of
    // baseUrl(), so tests ask for it at run time.
    QString url(const QString &path = QString()) const { return m_server->baseUrl() + path; }
    // The answer stays in force for later requests until it is replaced. Leaving out the location
    // clears an earlier one, so init() undoes a redirect as well as a status.
    void answer(int status, const QByteArray &body, const QString &location = QString())
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_reply = body.toStdString();
        m_location = location.toStdString();
    }
    // Has to be called before the request is sent. It affects later requests too, until release()
    // is called.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    // The flag is cleared under the lock before waiting handlers are woken, so their condition is
    // already true when they check it.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_cv.notify_all();
    }
    // Returns a copy made under the lock, so the caller can inspect it while a handler adds
    // another request.
    std::vector<Received> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Empties the log only; the answer and a hold stay as they are.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

private:
    std::unique_ptr<LoopbackServer> m_server;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Received> m_requests;
    int m_status = 200;
    // Valid JSON without any text, which the engine reports as an empty reply. A test that expects
    // success needs answer() first, and init() takes care of that.
    std::string m_reply = "{}";
    std::string m_location;
    bool m_hold = false;
};

// Collects what the two callbacks deliver. It has no lock, so it relies on the callbacks running
// on the thread that waits for them.
struct Outcome {
    // Two levels: the optional is empty until the result callback has run, and the Result inside
    // then holds either an output or an error. That is why tests check out.result first and reach
    // the output with two dereferences.
    std::optional<Result> result;
    // Values in the order they were reported, repeats included, so a comparison also catches a
    // step reported twice.
    QList<double> progress;
};

// The default model is what gets sent when the configuration names none: with an empty model in
// the request, multipartBody() expects model=whisper-1.
ModelCatalogEntry externalEntry(const QString &provider, const QString &defaultModel = QStringLiteral("whisper-1"))
{
    ModelCatalogEntry e;
    e.id = QStringLiteral("byok-") + provider;
    e.name = QStringLiteral("Test API");
    e.kind = ModelBackendKind::externalAPI;
    e.providerID = provider;
    e.defaultModelID = defaultModel;
    return e;
}

// Sets no default model, yet officialCloud() expects talvik-asr-1 in the first part, so that name
// does not come from a field set here.
ModelCatalogEntry cloudEntry()
{
    ModelCatalogEntry e;
    e.id = QStringLiteral("talvik-cloud-api");
    e.name = QStringLiteral("Talvik Cloud ASR (talvik-asr-1)");
    e.kind = ModelBackendKind::talvikCloud;
    return e;
}

} // namespace

// Qt Test runs the slots in declaration order and calls init() and cleanup() around each data row.
// The members live for the whole run, so anything a test changes in them reaches the next one
// unless init() resets it.
class TestTranscriptionUpload : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_runtime;
    // Holds the tone and the certificate files, so it has to exist for as long as a test may
    // upload or start a TLS peer.
    QTemporaryDir m_files;
    QString m_audio;
    std::optional<TestCertificate> m_cert;
    std::unique_ptr<Peer> m_peer;

    // Every file left in the work folder, uploads folder included.
    QStringList workFiles() const
    {
        // Hidden files are listed too, so a temporary file whose name starts with a dot is not
        // missed. A work folder that does not exist gives an empty list, the same as a tidy one.
        QStringList out;
        QDirIterator it(AppPaths::workDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(it.next());
        return out;
    }

    // Waits up to 60 seconds while events are processed. A timeout is not reported here but leaves
    // the result empty, so callers check out.result before using it.
    Outcome run(const TranscriptionEngine::Request &request, const CancelToken &cancel = CancelToken())
    {
        Outcome out;
        TranscriptionEngine::transcribe(
            request, cancel, [&out](double p) { out.progress.append(p); },
            [&out](Result r) { out.result = std::move(r); });
        (void)QTest::qWaitFor([&] { return out.result.has_value(); }, 60000);
        return out;
    }

    // The defaults describe a server that needs no key. An empty model leaves the choice to the
    // entry's default, and the language is sent as a field unless it is empty or "auto".
    TranscriptionEngine::Request externalRequest(const QString &baseURL, const QString &provider = QStringLiteral("ollama"),
                                                 const QString &model = QString(), const QString &language = QStringLiteral("ko"))
    {
        TranscriptionEngine::Request r;
        r.audioPath = m_audio;
        r.entry = externalEntry(provider);
        r.language = language;
        // The configuration carries the same provider id as the entry. multipartBody() stores its
        // key under that id too, so all three have to agree.
        r.externalConfig = ExternalAPIConfig{provider, baseURL, model, true};
        return r;
    }

    // Only the server and the token vary, since these are what the origin check and the
    // Authorization header depend on.
    TranscriptionEngine::Request cloudRequest(const QString &server, const QString &token)
    {
        TranscriptionEngine::Request r;
        r.audioPath = m_audio;
        r.entry = cloudEntry();
        r.language = QStringLiteral("ko");
        r.session = TalvikAccountSession{QStringLiteral("me@example.com"), token, server, 8, 0};
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first so that the settings written below land in the temporary home, and so that
        // the runtime folder is replaced only after TempHome has kept the old value.
        m_home = std::make_unique<TempHome>();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path())); // TempHome restores it
        m_audio = m_files.filePath(QStringLiteral("tone.m4a"));
        // The two seconds made here are the length that later checks compare with, within 0.1
        // second.
        QVERIFY(WhisperTestModel::makeTone(m_audio, 2.0));
        m_cert = TestCertificate::create(m_files.path());
        QVERIFY(m_cert);
        QFile pem(m_cert->certFile);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        // The peers' certificate is made for this run, so the client has to be told to accept it.
        // Without this the TLS handshake in officialCloud() would be refused before any request is
        // sent.
        HttpClient::shared().addCaCertificates(QSslCertificate::fromData(pem.readAll()));
        // The official origin is a setting; hosts are what it compares.
        Settings::setValue(QStringLiteral("talvik.mac.officialServiceOrigin"), QStringLiteral("https://127.0.0.1"));
        // Bounds how long a keyring call may take on a machine where nothing answers.
        KeychainStore::setTimeoutMs(5000);
        m_peer = std::make_unique<Peer>();
    }

    void cleanupTestCase()
    {
        m_peer.reset();
        m_home.reset();
    }

    void init()
    {
        // Runs before each row, so the request counts checked below start at zero, and a status or
        // reply set by an earlier row does not leak into this one.
        m_peer->clear();
        m_peer->answer(200, R"({"text":"안녕하세요"})");
    }

    // Checked after each row, whether it succeeded, failed or was cancelled. An upload that leaves
    // its body file or compact copy behind therefore fails the row that caused it.
    void cleanup() { QCOMPARE(workFiles(), QStringList()); }

    // What the peer receives, parsed as multipart, for the text fields that
    // depend on model and language, with and without a key.
    void multipartBody_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("fields"); // name=value, in order, before the file
        // A fresh suffix makes the keyring account one that no other program or run uses. The test
        // saves a key there and removes it again, which would destroy a real key under a fixed
        // name.
        const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        // The model decides the response format: the two gpt-4o rows expect json, while the
        // whisper rows below expect verbose_json.
        QTest::newRow("gpt-4o-transcribe gets json")
            << QStringLiteral("openai-") + unique << QStringLiteral("sk-testkey-1234567890") << QStringLiteral("gpt-4o-transcribe")
            << QStringLiteral("ko")
            << QStringList{QStringLiteral("model=gpt-4o-transcribe"), QStringLiteral("response_format=json"),
                           QStringLiteral("language=ko")};
        QTest::newRow("gpt-4o-mini-transcribe gets json")
            << QStringLiteral("openai-") + unique << QStringLiteral("sk-testkey-1234567890")
            << QStringLiteral("gpt-4o-mini-transcribe") << QStringLiteral("ja")
            << QStringList{QStringLiteral("model=gpt-4o-mini-transcribe"), QStringLiteral("response_format=json"),
                           QStringLiteral("language=ja")};
        // Covers two fallbacks at once: the empty model becomes the entry's whisper-1, and "auto"
        // means that no language field is sent at all.
        QTest::newRow("custom server, no key, auto language")
            << QStringLiteral("ollama") << QString() << QString() << QStringLiteral("auto")
            << QStringList{QStringLiteral("model=whisper-1"), QStringLiteral("response_format=verbose_json")};
        // An empty language is left out just like "auto", while a model given in the configuration
        // wins over the entry's default.
        QTest::newRow("custom server, empty language")
            << QStringLiteral("ollama") << QString() << QStringLiteral("whisper-large-v3-turbo") << QString()
            << QStringList{QStringLiteral("model=whisper-large-v3-turbo"), QStringLiteral("response_format=verbose_json")};
    }

    void multipartBody()
    {
        QFETCH(QString, provider);
        QFETCH(QString, key);
        QFETCH(QString, model);
        QFETCH(QString, language);
        QFETCH(QStringList, fields);
        // The account the key is looked up under. A different prefix here would leave the key
        // unfound, and the Authorization check below would fail.
        const QString account = QStringLiteral("byok.") + provider;
        // A session without a keyring skips the rows that need a key; the rows without one still
        // run because the save is not attempted.
        if (!key.isEmpty() && !KeychainStore::save(key, account))
            QSKIP("no keyring on this session bus");
        // Set up right after the save, so the key is removed on each way out, including the early
        // return a failed check makes.
        const auto forget = qScopeGuard([&] {
            if (!key.isEmpty())
                KeychainStore::remove(account);
        });

        const Outcome out = run(externalRequest(m_peer->url(QStringLiteral("/v1")), provider, model, language));
        QVERIFY(out.result);
        QVERIFY2(out.result->has_value(), qPrintable(out.result->error().message));
        // The first three steps come before the reply is judged, as statuses() shows with the same
        // three on a failure. 0.92 and 1.0 follow only after a good reply.
        QCOMPARE(out.progress, (QList<double>{0.08, 0.25, 0.45, 0.92, 1.0}));

        const auto reqs = m_peer->requests();
        // Exactly one request, so a silent retry would fail here.
        QCOMPARE(reqs.size(), size_t(1));
        const Received &r = reqs[0];
        QCOMPARE(r.path, std::string("/v1/audio/transcriptions"));
        // Without a key the header must be missing altogether, not sent with an empty token.
        if (key.isEmpty())
            QVERIFY(!r.authorization);
        else
            QCOMPARE(QString::fromStdString(r.authorization.value_or("")), QStringLiteral("Bearer ") + key);
        const QByteArray ct = QByteArray::fromStdString(r.contentType);
        QVERIFY(ct.startsWith("multipart/form-data; boundary=TalvikMacBoundary-"));
        // "boundary=" is 9 characters long, and the rest of the header is taken as the boundary,
        // so that parameter has to come last.
        const QByteArray boundary = ct.mid(ct.indexOf("boundary=") + 9);
        // The fixed prefix "TalvikMacBoundary-" has 18 characters and the rest must be a UUID.
        // QUuid gives a null value for text it cannot read.
        QVERIFY(!QUuid::fromString(QString::fromLatin1(boundary.mid(18))).isNull());
        // The UUID has to be in upper case; a single lower-case hex digit makes the two sides
        // differ.
        QCOMPARE(boundary.mid(18), boundary.mid(18).toUpper());
        const QList<Part> &parts = r.parts;
        // Ties the announced length to the parts the server read, so a wrong count or unexpected
        // bytes between parts is noticed.
        QCOMPARE(QByteArray::fromStdString(r.contentLength).toLongLong(), expectedBodySize(parts, boundary));
        QStringList got;
        // Stops before the last part, which has to be the file. If no part arrived, the loop does
        // not run and the comparison of got with fields fails before last() is reached.
        for (int i = 0; i < parts.size() - 1; ++i) {
            QVERIFY(parts[i].filename.isEmpty() && parts[i].contentType.isEmpty());
            got.append(parts[i].name + QLatin1Char('=') + QString::fromUtf8(parts[i].data));
        }
        QCOMPARE(got, fields);
        const Part &fileP = parts.last();
        QCOMPARE(fileP.name, QStringLiteral("file"));
        QCOMPARE(fileP.filename, QStringLiteral("audio.m4a"));
        QCOMPARE(fileP.contentType, QByteArray("audio/mp4"));
        // An MPEG-4 file starts with a four-byte box size followed by the box type, so bytes 4 to
        // 7 read "ftyp".
        QCOMPARE(fileP.data.mid(4, 4), QByteArray("ftyp")); // the compact MPEG-4 copy, whole
        QVERIFY(fileP.data.size() > 1000);

        // The first dereference opens the optional, the second the Result; both were checked
        // above.
        const TranscriptionOutput &o = **out.result;
        QCOMPARE(o.engineLabel, QStringLiteral("Test API"));
        // The default reply has text but no segments and no duration, so the engine makes one
        // segment that spans the whole audio and names its speaker itself.
        QCOMPARE(o.segments.size(), 1);
        QCOMPARE(o.segments[0].text, QStringLiteral("안녕하세요"));
        QCOMPARE(o.segments[0].speaker, QStringLiteral("화자 1"));
        QVERIFY(qAbs(o.duration - 2.0) < 0.1); // the compact copy's length
        QCOMPARE(o.segments[0].end, o.duration);
    }

    void endpoints_data()
    {
        QTest::addColumn<QString>("base"); // "PEER" stands for the peer's origin
        QTest::addColumn<bool>("reachesPeer");
        // The first four rows must all reach the same path: a trailing slash is not doubled, a
        // full endpoint is not extended again, and surrounding blanks are dropped.
        QTest::newRow("/v1/") << QStringLiteral("PEER/v1/") << true;
        QTest::newRow("/v1") << QStringLiteral("PEER/v1") << true;
        QTest::newRow("full endpoint") << QStringLiteral("PEER/v1/audio/transcriptions") << true;
        QTest::newRow("blanks around") << QStringLiteral("  PEER/v1/ \n") << true;
        // Plain HTTP is accepted for the loopback peer in the rows above but refused for another
        // host, so a key is not sent in clear text over the network.
        QTest::newRow("plain HTTP elsewhere") << QStringLiteral("http://example.com/v1") << false;
        QTest::newRow("not HTTP") << QStringLiteral("ftp://127.0.0.1/v1") << false;
        QTest::newRow("no host") << QStringLiteral("https:///v1") << false;
    }

    void endpoints()
    {
        QFETCH(QString, base);
        QFETCH(bool, reachesPeer);
        // The peer's port is known only at run time. Rows without the placeholder stay as they
        // are.
        base.replace(QStringLiteral("PEER"), m_peer->url());
        const Outcome out = run(externalRequest(base));
        QVERIFY(out.result);
        const auto reqs = m_peer->requests();
        if (reachesPeer) {
            QVERIFY2(out.result->has_value(), qPrintable(out.result->error().message));
            QCOMPARE(reqs.size(), size_t(1));
            QCOMPARE(reqs[0].path, std::string("/v1/audio/transcriptions"));
        } else {
            QVERIFY(!out.result->has_value());
            QCOMPARE(out.result->error().message,
                     QStringLiteral("보안상 HTTPS 또는 로컬(127.0.0.1/localhost) API 주소만 허용됩니다."));
            // Progress starts at 0.08 in an accepted run, so an empty list shows that the address
            // was refused before the first step.
            QVERIFY(out.progress.isEmpty()); // nothing was written
            QCOMPARE(reqs.size(), size_t(0));
        }
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // For 402 the reason in the body picks the message. The next row differs only in that
        // reason and expects another text.
        QTest::newRow("402 day cap") << 402 << QByteArray(R"({"reason":"asr_day_cap"})")
                                     << QStringLiteral("오늘 서버 받아쓰기 한도(8시간)를 다 썼습니다.");
        QTest::newRow("402 file cap") << 402 << QByteArray(R"({"reason":"asr_file_cap"})")
                                      << QStringLiteral("1회 최대 4시간까지만 서버로 받아쓸 수 있습니다.");
        const QString quota = QStringLiteral("서버 받아쓰기 사용 한도를 넘었습니다. 서비스의 남은 사용량이나 API 키를 확인해 주세요.");
        // A body that is not JSON, or a reason that is not a string as in the next row, falls back
        // to the general quota message instead of a format error.
        QTest::newRow("402 unreadable body") << 402 << QByteArray("<html>") << quota;
        QTest::newRow("402 reason not a string") << 402 << QByteArray(R"({"reason":7})") << quota;
        // Carries the same reason as the day cap row but must still give the sign-in message,
        // since the reason counts only for 402.
        QTest::newRow("401") << 401 << QByteArray(R"({"reason":"asr_day_cap"})")
                             << QStringLiteral("인증에 실패했습니다. 로그인 또는 API 키를 확인해 주세요.");
        QTest::newRow("409") << 409 << QByteArray()
                             << QStringLiteral("이미 받아쓰는 중인 녹음이 있습니다. 잠시 후 다시 시도해 주세요.");
        QTest::newRow("413") << 413 << QByteArray() << QStringLiteral("파일 크기가 서버 상한(100 MB / 4시간)을 초과했습니다.");
        QTest::newRow("429") << 429 << QByteArray() << QStringLiteral("요청이 몰려 있습니다. 잠시 후 다시 시도해 주세요.");
        QTest::newRow("503") << 503 << QByteArray() << QStringLiteral("요청이 몰려 있습니다. 잠시 후 다시 시도해 주세요.");
        // The error text in the server's body does not reach the user; a status without its own
        // message gives the general one with its number, as the 400 row confirms.
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"boom"})") << QStringLiteral("서버 받아쓰기 실패 (HTTP 500)");
        QTest::newRow("400") << 400 << QByteArray() << QStringLiteral("서버 받아쓰기 실패 (HTTP 400)");
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_peer->answer(status, body);
        const Outcome out = run(externalRequest(m_peer->url(QStringLiteral("/v1"))));
        QVERIFY(out.result && !out.result->has_value());
        QCOMPARE(out.result->error().message, message);
        // An error status stops the run at 0.45; a value of 0.92 here would mean that a failed
        // reply had been taken for a transcript.
        QCOMPARE(out.progress, (QList<double>{0.08, 0.25, 0.45}));
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("segments"); // "start end speaker text"; "C" is the compact copy's length
        QTest::addColumn<QStringList>("speakers");
        QTest::addColumn<QString>("duration");     // a number or "C"
        QTest::addColumn<QString>("error");
        const QString unreadable = QStringLiteral("서버의 받아쓰기 응답 형식을 읽을 수 없습니다.");
        const QString empty = TranscriptionEngine::emptyReplyMessage();

        // The third speaker has blanks around the name. Trimmed, it is the same as the first, so
        // speakers lists two names, in the order they first appear.
        QTest::newRow("timed segments with speakers")
            << QByteArray(R"({"duration":4,"segments":[{"start":0,"end":1.5,"text":"안녕","speaker":"민수"},)"
                          R"({"start":1.5,"end":3,"text":"네","speaker":"지영"},{"start":3,"end":4,"text":"또","speaker":" 민수 "}]})")
            << QStringList{QStringLiteral("0 1.5 민수 안녕"), QStringLiteral("1.5 3 지영 네"), QStringLiteral("3 4 민수 또")}
            << QStringList{QStringLiteral("민수"), QStringLiteral("지영")} << QStringLiteral("4") << QString();
        // Times below zero are raised to zero, so -3 and -1 both become 0. The duration stays the
        // length of the audio because the reply gives none.
        QTest::newRow("negative times, no speaker, padded text")
            << QByteArray(R"({"segments":[{"start":-3,"end":-1,"text":"  word \n"}]})")
            << QStringList{QStringLiteral("0 0 화자_1 word")} << QStringList{QStringLiteral("화자 1")}
            << QStringLiteral("C") << QString();
        // An end before its start is moved up to it, so 100 and 50 become 100 and 100. A start of
        // 90000 is cut to 86400, the seconds in a day, and the missing end takes the same value.
        QTest::newRow("end before start, start past a day")
            << QByteArray(R"({"segments":[{"start":100,"end":50,"text":"a"},{"start":90000,"text":"b"}]})")
            << QStringList{QStringLiteral("100 100 화자_1 a"), QStringLiteral("86400 86400 화자_1 b")}
            << QStringList{QStringLiteral("화자 1")} << QStringLiteral("C") << QString();
        // The blank segment is dropped before speakers are collected, so its speaker must not
        // appear in the list.
        QTest::newRow("blank segment skipped with its speaker")
            << QByteArray(R"({"segments":[{"start":0,"end":1,"text":" ","speaker":"유령"},{"start":1,"end":2,"text":"b","speaker":"B"}]})")
            << QStringList{QStringLiteral("1 2 B b")} << QStringList{QStringLiteral("B")} << QStringLiteral("C")
            << QString();
        QTest::newRow("text only with duration")
            << QByteArray(R"({"text":" 전체 내용 ","duration":12.5})") << QStringList{QStringLiteral("0 12.5 화자_1 전체_내용")}
            << QStringList{QStringLiteral("화자 1")} << QStringLiteral("12.5") << QString();
        // A null duration counts as absent and an empty segment list as none, so the text becomes
        // one segment over the length of the audio.
        QTest::newRow("text only, no duration")
            << QByteArray(R"({"text":"전체","duration":null,"segments":[]})") << QStringList{QStringLiteral("0 C 화자_1 전체")}
            << QStringList{QStringLiteral("화자 1")} << QStringLiteral("C") << QString();
        QTest::newRow("duration beyond a day")
            << QByteArray(R"({"text":"x","duration":1e9})") << QStringList{QStringLiteral("0 86400 화자_1 x")}
            << QStringList{QStringLiteral("화자 1")} << QStringLiteral("86400") << QString();
        // A segment list that has entries but no words is an empty result; the text beside it is
        // not used in its place. Compare the row above, where the list itself is empty.
        QTest::newRow("blank segments while text is set")
            << QByteArray(R"({"text":"전체","segments":[{"text":"  "}]})") << QStringList() << QStringList() << QString()
            << empty;
        QTest::newRow("nothing at all") << QByteArray("{}") << QStringList() << QStringList() << QString() << empty;
        // A number sent as text is not converted: a value of the wrong type makes the whole reply
        // unreadable, as with the speaker two rows below.
        QTest::newRow("duration as text") << QByteArray(R"({"text":"x","duration":"12"})") << QStringList()
                                          << QStringList() << QString() << unreadable;
        QTest::newRow("segment not an object") << QByteArray(R"({"segments":["x"]})") << QStringList() << QStringList()
                                               << QString() << unreadable;
        QTest::newRow("speaker of the wrong type")
            << QByteArray(R"({"segments":[{"text":"x","speaker":1}]})") << QStringList() << QStringList() << QString()
            << unreadable;
        QTest::newRow("not JSON") << QByteArray("plain text") << QStringList() << QStringList() << QString()
                                  << unreadable;
    }

    void replies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, segments);
        QFETCH(QStringList, speakers);
        QFETCH(QString, duration);
        QFETCH(QString, error);
        m_peer->answer(200, reply);
        const Outcome out = run(externalRequest(m_peer->url(QStringLiteral("/v1"))));
        QVERIFY(out.result);
        // Error rows leave the other columns empty, so the checks on the output must not run for
        // them.
        if (!error.isEmpty()) {
            QVERIFY(!out.result->has_value());
            QCOMPARE(out.result->error().message, error);
            return;
        }
        QVERIFY2(out.result->has_value(), qPrintable(out.result->error().message));
        const TranscriptionOutput &o = **out.result;
        // "C" becomes -1 as a marker. No expected time or duration is negative, since the engine
        // raises negative times to zero, so the marker cannot be mistaken for a real value.
        const auto number = [&o](const QString &s) { return s == QLatin1String("C") ? -1.0 : s.toDouble(); };
        // The marker accepts anything within 0.1 of the 2 second tone, because encoding may change
        // its length slightly. Values taken from the reply have to match exactly.
        const auto same = [](double got, double want) { return want < 0 ? qAbs(got - 2.0) < 0.1 : got == want; };
        QVERIFY2(same(o.duration, number(duration)), qPrintable(QString::number(o.duration)));
        QCOMPARE(o.segments.size(), segments.size());
        for (int i = 0; i < segments.size(); ++i) {
            // Blanks separate the four columns, so a blank inside a speaker or text is written as
            // an underscore and turned back below: "0 12.5 화자_1 전체_내용" gives the speaker "화자 1".
            const QStringList w = segments[i].split(QLatin1Char(' '));
            const TranscriptSegment &s = o.segments[i];
            QVERIFY2(same(s.start, number(w[0])) && same(s.end, number(w[1])), qPrintable(segments[i]));
            QCOMPARE(s.speaker, QString(w[2]).replace(QLatin1Char('_'), QLatin1Char(' ')));
            QCOMPARE(s.text, QString(w[3]).replace(QLatin1Char('_'), QLatin1Char(' ')));
        }
        QCOMPARE(o.speakers, speakers);
    }

    // The official service over TLS: the account token goes to its origin
    // only; a redirect to another origin ends the request with the redirect
    // itself and the token never reaches the other side.
    void officialCloud()
    {
        // Both peers use the trusted certificate, so the zero requests expected at the second one
        // cannot be explained by a refused handshake.
        Peer official(m_cert);
        Peer elsewhere(m_cert);
        official.answer(200, R"({"segments":[{"start":0,"end":1,"text":"클라우드","speaker":"화자 2"}]})");

        // The server address ends in a slash here and has none in the second run; the path checked
        // below must not contain a double slash.
        Outcome out = run(cloudRequest(official.url(QStringLiteral("/")), QStringLiteral("tok-123")));
        QVERIFY(out.result);
        QVERIFY2(out.result->has_value(), qPrintable(out.result->error().message));
        // The label is a fixed name for the service, not the longer entry name that cloudEntry()
        // sets.
        QCOMPARE((*out.result)->engineLabel, QStringLiteral("Talvik Cloud"));
        QCOMPARE((*out.result)->speakers, QStringList{QStringLiteral("화자 2")});
        auto reqs = official.requests();
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(reqs[0].path, std::string("/v1/audio/transcriptions"));
        QCOMPARE(reqs[0].authorization.value_or(""), std::string("Bearer tok-123"));
        const QList<Part> &parts = reqs[0].parts;
        // Three text fields and the file; the model comes first and the language third.
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts[0].data, QByteArray("talvik-asr-1"));
        QCOMPARE(parts[2].name + QLatin1Char('=') + QString::fromUtf8(parts[2].data), QStringLiteral("language=ko"));

        // Empties the log so that the count after the redirect covers the second run alone.
        official.clear();
        official.answer(302, "", elsewhere.url(QStringLiteral("/v1/audio/transcriptions")));
        out = run(cloudRequest(official.url(), QStringLiteral("tok-123")));
        QVERIFY(out.result && !out.result->has_value());
        // The redirect is reported like any other status without its own message, which shows that
        // it was not followed.
        QCOMPARE(out.result->error().message, QStringLiteral("서버 받아쓰기 실패 (HTTP 302)"));
        QCOMPARE(official.requests().size(), size_t(1));
        QCOMPARE(elsewhere.requests().size(), size_t(0));
    }

    // Checks before any file is read: nothing is sent and nothing written.
    void guards_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        const QString login = QStringLiteral("Talvik 클라우드 API를 사용하려면 Talvik 계정으로 로그인해 주세요.");
        const QString origin = QStringLiteral("공식 Talvik 서버(https://127.0.0.1)로만 인증 토큰을 전송할 수 있습니다.");
        // An empty server column means that guards() creates no session at all; the next row has a
        // session whose token is empty. Both give the same message.
        QTest::newRow("cloud, signed out") << int(ModelBackendKind::talvikCloud) << QString() << QString() << login;
        QTest::newRow("cloud, empty token") << int(ModelBackendKind::talvikCloud) << QStringLiteral("PEER") << QString()
                                            << login;
        QTest::newRow("cloud, another host") << int(ModelBackendKind::talvikCloud) << QStringLiteral("https://evil.example")
                                             << QStringLiteral("tok") << origin;
        // The host matches the official one, but the main peer speaks plain HTTP, so the scheme
        // alone has to cause the refusal.
        QTest::newRow("cloud, plain HTTP") << int(ModelBackendKind::talvikCloud) << QStringLiteral("PEER")
                                           << QStringLiteral("tok") << origin;
        QTest::newRow("on-device") << int(ModelBackendKind::talvikOnDevice) << QString() << QString()
                                   << TranscriptionEngine::onDeviceMessage();
        QTest::newRow("local model not downloaded")
            << int(ModelBackendKind::openSourceLocal) << QString() << QString()
            << QStringLiteral("Test Engine 모델이 아직 다운로드되지 않았습니다. Model Hub에서 다운로드해 주세요.");
        QTest::newRow("external, no settings") << int(ModelBackendKind::externalAPI) << QString() << QString()
                                               << QStringLiteral("Model Hub에서 외부 API 엔드포인트와 키를 설정해 주세요.");
        // Two blanks are not an empty string, so guards() does build a configuration here. The
        // engine has to treat the blank address like missing settings.
        QTest::newRow("external, blank base URL") << int(ModelBackendKind::externalAPI) << QStringLiteral("  ") << QString()
                                                  << QStringLiteral("Model Hub에서 외부 API 엔드포인트와 키를 설정해 주세요.");
        // The token column is read for cloud rows only. What leaves this row without a key is the
        // random provider id made in guards().
        QTest::newRow("external, no key") << int(ModelBackendKind::externalAPI) << QStringLiteral("PEER/v1")
                                          << QStringLiteral("nokey")
                                          << QStringLiteral("Test Engine API 키가 비어 있습니다. Model Hub에서 키를 입력해 주세요.");
    }

    void guards()
    {
        QFETCH(int, kind);
        QFETCH(QString, server);
        QFETCH(QString, token);
        QFETCH(QString, message);
        server.replace(QStringLiteral("PEER"), m_peer->url());
        TranscriptionEngine::Request r;
        r.audioPath = m_audio;
        r.entry.name = QStringLiteral("Test Engine");
        r.entry.kind = ModelBackendKind(kind);
        r.language = QStringLiteral("ko");
        if (r.entry.kind == ModelBackendKind::talvikCloud && !server.isEmpty())
            r.session = TalvikAccountSession{QStringLiteral("me@example.com"), token, server, 8, 0};
        // The path points into the test's folder, but no file of that name is ever created there.
        if (r.entry.kind == ModelBackendKind::openSourceLocal) {
            r.entry.fileName = QStringLiteral("ggml-none.bin");
            r.localModelPath = m_files.filePath(QStringLiteral("ggml-none.bin"));
        }
        if (r.entry.kind == ModelBackendKind::externalAPI && !server.isEmpty()) {
            // A provider that has no key stored anywhere.
            const QString provider = QStringLiteral("nokey-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.entry.providerID = provider;
            r.externalConfig = ExternalAPIConfig{provider, server, QString(), true};
        }
        const Outcome out = run(r);
        QVERIFY(out.result && !out.result->has_value());
        QCOMPARE(out.result->error().message, message);
        // Neither a progress step nor a request may happen, even where the address is that of the
        // running peer.
        QVERIFY(out.progress.isEmpty());
        QCOMPARE(m_peer->requests().size(), size_t(0));
    }

    // Cancelling while the request is in flight ends it at once; the body
    // file and the compact copy are gone when the outcome arrives.
    void cancelInFlight()
    {
        // Set before the request starts; otherwise the peer could answer at once and there would
        // be nothing left to cancel.
        m_peer->hold();
        CancelToken cancel;
        Outcome out;
        // Called directly instead of through run(), which returns only after the outcome and would
        // leave no moment to cancel.
        TranscriptionEngine::transcribe(
            externalRequest(m_peer->url(QStringLiteral("/v1"))), cancel, [&out](double p) { out.progress.append(p); },
            [&out](Result r) { out.result = std::move(r); });
        // Once the request is in the log, the peer has read the whole body and is holding its
        // answer, so the cancel falls into the wait for the reply.
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->requests().size() == 1, kLoadedWaitMs);
        QVERIFY(!out.result);
        // Shows that there are files to remove at this point; without it, the empty folder checked
        // below would prove nothing.
        QVERIFY(!workFiles().isEmpty());
        cancel.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(out.result.has_value(), kLoadedWaitMs);
        // The flag tells a cancel from an ordinary failure such as a lost connection.
        QVERIFY(!out.result->has_value() && out.result->error().cancelled);
        // Compared without waiting, so the files have to be removed before the result callback
        // runs, not some time after it.
        QCOMPARE(workFiles(), QStringList());
        // Lets the held handler finish and keeps the peer from holding later requests.
        m_peer->release();
    }
};

// Provides an application object, whose event loop the waits above depend on, without needing a
// display.
QTEST_GUILESS_MAIN(TestTranscriptionUpload)
#include "tst_transcription_upload.moc"
