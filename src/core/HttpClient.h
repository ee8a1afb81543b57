#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <functional>

class QHttpMultiPart;
class QNetworkAccessManager;

// The one HTTP client every request goes through (main thread only).
//
// Redirects: by default a redirect is followed only when scheme, host and port
// equal those of the ORIGINAL request (the reply's own URL already names the
// target while a redirect is being decided). A refused redirect ends the
// request with the redirect response itself: `redirectRefused` is set and
// `status` is the 3xx code.
class HttpClient : public QObject {
    Q_OBJECT
public:
    enum class Redirects { SameOrigin, Any, None };

    struct Response {
        int status = 0;                  // HTTP status, 0 when no response arrived
        QByteArray body;
        QList<QNetworkReply::RawHeaderPair> headers;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;               // transport error text, for logs and tests
        bool redirectRefused = false;
        bool timedOut = false;
        bool cancelled = false;

        bool ok() const { return !redirectRefused && !timedOut && !cancelled && status >= 200 && status < 300; }
        QByteArray header(const QByteArray &name) const;
    };

    struct Options {
        Redirects redirects = Redirects::SameOrigin;
        int timeoutMs = 0; // whole request; 0 = none
    };

    static HttpClient &shared();

    explicit HttpClient(QObject *parent = nullptr);

    // Starts a request; the reply belongs to the caller's handler. `done` runs
    // once on the main thread. Returns the reply so a caller can abort it,
    // stream it (readyRead) or watch progress; aborting reports `cancelled`.
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                        const Options &options, std::function<void(const Response &)> done);
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb, QIODevice *body,
                        const Options &options, std::function<void(const Response &)> done);
    QNetworkReply *send(const QNetworkRequest &request, QHttpMultiPart *multiPart, const Options &options,
                        std::function<void(const Response &)> done);

    // Trusts these extra certificate authorities for TLS (tests' own servers).
    void addCaCertificates(const QList<QSslCertificate> &certs);

    QNetworkAccessManager *manager() const { return m_nam; }

    static bool sameOrigin(const QUrl &a, const QUrl &b);

private:
    QNetworkRequest prepare(QNetworkRequest request, const Options &options) const;
    void watch(QNetworkReply *reply, const QUrl &original, const Options &options,
               std::function<void(const Response &)> done, bool streaming);

    QNetworkAccessManager *m_nam;
    QList<QSslCertificate> m_extraCa;
};
