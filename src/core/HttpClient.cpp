/*
 * Sends requests through one QNetworkAccessManager and hands each outcome to a callback as a
 * Response. Each send() has prepare() set the redirect policy and extra authorities, starts the
 * reply and gives it to watch(), which ties the redirect check, the timeout and the finish handler
 * to it. A refused redirect, the timer and the caller can each abort a reply; flags shared by the
 * handlers tell these apart at the end.
 */
#include "core/HttpClient.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTimer>

HttpClient &HttpClient::shared()
{
    // Not deleted here, so no Qt object is torn down during static destruction, when the
    // application object may already be gone.
    static HttpClient *client = new HttpClient();
    return *client;
}

HttpClient::HttpClient(QObject *parent) : QObject(parent), m_nam(new QNetworkAccessManager(this))
{
    // With this off, the finish handler in watch() has to free each reply.
    m_nam->setAutoDeleteReplies(false);
}

QByteArray HttpClient::Response::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        // The first of several equal headers wins; a missing one gives the same empty array as an
        // empty value.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool HttpClient::sameOrigin(const QUrl &a, const QUrl &b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    // A missing port equals only another missing port; an explicit default port differs.
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
        && a.port(-1) == b.port(-1);
}

void HttpClient::addCaCertificates(const QList<QSslCertificate> &certs)
{
    m_extraCa += certs;
    // Connections opened under the old trust must not be reused.
    m_nam->clearConnectionCache();
}

QNetworkRequest HttpClient::prepare(QNetworkRequest request, const Options &options) const
{
    switch (options.redirects) {
    case Redirects::SameOrigin:
        // Qt holds each redirect under this policy until redirectAllowed() is emitted, which
        // watch() does after its origin check. The two belong together.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        break;
    case Redirects::Any:
        // Any host is allowed, but Qt still refuses a step from https down to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        break;
    case Redirects::None:
        // The 3xx response arrives as an ordinary result: redirectRefused stays false, and ok() is
        // false because of the status.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        break;
    }
    if (!m_extraCa.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.addCaCertificates(m_extraCa);
        request.setSslConfiguration(ssl);
    }
    return request;
}

QNetworkReply *HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                                const Options &options, std::function<void(const Response &)> done)
{
    // A plain GET goes through get(): a custom request ignores the reply's
    // read buffer limit, so a large download would pile up in memory.
    QNetworkReply *reply = verb == "GET" && body.isEmpty()
        ? m_nam->get(prepare(request, options))
        : m_nam->sendCustomRequest(prepare(request, options), verb, body);
    watch(reply, request.url(), options, std::move(done), false);
    return reply;
}

QNetworkReply *HttpClient::send(const QNetworkRequest &request, const QByteArray &verb, QIODevice *body,
                                const Options &options, std::function<void(const Response &)> done)
{
    // The device is not taken over here: it must stay alive and readable until the reply has
    // finished.
    QNetworkReply *reply = m_nam->sendCustomRequest(prepare(request, options), verb, body);
    watch(reply, request.url(), options, std::move(done), false);
    return reply;
}

QNetworkReply *HttpClient::send(const QNetworkRequest &request, QHttpMultiPart *multiPart, const Options &options,
                                std::function<void(const Response &)> done)
{
    QNetworkReply *reply = m_nam->post(prepare(request, options), multiPart);
    // The parts are read while the request is being sent, so they must live as long as the reply;
    // as its child they are freed with it.
    multiPart->setParent(reply);
    watch(reply, request.url(), options, std::move(done), false);
    return reply;
}

void HttpClient::watch(QNetworkReply *reply, const QUrl &original, const Options &options,
                       std::function<void(const Response &)> done, bool)
{
    struct State {
        bool redirectRefused = false;
        bool timedOut = false;
    };
    auto state = std::make_shared<State>();

    if (options.redirects == Redirects::SameOrigin) {
        connect(reply, &QNetworkReply::redirected, reply, [reply, original, state](const QUrl &target) {
            // reply->url() already holds the target here: compare with the original request.
            if (sameOrigin(original, target)) {
                Q_EMIT reply->redirectAllowed();
            } else {
                // The flag is set before abort(), which can emit finished at once; set afterwards,
                // the handler would report a cancel by the caller.
                state->redirectRefused = true;
                reply->abort();
            }
        });
    }
    if (options.timeoutMs > 0) {
        // As a child of the reply, the timer goes away with it. It runs once from the start and is
        // not restarted by progress or redirects.
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, reply, [reply, state] {
            state->timedOut = true;
            reply->abort();
        });
        timer->start(options.timeoutMs);
    }
    connect(reply, &QNetworkReply::finished, reply, [reply, state, done = std::move(done)] {
        Response r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted reply is already closed and leaves the body empty. A caller that streamed the
        // data finds only the unread rest here.
        if (reply->isOpen())
            r.body = reply->readAll();
        r.headers = reply->rawHeaderPairs();
        r.error = reply->error();
        r.errorText = reply->errorString();
        r.redirectRefused = state->redirectRefused;
        r.timedOut = state->timedOut;
        // abort() gives this error whoever called it, so with neither flag set it was the caller.
        r.cancelled = reply->error() == QNetworkReply::OperationCanceledError && !state->redirectRefused
            && !state->timedOut;
        // Deletion is deferred because this runs inside the reply's own signal. `done` can still
        // use the reply, but must not keep the pointer.
        reply->deleteLater();
        if (done)
            done(r);
    });
}
