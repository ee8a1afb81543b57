/*
 * Signs the user in by e-mail code or API key, and out again. A sign-in checks the origin, sends
 * one timed request and, if the reply is good, builds a session that signIn() stores.
 * m_accountEpoch ties the flows together: a sign-in remembers its value when sending, signOut()
 * raises it, and a reply carrying an older value is reported as cancelled. Callers get their
 * result as an error text, empty on success, and hear nothing once the AppState is gone.
 */
#include "app/AppState.h"

#include "core/Clock.h"
#include "core/HttpClient.h"
#include "core/Json.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "core/TextRules.h"
#include "platform/KeychainStore.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace {

constexpr int kAuthTimeoutMs = 60000;
const QString kSessionMetaKey = QStringLiteral("talvik.mac.sessionMeta");

// Strips slashes from both ends, so a path starting with "/" can be appended without doubling it.
// "//a/b/" ends with from = 2 and to = 5 and gives "a/b"; a text of slashes alone gives an empty
// string.
QString trimSlashes(const QString &server)
{
    qsizetype from = 0;
    qsizetype to = server.size();
    while (from < to && server.at(from) == QLatin1Char('/'))
        ++from;
    while (to > from && server.at(to - 1) == QLatin1Char('/'))
        --to;
    return server.mid(from, to - from);
}

QString officialOnlyMessage()
{
    return QStringLiteral("공식 Talvik 서버(") + SecurityGuard::officialServiceOrigin() + QStringLiteral(")만 허용됩니다.");
}

// Wording for the API key sign-in, which shows it as a toast and reports it too; the e-mail steps
// use officialOnlyMessage().
QString officialOnlyToast()
{
    return QStringLiteral("공식 Talvik 서버(") + SecurityGuard::officialServiceOrigin()
        + QStringLiteral(")만 연결할 수 있습니다.");
}

const QString kInvalidCode = QStringLiteral("인증 코드가 올바르지 않거나 만료되었습니다.");
const QString kKeyCheckFailed = QStringLiteral("API 키 검증에 실패했습니다. 키와 네트워크 연결을 확인해 주세요.");
const QString kSignedOutMeanwhile = QStringLiteral("로그아웃되어 로그인 요청을 취소했습니다.");

