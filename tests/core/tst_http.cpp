#include "core/HttpClient.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <httplib.h>

#include <atomic>

// Two loopback origins: `a` redirects, `b` records whether it was reached and
// which Authorization header it saw.
class TestHttp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void redirectRule_data();
    void redirectRule();
    void chainComparesWithOriginal();
    void timeout();
    void abortReportsCancelled();

private:
    HttpClient::Response run(const QString &url, HttpClient::Options options = {});
};

HttpClient::Response TestHttp::run(const QString &url, HttpClient::Options options)
{
    HttpClient client;
    QNetworkRequest req{QUrl(url)};
    req.setRawHeader("Authorization", "Bearer secret-token");
    bool finished = false;
    HttpClient::Response out;
    client.send(req, "GET", QByteArray(), options, [&](const HttpClient::Response &r) {
        out = r;
        finished = true;
    });
    if (!QTest::qWaitFor([&] { return finished; }, kLoadedWaitMs))
        qFatal("request did not finish");
    return out;
}

void TestHttp::redirectRule_data()
{
    QTest::addColumn<QString>("target"); // "same", "other-port", "other-host"
    QTest::addColumn<bool>("followed");
    QTest::newRow("same origin, other path") << "same" << true;
    QTest::newRow("other port") << "other-port" << false;
    QTest::newRow("other host") << "other-host" << false;
    QTest::newRow("plain http to https origin is another scheme") << "other-scheme" << false;
}

void TestHttp::redirectRule()
{
    QFETCH(QString, target);
    QFETCH(bool, followed);
    LoopbackServer a, b;
    std::atomic<int> bHits{0};
    std::string bAuth;
    b.server().Get("/landing", [&](const httplib::Request &req, httplib::Response &res) {
        ++bHits;
        bAuth = req.get_header_value("Authorization");
        res.set_content("b", "text/plain");
    });
    a.server().Get("/landing", [&](const httplib::Request &req, httplib::Response &res) {
        res.set_content("a:" + req.get_header_value("Authorization"), "text/plain");
    });
    QVERIFY(b.start());
    std::string location;
    a.server().Get("/start", [&](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        res.set_header("Location", location);
        res.set_content("moved", "text/plain");
    });
    QVERIFY(a.start());
    if (target == QLatin1String("same"))
        location = "http://127.0.0.1:" + std::to_string(a.port()) + "/landing";
    else if (target == QLatin1String("other-port"))
        location = "http://127.0.0.1:" + std::to_string(b.port()) + "/landing";
    else if (target == QLatin1String("other-host"))
        location = "http://localhost:" + std::to_string(b.port()) + "/landing";
    else
        location = "https://127.0.0.1:" + std::to_string(a.port()) + "/landing";

    const auto r = run(a.baseUrl() + QStringLiteral("/start"));
    if (followed) {
        QVERIFY(r.ok());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("a:Bearer secret-token"));
    } else {
        QVERIFY(!r.ok());
        QVERIFY(r.redirectRefused);
        QCOMPARE(r.status, 302);
        QCOMPARE(bHits.load(), 0);
        QVERIFY(bAuth.empty());
    }
}

void TestHttp::chainComparesWithOriginal()
{
    // a -> a/hop -> b: the second hop leaves the original origin and is refused.
    LoopbackServer a, b;
    std::atomic<int> bHits{0};
    b.server().Get("/x", [&](const httplib::Request &, httplib::Response &res) {
        ++bHits;
        res.set_content("b", "text/plain");
    });
    QVERIFY(b.start());
    const std::string bUrl = "http://127.0.0.1:" + std::to_string(b.port()) + "/x";
    a.server().Get("/start", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/hop"); });
    a.server().Get("/hop", [&](const httplib::Request &, httplib::Response &res) { res.set_redirect(bUrl); });
    QVERIFY(a.start());
    const auto r = run(a.baseUrl() + QStringLiteral("/start"));
    QVERIFY(r.redirectRefused);
    QCOMPARE(bHits.load(), 0);
}

void TestHttp::timeout()
{
    LoopbackServer a;
    a.server().Get("/slow", [](const httplib::Request &, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("late", "text/plain");
    });
    QVERIFY(a.start());
    HttpClient::Options o;
    o.timeoutMs = 200;
    const auto r = run(a.baseUrl() + QStringLiteral("/slow"), o);
    QVERIFY(r.timedOut);
    QVERIFY(!r.cancelled);
    QVERIFY(!r.ok());
}

void TestHttp::abortReportsCancelled()
{
    LoopbackServer a;
    a.server().Get("/slow", [](const httplib::Request &, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        res.set_content("late", "text/plain");
    });
    QVERIFY(a.start());
    HttpClient client;
    bool finished = false;
    HttpClient::Response out;
    QNetworkReply *reply = client.send(QNetworkRequest(QUrl(a.baseUrl() + QStringLiteral("/slow"))), "GET", QByteArray(),
                                       {}, [&](const HttpClient::Response &r) {
                                           out = r;
                                           finished = true;
                                       });
    QTimer::singleShot(50, reply, &QNetworkReply::abort);
    QVERIFY(QTest::qWaitFor([&] { return finished; }, kLoadedWaitMs));
    QVERIFY(out.cancelled);
    QVERIFY(!out.ok());
}

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
