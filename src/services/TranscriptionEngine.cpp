/*
 * Sends a recording to a transcription service, or hands it to the local whisper tool, and turns a
 * service's reply into speaker segments. transcribe() picks the path by the entry's kind and
 * checks what that path needs; the two network paths each fill an Upload and pass it to upload().
 * There prepare() runs on a worker and makes the compact copy and the multipart body, then send()
 * posts the body on the main thread and parseReply() reads the answer. The Upload passes from the
 * worker to the main thread, so it needs no lock. Whichever step ends an upload removes the work
 * files before it calls `done`.
 */
#include "services/TranscriptionEngine.h"

#include "core/AppPaths.h"
#include "core/HttpClient.h"
#include "core/Json.h"
#include "core/SecurityGuard.h"
#include "platform/AudioConversion.h"
#include "platform/KeychainStore.h"
#include "services/WhisperLocalBackend.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace TranscriptionEngine {

namespace {

const QString kCloudLabel = QStringLiteral("Talvik Cloud");
const QString kCloudModel = QStringLiteral("talvik-asr-1");
const QString kDefaultSpeaker = QStringLiteral("화자 1");
constexpr int kRequestTimeoutMs = 300000; // no byte moved for this long ends the request
// Bytes copied per round in writeBody(), which looks at the cancel token between rounds.
constexpr qint64 kCopyBlock = 65536;
// Upper limit for the start, end and duration values a reply gives; parseReply() clamps to it.
constexpr double kMaxSeconds = 86400;

TranscriptionError message(const QString &text)
{
    return TranscriptionError{text};
}

// Runs `fn` on the main thread, after the current call has returned.
void onMain(std::function<void()> fn)
{
    // Queued even when the caller is already on the main thread, so a callback does not run inside
    // transcribe(). Calls posted from one thread run in the order they were posted.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Takes slashes off both ends, so that "/v1//" becomes "v1" and a path appended afterwards does
// not start with a double slash.
QString trimmedSlashes(QString s)
{
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

void removeQuietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// What one upload needs after its preparation on a worker.
struct Upload {
    QUrl endpoint;
    QString bearerToken;
    QString modelID;
    QString language;
    QString engineLabel;
    bool enforceFourHourCap = false;
    QString audioPath;

    // made by the preparation
    QString compactPath;
    double compactDuration = 0;
    QString bodyPath;
    QString boundary;
};

// Creates `path` owner-only; fails when anything is already there.
bool createPrivateFile(QFile &file, const QString &path)
{
    // O_EXCL refuses an existing file or symbolic link instead of writing through it, and the mode
    // applies from creation on, so the audio is not readable by other users even for a moment.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it; on failure it still belongs to this
    // function.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// A short write counts as a failure. QFile buffers, so a full disk may show only at the flush or
// the close, which writeBody() checks as well.
bool writeAll(QFile &f, const QByteArray &bytes)
{
    return f.write(bytes) == bytes.size();
}

// One text field of the form. The CRLF after the value is needed so that the next boundary starts
// on a line of its own.
QByteArray fieldPart(const QByteArray &boundary, const QByteArray &name, const QString &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value.toUtf8()
        + "\r\n";
}

// Writes the multipart body: the text fields, then the compact copy in
// 64 KiB reads, then the closing boundary. Leaves the file for the caller.
std::optional<TranscriptionError> writeBody(Upload &u, const CancelToken &cancel)
{
    // The random part makes it practically impossible for the boundary to occur inside the audio.
    // send() must name the same text in its Content-Type header.
    u.boundary = QStringLiteral("TalvikMacBoundary-") + uuidText();
    const QString path = AppPaths::workDir() + QStringLiteral("/talvik-multipart-") + uuidText() + QStringLiteral(".body");
    QFile body;
    if (!createPrivateFile(body, path))
        return message(QStringLiteral("업로드 파일을 만들지 못했습니다: ") + QString::fromLocal8Bit(strerror(errno)));
    // Set only after the file was created, so cleanUp() cannot delete a file this upload did not
    // make. From here on a failure leaves the partial file to cleanUp().
    u.bodyPath = path;

    const QByteArray b = u.boundary.toUtf8();
    QByteArray head = fieldPart(b, "model", u.modelID) + fieldPart(b, "response_format", responseFormatFor(u.modelID));
    // Without a fixed language the field is left out, so the request names none.
    if (!u.language.isEmpty() && u.language != QLatin1String("auto"))
        head += fieldPart(b, "language", u.language);
    // The file part comes last because the audio bytes follow this header directly. The name sent
    // is a fixed one, not that of the user's recording.
    head += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
        + "Content-Type: audio/mp4\r\n\r\n";
    const auto writeError = [&body] {
        return message(QStringLiteral("업로드 파일을 쓰지 못했습니다: ") + body.errorString());
    };
    if (!writeAll(body, head))
        return writeError();

    QFile compact(u.compactPath);
    if (!compact.open(QIODevice::ReadOnly))
        return message(QStringLiteral("압축 사본을 읽지 못했습니다: ") + compact.errorString());
    QByteArray block;
    for (;;) {
        if (cancel.isCancelled())
            return TranscriptionError::cancellation();
        block = compact.read(kCopyBlock);
        // An empty read means either the end or an error, and only error() tells them apart.
        // Without the test a failed read would post cut-off audio as if it were complete.
        if (block.isEmpty()) {
            if (compact.error() != QFileDevice::NoError)
                return message(QStringLiteral("압축 사본을 읽지 못했습니다: ") + compact.errorString());
            break;
        }
        if (!writeAll(body, block))
            return writeError();
    }
    // The CRLF ends the audio, and the two dashes after the boundary end the form. The flush
    // brings out write errors that were still hidden in the buffer.
    if (!writeAll(body, "\r\n--" + b + "--\r\n") || !body.flush())
        return writeError();
    body.close();
    // close() returns nothing, so a failure in it is seen only through error().
    if (body.error() != QFileDevice::NoError)
        return writeError();
    return std::nullopt;
}

// Runs on a worker: the compact copy and the body file.
std::optional<TranscriptionError> prepare(Upload &u, const CancelToken &cancel, const ProgressFn &progress)
{
    // The quick tests come first, so a cancelled upload or a refused address costs no audio
    // conversion.
    if (cancel.isCancelled())
        return TranscriptionError::cancellation();
    // The safety test and the request use the same parsed address.
    if (!u.endpoint.isValid() || !SecurityGuard::isSafeEndpointURL(u.endpoint.toString()))
        return message(QStringLiteral("보안상 HTTPS 또는 로컬(127.0.0.1/localhost) API 주소만 허용됩니다."));
    // Progress marks of an upload: 0.08 after the address test, 0.25 with the compact copy, 0.45
    // when the request is ready, 0.92 on a 2xx reply and 1.0 once that is parsed.
    progress(0.08);

    TranscriptionError error;
    auto copy = AudioConversion::makeUploadCopy(u.audioPath, u.enforceFourHourCap, cancel, &error);
    if (!copy)
        return error;
    // Stored before the next cancel test, because cleanUp() finds the copy only through this
    // field. The duration beside it stands in when the reply names none.
    u.compactPath = copy->path;
    u.compactDuration = copy->duration;
    progress(0.25);
    if (cancel.isCancelled())
        return TranscriptionError::cancellation();
    return writeBody(u, cancel);
}

// A path may still be empty when the preparation stopped early; it is then skipped. audioPath is
// the user's own file and is left alone.
void cleanUp(const Upload &u)
{
    removeQuietly(u.bodyPath);
    removeQuietly(u.compactPath);
}

// Main thread: posts the body file and reads the reply.
void send(std::shared_ptr<Upload> u, const CancelToken &cancel, const ProgressFn &progress, const DoneFn &done)
{
    // The token may have been cancelled while this call waited in the event queue.
    if (cancel.isCancelled()) {
        cleanUp(*u);
        done(tl::unexpected(TranscriptionError::cancellation()));
        return;
    }
    auto *body = new QFile(u->bodyPath);
    if (!body->open(QIODevice::ReadOnly)) {
        const QString why = body->errorString();
        // No reply owns the file yet, so it is deleted by hand; further down the reply becomes its
        // parent.
        delete body;
        cleanUp(*u);
        done(tl::unexpected(message(QStringLiteral("업로드 파일을 읽지 못했습니다: ") + why)));
        return;
    }
    QNetworkRequest request(u->endpoint);
    request.setTransferTimeout(kRequestTimeoutMs);
    // The token can be empty only for the "ollama" provider, since transcribe() turns the other
    // cases away. The header is then left out altogether.
    if (!u->bearerToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + u->bearerToken.toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + u->boundary.toUtf8());
    const qint64 size = body->size();
    if (size >= 0)
        request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    progress(0.45);

    HttpClient::Options options; // same-origin redirects only: the key never leaves the origin
    QNetworkReply *reply = HttpClient::shared().send(
        request, "POST", body, options, [u, cancel, progress, done](const HttpClient::Response &r) {
            // Comes before the branches so that each way out of this callback has the work files
            // gone when `done` runs.
            cleanUp(*u);
            // Must precede the error tests: abort() ends the reply with OperationCanceledError,
            // which the next branch would report as a time-out.
            if (cancel.isCancelled()) {
                done(tl::unexpected(TranscriptionError::cancellation()));
                return;
            }
            // A refused redirect to another origin ends with the redirect itself.
            if (!r.redirectRefused && r.status == 0
                && (r.error == QNetworkReply::TimeoutError || r.error == QNetworkReply::OperationCanceledError)) {
                // Nothing moved for the whole transfer time-out (the user did not cancel).
                done(tl::unexpected(message(QStringLiteral("서버 응답 시간이 초과되었습니다."))));
                return;
            }
            // Still no HTTP status, so the connection failed for another reason and the network's
            // own text is passed on.
            if (!r.redirectRefused && r.status == 0 && !r.errorText.isEmpty()) {
                done(tl::unexpected(message(r.errorText)));
                return;
            }
            if (r.redirectRefused || r.status < 200 || r.status > 299) {
                done(tl::unexpected(message(statusMessage(r.status, r.body))));
                return;
            }
            progress(0.92);
            // An unreadable or empty reply ends the progress at 0.92; only a usable result brings
            // it to 1.0.
            Result result = parseReply(r.body, u->compactDuration, u->engineLabel);
            if (result)
                progress(1.0);
            done(std::move(result));
        });
    body->setParent(reply); // read until the reply is finished, deleted with it
    QPointer<QNetworkReply> guard(reply);
    // The token may be cancelled on another thread, but a reply must be used on its own, so the
    // abort is posted to the main thread. The guard is null once the reply has been deleted.
    cancel.onCancel([guard] {
        onMain([guard] {
            if (guard)
                guard->abort();
        });
    });
}

// Runs prepare() on a worker and the rest on the main thread; the shared pointer keeps the Upload
// alive across both. An empty error means the body is ready to send, otherwise whatever was made
// so far is removed and the error reported.
void upload(std::shared_ptr<Upload> u, const CancelToken &cancel, ProgressFn progress, DoneFn done)
{
    // Progress from the worker reaches the main thread in order, before the result.
    ProgressFn postProgress = [progress](double p) { onMain([progress, p] { progress(p); }); };
    workers()->start([u, cancel, progress, postProgress, done] {
        auto error = prepare(*u, cancel, postProgress);
        onMain([u, cancel, progress, done, error] {
            if (error) {
                cleanUp(*u);
                done(tl::unexpected(*error));
                return;
            }
            send(u, cancel, progress, done);
        });
    });
}

// Posts the error instead of calling `done` directly, so errors found at once also arrive after
// transcribe() has returned.
void fail(DoneFn done, const QString &text)
{
    onMain([done, text] { done(tl::unexpected(message(text))); });
}

// Optional fields of the reply: absent or null is none; any other type fails.
bool optString(const Json::Value &obj, const char *key, std::optional<QString> &out)
{
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd() || it->value.IsNull())
        return true;
    if (!it->value.IsString())
        return false;
    out = Json::toQString(it->value);
    return true;
}

// The counterpart of optString() for numbers. A value that Json::finiteNumber() does not accept
// returns false, and parseReply() then refuses the whole reply.
bool optNumber(const Json::Value &obj, const char *key, std::optional<double> &out)
{
    auto it = obj.FindMember(key);
    if (it == obj.MemberEnd() || it->value.IsNull())
        return true;
    out = Json::finiteNumber(it->value);
    return out.has_value();
}

// Makes an absent text and a blank one look the same to parseReply().
QString trimmedText(const std::optional<QString> &s)
{
    return s ? s->trimmed() : QString();
}

} // namespace

// Created by the first call and not deleted here, so no pool destructor waits for running jobs at
// exit. There are at least two threads: on a single core idealThreadCount() gives 1 and the pool
// gets 2, so one long conversion does not hold up the next job.
QThreadPool *workers()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

QString onDeviceMessage()
{
    return QStringLiteral("Linux용 Talvik Voice v25 온디바이스 런타임이 아직 설치되지 않았습니다. 보안을 위해 클라우드로 자동 "
                          "전송하지 않았습니다. Model Hub에서 로컬 오픈소스(Whisper)를 다운로드하거나 Talvik Cloud API를 "
                          "명시적으로 선택해 주세요.");
}

QString emptyReplyMessage()
{
    return QStringLiteral("서버에서 빈 받아쓰기 응답을 받았습니다. 기존 회의록을 보호하기 위해 덮어쓰지 않았습니다.");
}

// A base of " host/v1/ " gives "host/v1/audio/transcriptions". A base that already ends in that
// path is kept, because its final slash is trimmed before the comparison.
QString externalEndpoint(const QString &baseURL)
{
    const QString base = trimmedSlashes(baseURL.trimmed());
    const QString suffix = QStringLiteral("/audio/transcriptions");
    return base.endsWith(suffix) ? base : base + suffix;
}

// Compares by prefix, after trimming and lowercasing, so longer names such as
// "GPT-4o-transcribe-x" get "json" too. A reply without segments becomes one single segment in
// parseReply().
QString responseFormatFor(const QString &modelID)
{
    const QString m = modelID.trimmed().toLower();
    if (m.startsWith(QLatin1String("gpt-4o-transcribe")) || m.startsWith(QLatin1String("gpt-4o-mini-transcribe")))
        return QStringLiteral("json");
    return QStringLiteral("verbose_json");
}

QString statusMessage(int status, const QByteArray &body)
{
    QString reason;
    // The reason matters only for status 402. A body that is not a JSON object leaves it empty,
    // which leads to the general 402 text.
    if (auto doc = Json::parse(body); doc && doc->IsObject()) {
        auto it = doc->FindMember("reason");
        if (it != doc->MemberEnd() && it->value.IsString())
            reason = Json::toQString(it->value);
    }
    switch (status) {
    case 402:
        if (reason == QLatin1String("asr_day_cap"))
            return QStringLiteral("오늘 서버 받아쓰기 한도(8시간)를 다 썼습니다.");
        if (reason == QLatin1String("asr_file_cap"))
            return QStringLiteral("1회 최대 4시간까지만 서버로 받아쓸 수 있습니다.");
        return QStringLiteral("서버 받아쓰기 사용 한도를 넘었습니다. 서비스의 남은 사용량이나 API 키를 확인해 주세요.");
    case 401:
        return QStringLiteral("인증에 실패했습니다. 로그인 또는 API 키를 확인해 주세요.");
    case 409:
        return QStringLiteral("이미 받아쓰는 중인 녹음이 있습니다. 잠시 후 다시 시도해 주세요.");
    case 413:
        return QStringLiteral("파일 크기가 서버 상한(100 MB / 4시간)을 초과했습니다.");
    case 429:
    case 503:
        return QStringLiteral("요청이 몰려 있습니다. 잠시 후 다시 시도해 주세요.");
    default:
        return QStringLiteral("서버 받아쓰기 실패 (HTTP %1)").arg(status);
    }
}

// Strict about types, lenient about gaps: a field of the wrong type refuses the whole reply, while
// an absent or null one gets a default. Segments go before the plain text, and a result without
// any segment is an error, so a caller does not replace a transcript with nothing.
Result parseReply(const QByteArray &body, double compactDuration, const QString &engineLabel)
{
    const auto unreadable = [] {
        return tl::unexpected(message(QStringLiteral("서버의 받아쓰기 응답 형식을 읽을 수 없습니다.")));
    };
    auto doc = Json::parse(body);
    if (!doc || !doc->IsObject())
        return unreadable();

    std::optional<QString> text;
    std::optional<double> duration;
    if (!optString(*doc, "text", text) || !optNumber(*doc, "duration", duration))
        return unreadable();
    const Json::Value *segments = nullptr;
    if (auto it = doc->FindMember("segments"); it != doc->MemberEnd() && !it->value.IsNull()) {
        if (!it->value.IsArray())
            return unreadable();
        segments = &it->value;
    }

    // The segments are read into this form first, so a wrong type in the last one fails before any
    // output is built.
    struct RawSeg {
        std::optional<double> start, end;
        std::optional<QString> text, speaker;
    };
    QList<RawSeg> raw;
    if (segments) {
        for (const auto &v : segments->GetArray()) {
            if (!v.IsObject())
                return unreadable();
            RawSeg s;
            if (!optNumber(v, "start", s.start) || !optNumber(v, "end", s.end) || !optString(v, "text", s.text)
                || !optString(v, "speaker", s.speaker))
                return unreadable();
            raw.append(s);
        }
    }

    TranscriptionOutput out;
    out.engineLabel = engineLabel;
    // The reply's own duration goes first, then that of the compact copy. Clamping turns -5 into 0
    // and 90000 into 86400.
    double d = duration.value_or(compactDuration);
    out.duration = std::isfinite(d) ? std::clamp(d, 0.0, kMaxSeconds) : compactDuration;

    // Once the reply has segments its plain text is not used, even if the segments all turn out
    // blank; such a reply ends as an empty one.
    if (!raw.isEmpty()) {
        for (const RawSeg &s : raw) {
            const QString t = trimmedText(s.text);
            if (t.isEmpty())
                continue;
            QString speaker = trimmedText(s.speaker);
            if (speaker.isEmpty())
                speaker = kDefaultSpeaker;
            // Speakers are listed once, in the order of their first appearance.
            if (!out.speakers.contains(speaker))
                out.speakers.append(speaker);
            // Keeps 0 <= start <= end <= kMaxSeconds. A start of 5 with an end of 3 gives 5 to 5,
            // a missing end gives a segment of zero length, and an end of 100000 becomes 86400.
            double start = s.start.value_or(0);
            start = std::isfinite(start) ? std::max(0.0, std::min(start, kMaxSeconds)) : 0;
            double end = s.end.value_or(start);
            if (!std::isfinite(end))
                end = start;
            else
                end = std::max(start, std::min(end, kMaxSeconds));
            TranscriptSegment seg;
            seg.start = start;
            seg.end = end;
            seg.speaker = speaker;
            seg.text = t;
            out.segments.append(seg);
        }
    } else if (text) {
        // A reply with text alone becomes one segment of the default speaker that spans the whole
        // duration.
        const QString t = text->trimmed();
        if (!t.isEmpty()) {
            TranscriptSegment seg;
            seg.start = 0;
            seg.end = out.duration;
            seg.speaker = kDefaultSpeaker;
            seg.text = t;
            out.segments.append(seg);
            out.speakers.append(kDefaultSpeaker);
        }
    }
    // Reached by a reply without text, with blank text or with blank segments only.
    if (out.segments.isEmpty())
        return tl::unexpected(message(emptyReplyMessage()));
    return out;
}

void transcribe(const Request &request, const CancelToken &cancel, ProgressFn progress, DoneFn done)
{
    // Empty callbacks are replaced here, so the later steps can call them without a test.
    if (!progress)
        progress = [](double) {};
    if (!done)
        done = [](Result) {};
    const ModelCatalogEntry &entry = request.entry;

    switch (entry.kind) {
    case ModelBackendKind::talvikCloud: {
        const auto &session = request.session;
        if (!session || session->accessToken.isEmpty())
            return fail(done, QStringLiteral("Talvik 클라우드 API를 사용하려면 Talvik 계정으로 로그인해 주세요."));
        const QString origin = trimmedSlashes(session->serverURL.trimmed());
        // The token is put into an Upload only after this test. The tested text is also the one
        // the request path is appended to.
        if (!SecurityGuard::isOfficialTalvikOrigin(origin))
            return fail(done, QStringLiteral("공식 Talvik 서버(") + SecurityGuard::officialServiceOrigin()
                                  + QStringLiteral(")로만 인증 토큰을 전송할 수 있습니다."));
        auto u = std::make_shared<Upload>();
        // Strict parsing turns a malformed address into an invalid URL, which prepare() refuses.
        u->endpoint = QUrl(origin + QStringLiteral("/v1/audio/transcriptions"), QUrl::StrictMode);
        u->bearerToken = session->accessToken;
        u->modelID = kCloudModel;
        u->language = request.language;
        u->engineLabel = kCloudLabel;
        u->enforceFourHourCap = true;
        u->audioPath = request.audioPath;
        return upload(u, cancel, progress, done);
    }
    case ModelBackendKind::talvikOnDevice:
        // Never sent anywhere in its place.
        return fail(done, onDeviceMessage());
    case ModelBackendKind::openSourceLocal: {
        // A missing file, or a folder in its place, ends here before the tool is started.
        if (!request.localModelPath || !QFileInfo(*request.localModelPath).isFile())
            return fail(done, entry.name
                                  + QStringLiteral(" 모델이 아직 다운로드되지 않았습니다. Model Hub에서 다운로드해 주세요."));
        return WhisperLocalBackend::run(request.audioPath, *request.localModelPath, request.language,
                                        entry.name + QStringLiteral(" (로컬)"), cancel, progress, done);
    }
    case ModelBackendKind::externalAPI: {
        const auto &config = request.externalConfig;
        if (!config || config->baseURL.trimmed().isEmpty())
            return fail(done, QStringLiteral("Model Hub에서 외부 API 엔드포인트와 키를 설정해 주세요."));
        // The key comes from the keyring asynchronously; the upload starts in
        // the answer (main thread).
        const ExternalAPIConfig cfg = *config;
        const QString account = QStringLiteral("byok.") + cfg.providerID;
        // The callback holds copies of the request and the settings, because the caller's objects
        // may be gone when the keyring answers.
        KeychainStore::read(account, QCoreApplication::instance(),
            [request, cfg, cancel, progress, done](const KeychainStore::ReadResult &r) {
                // A cancel during the keyring's wait ends here, before any work file exists.
                if (cancel.isCancelled())
                    return done(tl::unexpected(TranscriptionError::cancellation()));
                const ModelCatalogEntry &entry = request.entry;
                // "ollama" is the one provider that may go without a key, so neither a failed read
                // nor an empty key stops it.
                if (r.status == KeychainStore::ReadStatus::failed && cfg.providerID != QLatin1String("ollama"))
                    return fail(done, QStringLiteral("시스템 키링에서 ") + entry.name
                                          + QStringLiteral(" API 키를 읽지 못했습니다. ")
                                          + KeychainStore::failureText(r.failure));
                const QString key = r.value;
                if (key.isEmpty() && cfg.providerID != QLatin1String("ollama"))
                    return fail(done, entry.name + QStringLiteral(" API 키가 비어 있습니다. Model Hub에서 키를 입력해 주세요."));
                auto u = std::make_shared<Upload>();
                u->bearerToken = key;
                u->endpoint = QUrl(externalEndpoint(cfg.baseURL), QUrl::StrictMode);
                // The configured model goes first, then the entry's default, then "whisper-1".
                u->modelID = !cfg.modelID.isEmpty() ? cfg.modelID
                                                    : entry.defaultModelID.value_or(QStringLiteral("whisper-1"));
                u->language = request.language;
                u->engineLabel = entry.name;
                // The four-hour limit is applied only to the Talvik cloud path.
                u->enforceFourHourCap = false;
                u->audioPath = request.audioPath;
                upload(u, cancel, progress, done);
            });
        return;
    }
    }
}

} // namespace TranscriptionEngine
