#include "core/Formatters.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

class TestHelpers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void safeAudioFileURL_data();
    void safeAudioFileURL();
    void writePrivateData();
    void officialOrigin_data();
    void officialOrigin();
    void safeEndpoint_data();
    void safeEndpoint();
    void looksLikeSecret_data();
    void looksLikeSecret();
    void redaction_data();
    void redaction();
    void shortDuration_data();
    void shortDuration();
    void clockText_data();
    void clockText();
    void fileSize_data();
    void fileSize();
    void shortDate();
};

void TestHelpers::safeAudioFileURL_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty = none
    QTest::newRow("plain") << "abc.m4a" << "/data/Audio/abc.m4a";
    QTest::newRow("blanks around") << " abc.m4a\n" << "/data/Audio/abc.m4a";
    QTest::newRow("slash") << "../x.m4a" << "";
    QTest::newRow("inner slash") << "a/b.m4a" << "";
    QTest::newRow("backslash") << "a\\b.m4a" << "";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("dotdot") << ".." << "";
    QTest::newRow("blanks only") << "  \n" << "";
    QTest::newRow("dots inside") << "a..b.m4a" << "/data/Audio/a..b.m4a";
}

void TestHelpers::safeAudioFileURL()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const auto url = SecurityGuard::safeAudioFileURL(QStringLiteral("/data/Audio/"), name);
    QCOMPARE(url.value_or(QString()), expected);
}

void TestHelpers::writePrivateData()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));
    // An older copy readable by everybody becomes owner-only.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    const mode_t previous = ::umask(0);
    const bool ok = SecurityGuard::writePrivateData("new bytes", path).ok();
    ::umask(previous);
    QVERIFY(ok);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("new bytes"));
    // No stray temporary files are left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    const QString missing = dir.filePath(QStringLiteral("nope/meetings.json"));
    QVERIFY(!SecurityGuard::writePrivateData("x", missing));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nope"))));
}

void TestHelpers::officialOrigin_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("ok");
    QTest::newRow("official") << "https://talvik.app" << true;
    QTest::newRow("port and path") << " https://talvik.app:8443/v1?x=1 " << true;
    QTest::newRow("upper case") << "HTTPS://TALVIK.APP" << true;
    QTest::newRow("api subdomain") << "https://api.talvik.app" << true;
    QTest::newRow("plain http") << "http://talvik.app" << false;
    QTest::newRow("deeper subdomain") << "https://x.api.talvik.app" << false;
    QTest::newRow("look-alike suffix") << "https://eviltalvik.app" << false;
    QTest::newRow("other host") << "https://example.com" << false;
    QTest::newRow("not a url") << "talvik.app" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHelpers::officialOrigin()
{
    TempHome home;
    QFETCH(QString, server);
    QFETCH(bool, ok);
    QCOMPARE(SecurityGuard::isOfficialTalvikOrigin(server), ok);
}

void TestHelpers::safeEndpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("ok");
    QTest::newRow("https any host") << "https://example.com/v1/chat/completions" << true;
    QTest::newRow("http localhost port") << "http://localhost:11434/v1/chat/completions" << true;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8000" << true;
    QTest::newRow("http ipv6 loopback") << "http://[::1]:8000/x" << true;
    QTest::newRow("http private network") << "http://192.168.0.10:11434" << false;
    QTest::newRow("http other host") << "http://example.com" << false;
    QTest::newRow("http loopback look-alike") << "http://localhost.example.com" << false;
    QTest::newRow("ftp localhost") << "ftp://localhost/x" << false;
    QTest::newRow("no scheme") << "localhost:11434" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHelpers::safeEndpoint()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, ok);
    QCOMPARE(SecurityGuard::isSafeEndpointURL(endpoint), ok);
}

void TestHelpers::looksLikeSecret_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("secret");
    QTest::newRow("github pat 40") << "ghp_" + QString(36, QLatin1Char('a')) << true;
    QTest::newRow("github prefix short") << "ghp_abcdef" << false;
    QTest::newRow("bearer 30") << "Bearer " + QString(30, QLatin1Char('x')) << true;
    QTest::newRow("openai key") << "  sk-proj-abcdefghijklmnopqrstu  " << true;
    QTest::newRow("aws id") << "AKIAABCDEFGHIJKLMNOP" << true;
    QTest::newRow("jwt") << "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig" << true;
    QTest::newRow("pem block") << "\n\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n\n" << true;
    QTest::newRow("sentence") << "내일 오후 세 시에 회의실에서 만나요. See you there!" << false;
    QTest::newRow("prefix not at start") << "my key is sk-abcdefghijklmnopqrstuvwxyz" << false;
    QTest::newRow("case differs") << "bearer " + QString(30, QLatin1Char('x')) << false;
}