// The request URL on the official service, or none when the origin is not it.
std::optional<QUrl> officialURL(const QString &origin, const QString &path)
{
    // Refusing before a URL exists keeps an e-mail address, code or API key out of requests to
    // other hosts.
    if (!SecurityGuard::isOfficialTalvikOrigin(origin))
        return std::nullopt;
    // Strict mode rejects a malformed address instead of repairing it. The host is checked
    // separately because a URL can be valid without one.
    const QUrl url(origin + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// A finished request, plus whether the local timer ended it. An HTTP error such as 404 is neither
// a success nor a transport failure, so callers handle three cases.
struct Outcome {
    HttpClient::Response response;
    bool timedOut = false;
    // True when no HTTP reply arrived at all.
    bool transportFailed() const { return timedOut || response.status == 0; }
    bool success() const { return !transportFailed() && response.status >= 200 && response.status < 300; }
};

// The Korean text of a request that got no HTTP reply.
QString transportErrorText(const Outcome &o)
{
    // Has to come before the switch: an aborted request carries a cancellation error, which the
    // default case would describe as a failed connection.
    if (o.timedOut)
        return QStringLiteral("서버가 응답하지 않습니다. 잠시 후 다시 시도해 주세요.");
    switch (o.response.error) {
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("서버 인증서를 확인할 수 없어 연결하지 않았습니다.");
    default:
        return QStringLiteral("서버에 연결할 수 없습니다. 네트워크 연결을 확인해 주세요.");
    }
}

// One request to the official service: same-origin redirects only, 60 s on the clock.
void sendOfficial(QNetworkRequest request, const QByteArray &verb, const QByteArray &body,
                  std::function<void(const Outcome &)> done)
{
    // Shared ownership, because the timer and the reply handler both use the flag after this
    // function has returned.
    auto timedOut = std::make_shared<bool>(false);
    HttpClient::Options options;
    options.redirects = HttpClient::Redirects::SameOrigin;
    QNetworkReply *reply = HttpClient::shared().send(request, verb, body, options,
                                                     [timedOut, done = std::move(done)](const HttpClient::Response &r) {
                                                         done(Outcome{r, *timedOut});
                                                     });
    // The pointer becomes null when the reply is deleted, and a finished reply is no longer
    // running, so a late timer changes nothing.
    QPointer<QNetworkReply> guarded(reply);
    Clock::instance()->callAfter(kAuthTimeoutMs, reply, [guarded, timedOut] {
        if (guarded && guarded->isRunning()) {
            *timedOut = true;
            // The flag must be set before this call, since abort() can emit finished() before it
            // returns and the handler then reads the flag.
            guarded->abort();
        }
    });
}

QByteArray jsonObject(const QList<std::pair<const char *, QString>> &fields)
{
    Json::Writer w;
    w.startObject();
    for (const auto &[key, value] : fields)
        w.field(key, value);
    w.endObject();
    return w.bytes();
}

// "access_token", else "token", when a text; the chosen text must not be empty.
std::optional<QString> tokenFrom(const QByteArray &body)
{
    const auto doc = Json::parse(body);
    // FindMember needs an object, so arrays, plain values and unparsable bodies stop here.
    if (!doc || !doc->IsObject())
        return std::nullopt;
    std::optional<QString> token;
    // The first key holding a text ends the search, even if that text is empty. {"access_token":
    // null, "token": "abc"} gives "abc", while {"access_token": "", "token": "abc"} gives none.
    for (const char *key : {"access_token", "token"}) {
        const auto it = doc->FindMember(key);
        if (it != doc->MemberEnd() && it->value.IsString()) {
            token = Json::toQString(it->value);
            break;
        }
    }
    if (!token || token->isEmpty())
        return std::nullopt;
    return token;
}

using Report = std::function<void(const QString &)>;

// Hands the error text (empty on success) to `done` while `state` still exists.
Report reporterFor(AppState *state, std::function<void(QString)> done)
{
    QPointer<AppState> self(state);
    return [self, done = std::move(done)](const QString &error) {
        // Calling an empty std::function would throw, so the check lets callers pass no callback.
        if (self && done)
            done(error);
    };
}

// Reports on the next turn of the event loop, never inside the caller's own call.
void reportSoon(QObject *context, const Report &report, const QString &error)
{
    // Qt discards the queued call if `context` is destroyed before it runs.
    QMetaObject::invokeMethod(context, [report, error] { report(error); }, Qt::QueuedConnection);
}

// A session on the official service, with the service's daily cloud allowance.
TalvikAccountSession officialSession(const QString &email, const QString &token, const QString &origin)
{
    TalvikAccountSession session;
    session.email = email;
    session.accessToken = token;
    session.serverURL = origin;
    // The counters start afresh with each sign-in; nothing in the reply is read for them.
    session.cloudDailyLimitHours = 8.0;
    session.cloudDailyUsedSeconds = 0;
    return session;
}

} // namespace

// First step of the e-mail sign-in. It touches no session, so it needs no epoch check; success
// only means a 2xx answer.
void AppState::requestEmailOTP(const QString &email, const QString &server, std::function<void(QString)> done)
{
    const Report report = reporterFor(this, std::move(done));
    const auto url = officialURL(trimSlashes(server), QStringLiteral("/auth/email/start"));
    if (!url) {
        reportSoon(this, report, officialOnlyMessage());
        return;
    }
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body = jsonObject({{"email", email.trimmed()}});
    sendOfficial(request, QByteArrayLiteral("POST"), body, [report](const Outcome &o) {
        // A request without a reply has no useful status, so it gets its own text instead of "HTTP
        // 0".
        if (o.success())
            report(QString());
        else if (o.transportFailed())
            report(transportErrorText(o));
        else
            report(QStringLiteral("인증 코드를 보내지 못했습니다 (HTTP %1)").arg(o.response.status));
    });
}

// Second step of the e-mail sign-in: trades the code for a token and starts the session with it.
void AppState::verifyEmailOTP(const QString &email, const QString &code, const QString &server,
                              std::function<void(QString)> done)
{
    QPointer<AppState> self(this);
    const Report report = reporterFor(this, std::move(done));
    const QString origin = trimSlashes(server);
    const auto url = officialURL(origin, QStringLiteral("/auth/email/verify"));
    if (!url) {
        reportSoon(this, report, officialOnlyMessage());
        return;
    }
    const QString trimmedEmail = email.trimmed();
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body = jsonObject({{"email", trimmedEmail}, {"code", code.trimmed()}});
    // Taken at sending time. If it is 4 here and the user signs out before the reply, the member
    // is 5 and the reply is dropped.
    const quint64 epoch = m_accountEpoch;
    sendOfficial(request, QByteArrayLiteral("POST"), body, [self, report, epoch, trimmedEmail, origin](const Outcome &o) {
        if (!self)
            return;
        // Comes before any look at the reply, so even a valid token can't sign the user back in
        // after a sign-out.
        if (self->m_accountEpoch != epoch) {
            report(kSignedOutMeanwhile);
            return;
        }
        if (o.transportFailed()) {
            report(transportErrorText(o));
            return;
        }
        // An HTTP error and a 2xx reply without a usable token end in the same message.
        const auto token = o.success() ? tokenFrom(o.response.body) : std::nullopt;
        if (!token) {
            report(kInvalidCode);
            return;
        }
        // Success is reported once signIn() returns. A keyring refusal is not passed to the
        // caller; it shows up in the toast from signIn().
        self->signIn(officialSession(trimmedEmail, *token, origin), QStringLiteral("Talvik 계정에 로그인되었습니다."));
        report(QString());
    });
}

// The key itself becomes the session's access token once the service accepts it. Refused input and
// failed checks are both toasted and reported, whereas a reply outdated by a sign-out is only
// reported.
void AppState::signInWithAPIKey(const QString &email, const QString &apiKey, const QString &server,
                                std::function<void(QString)> done)
{
    QPointer<AppState> self(this);
    const Report report = reporterFor(this, std::move(done));
    const QString origin = trimSlashes(server);
    const auto url = officialURL(origin, QStringLiteral("/auth/api-key/verify"));
    if (!url) {
        showToast(officialOnlyToast());
        reportSoon(this, report, officialOnlyToast());
        return;
    }
    const QString key = apiKey.trimmed();
    if (key.isEmpty()) {
        const QString message = QStringLiteral("API 키를 입력해 주세요.");
        showToast(message);
        reportSoon(this, report, message);
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8());
    const quint64 epoch = m_accountEpoch;
    sendOfficial(request, QByteArrayLiteral("GET"), QByteArray(), [self, report, epoch, email, key, origin](const Outcome &o) {
        if (!self)
            return;
        if (self->m_accountEpoch != epoch) {
            report(kSignedOutMeanwhile);
            return;
        }
        // Timeouts, connection failures and rejected keys share one message, which therefore
        // mentions both the key and the network.
        if (!o.success()) {
            self->showToast(kKeyCheckFailed);
            report(kKeyCheckFailed);
            return;
        }
        // A blank e-mail would name the account with nothing visible.
        const QString shownEmail = TextRules::isBlank(email) ? QStringLiteral("Talvik API 계정") : email;
        self->signIn(officialSession(shownEmail, key, origin), QStringLiteral("Talvik 계정이 연결되었습니다."));
        report(QString());
    });
}

void AppState::signIn(const TalvikAccountSession &session, const QString &toast)
{
    // Lets the storage callback tell whether a sign-out happened while the session was being
    // saved.
    const quint64 epoch = m_accountEpoch;
    saveSession(session, [this, epoch, toast](bool tokenKept) {
        if (tokenKept) {
            showToast(toast);
            return;
        }
        // The keyring refused the token: the account works for this run only.
        // Nothing of it (nor an older account's token) may come back at the next start.
        const QString why = KeychainStore::failureText(KeychainStore::lastFailure());
        // The failure text is fetched before this call, because another keyring operation could
        // replace the last failure.
        KeychainStore::erase(QString::fromLatin1(KeychainStore::kSessionTokenAccount), this, [](bool) {});
        // After a sign-out in between, the metadata is already gone, and what is there now could
        // belong to a newer sign-in.
        if (m_accountEpoch == epoch)
            Settings::remove(kSessionMetaKey);
        showToast(toast + QStringLiteral(" 시스템 키링에 저장하지 못해 다음 실행 때 다시 로그인해야 합니다. ") + why);
    });
}

void AppState::signOut()
{
    // The ids are copied before cancelling, since the task map may no longer hold them afterwards.
    const QStringList running = m_transcriptionTasks.keys();
    cancelAllTranscriptions();
    bool changed = false;
    for (const QString &id : running) {
        // A task's meeting may have been deleted or have left the transcribing state; such records
        // keep what they have.
        const MeetingRecord *m = meeting(id);
        if (!m || m->status != MeetingStatus::transcribing)
            continue;
        updateMeeting(id, [](MeetingRecord &rec) {
            rec.status = MeetingStatus::failed;
            rec.progress = 0;
            rec.errorMessage = QStringLiteral("로그아웃으로 받아쓰기가 중단되었습니다. 다시 받아쓰기를 눌러 재시도해 주세요.");
        });
        changed = true;
    }
    // One save covers all the changed meetings, and none is made if nothing changed.
    if (changed)
        saveStore();

    // Sign-in replies still on their way belong to the account signed out now.
    ++m_accountEpoch;
    setSyncPairCode(QString());
    // Ends the session in memory first, then removes the token and metadata that would outlast
    // this run.
    setSession(std::nullopt);
    KeychainStore::erase(QString::fromLatin1(KeychainStore::kSessionTokenAccount), this, [](bool) {});
    Settings::remove(kSessionMetaKey);
    showToast(QStringLiteral("로그아웃되었습니다."));
}