void TestHelpers::looksLikeSecret()
{
    QFETCH(QString, text);
    QFETCH(bool, secret);
    QCOMPARE(SecurityGuard::looksLikeSecret(text), secret);
}

void TestHelpers::redaction_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bearer header") << "HTTP 401: Authorization: Bearer abc.DEF_123-x was refused"
                                   << "HTTP 401: Authorization: [REDACTED] was refused";
    QTest::newRow("bearer base64 tail") << "token Bearer dGVzdA+/x9==; next" << "token [REDACTED]; next";
    QTest::newRow("two forms") << "key sk-abcdefghijkl123 and ghp_ABCDEFGHIJKLMNOPQRST12 end"
                               << "key [REDACTED] and [REDACTED] end";
    QTest::newRow("cloudflare") << "cfat_abcdefghijklmnop" << "[REDACTED]";
    QTest::newRow("aws inside a word") << "xAKIAABCDEFGHIJKLMNOPQRS" << "x[REDACTED]QRS";
    QTest::newRow("nothing") << "평범한 오류 메시지" << "평범한 오류 메시지";
}

void TestHelpers::redaction()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(SecurityGuard::redactSecrets(text), expected);
}

void TestHelpers::shortDuration_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0초";
    QTest::newRow("42") << 42.0 << "42초";
    QTest::newRow("59.5") << 59.5 << "1분 0초";
    QTest::newRow("185") << 185.0 << "3분 5초";
    QTest::newRow("3599.4") << 3599.4 << "59분 59초";
    QTest::newRow("3600") << 3600.0 << "1시간 0분";
    QTest::newRow("-5") << -5.0 << "0초";
    QTest::newRow("100000") << 100000.0 << "24시간 0분";
    QTest::newRow("nan") << std::nan("") << "0초";
}

void TestHelpers::shortDuration()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(Formatters::shortDuration(seconds), text);
}

void TestHelpers::clockText_data()
{
    // The clock as shown, and as said aloud: the same whole seconds.
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("309") << 309.0 << "05:09" << "5분 9초";
    QTest::newRow("59.9") << 59.9 << "00:59" << "59초";
    QTest::newRow("72") << 72.0 << "01:12" << "1분 12초";
    QTest::newRow("3600") << 3600.0 << "1:00:00" << "1시간 0분 0초";
    QTest::newRow("3723") << 3723.0 << "1:02:03" << "1시간 2분 3초";
    QTest::newRow("90000") << 90000.0 << "24:00:00" << "24시간 0분 0초";
    QTest::newRow("-1") << -1.0 << "00:00" << "0초";
    QTest::newRow("nan") << std::nan("") << "00:00" << "0초";
}

void TestHelpers::clockText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QFETCH(QString, spoken);
    QCOMPARE(Formatters::clock(seconds), text);
    QCOMPARE(Formatters::spokenClock(seconds), spoken);
}

void TestHelpers::fileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("500 KB") << qint64(512000) << "0 MB";
    QTest::newRow("1 MB") << qint64(1048576) << "1 MB";
    QTest::newRow("1 GB") << qint64(1073741824) << "1.0 GB";
    QTest::newRow("1.5 GB") << qint64(1610612736) << "1.5 GB";
    QTest::newRow("just under 1 GB") << qint64(1073741823) << "1024 MB";
}

void TestHelpers::fileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(Formatters::fileSize(bytes), text);
}

void TestHelpers::shortDate()
{
    // Korean whatever the process locale, in local time.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime local(QDate(2026, 3, 5), QTime(14, 7), Qt::LocalTime);
    QCOMPARE(Formatters::shortDate(Date::fromDateTime(local)), QStringLiteral("3월 5일 14:07"));
    const QDateTime morning(QDate(2026, 11, 25), QTime(9, 3), Qt::LocalTime);
    QCOMPARE(Formatters::shortDate(Date::fromDateTime(morning)), QStringLiteral("11월 25일 09:03"));
}

QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
