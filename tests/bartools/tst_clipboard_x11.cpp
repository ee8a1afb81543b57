// The clipboard history on the real X clipboard: copies made by other
// programs (xclip, a password manager's several targets), the mouse
// selection, copying back, switching off, and no trace on disk.

#include "support/TestSupport.h"

#include "core/Settings.h"
#include "platform/Pasteboard.h"
#include "services/BarToolsStore.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Another program takes the selection with this text ("clipboard" or "primary").
void xclipIn(const QString &text, const QString &selection = QStringLiteral("clipboard"))
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), selection, QStringLiteral("-i")});
    QVERIFY2(p.waitForStarted(kLoadedWaitMs), "xclip did not start");
    p.write(text.toUtf8());
    p.closeWriteChannel();
    // xclip hands the selection to a child of its own and exits.
    QVERIFY2(p.waitForFinished(kLoadedWaitMs), "xclip did not hand the selection over");
}

// What another program reads from the CLIPBOARD. Our own process may be the
// owner, so the event loop keeps running while xclip asks.
QString xclipOut()
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    if (!p.waitForStarted(kLoadedWaitMs))
        return QStringLiteral("<xclip did not start>");
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kLoadedWaitMs))
        return QStringLiteral("<xclip did not end>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList texts(const BarToolsStore &store)
{
    QStringList out;
    for (const ClipboardItem &i : store.clipboardItems())
        out << i.text;
    return out;
}

} // namespace

class TestClipboardX11 : public QObject {
    Q_OBJECT

    // Waits for the desktop's notice of a change, then lets one poll run.
    static bool pollAfterChange(ManualClock &clock, int countBefore)
    {
        if (!QTest::qWaitFor([&] { return Pasteboard::general()->changeCount() != countBefore; }, kLoadedWaitMs))
            return false;
        clock.advance(BarToolsStore::kClipboardPollMs);
        return true;
    }

    // Waits until no change notice has come for a second.
    static bool settled(Pasteboard *pb)
    {
        QElapsedTimer total;
        total.start();
        int last = pb->changeCount();
        QElapsedTimer quiet;
        quiet.start();
        while (total.elapsed() < kLoadedWaitMs) {
            QTest::qWait(50);
            if (pb->changeCount() != last) {
                last = pb->changeCount();
                quiet.restart();
            } else if (quiet.elapsed() >= 1000) {
                return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            QFAIL("xclip is missing (scripts/packages.sh --tests)");
    }

    void historyOnTheXClipboard()
    {
        TempHome home;
        ManualClock clock;
        Pasteboard *pb = Pasteboard::general();
        const QString marker = QStringLiteral("marker-7f3a 회의록");
        {
            BarToolsStore store;
            store.setClipboardMonitoringEnabled(true);

            int count = pb->changeCount();
            xclipIn(QStringLiteral(" x\n"));
            QVERIFY(pollAfterChange(clock, count));
            QCOMPARE(texts(store), QStringList{"x"});

            // A password manager's copy: the text is there, and refused.
            count = pb->changeCount();
            QProcess owner;
            owner.start(QCoreApplication::applicationDirPath() + QStringLiteral("/clipboard_owner"),
                        {QStringLiteral("hunter2-password")});
            QVERIFY(owner.waitForStarted(kLoadedWaitMs));
            QByteArray said;
            QVERIFY2(QTest::qWaitFor(
                         [&] { return (said += owner.readAllStandardOutput()).contains("owning"); }, kLoadedWaitMs),
                said.constData());
            QVERIFY(pollAfterChange(clock, count));
            QVERIFY(pb->types().contains(QStringLiteral("x-kde-passwordManagerHint")));
            QCOMPARE(pb->string(), std::optional<QString>(QStringLiteral("hunter2-password")));
            QCOMPARE(texts(store), QStringList{"x"});
            clock.advance(BarToolsStore::kClipboardPollMs);
            QCOMPARE(texts(store), QStringList{"x"});
            owner.kill();
            owner.waitForFinished(kLoadedWaitMs);

            // Secret-shaped texts are refused.
            for (const QString &secret :
                 {QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----"),
                  QStringLiteral("ghp_") + QString(36, QLatin1Char('k'))}) {
                count = pb->changeCount();
                xclipIn(secret);
                QVERIFY(pollAfterChange(clock, count));
            }
            QCOMPARE(texts(store), QStringList{"x"});

            // A mouse selection (PRIMARY) is never counted nor taken. Late notices
            // (the killed owner's selection going away) settle first.
            QVERIFY(settled(pb));
            count = pb->changeCount();
            xclipIn(QStringLiteral("selected with the mouse"), QStringLiteral("primary"));
            QTest::qWait(500);
            QCOMPARE(pb->changeCount(), count);
            clock.advance(BarToolsStore::kClipboardPollMs);
            QCOMPARE(texts(store), QStringList{"x"});

            xclipIn(marker);
            QVERIFY(pollAfterChange(clock, count));
            QCOMPARE(texts(store), (QStringList{marker, "x"}));

            // Copying back: another program reads it, and it is not taken again.
            store.copyClipboardItem(store.clipboardItems().last());
            QCOMPARE(xclipOut(), QStringLiteral("x"));
            for (int i = 0; i < 3; ++i) {
                QTest::qWait(50);
                clock.advance(BarToolsStore::kClipboardPollMs);
            }
            QCOMPARE(texts(store), (QStringList{marker, "x"}));

            store.setClipboardMonitoringEnabled(false);
            QVERIFY(store.clipboardItems().isEmpty());
        }

        // Nothing of the history reached a file under the home.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(marker.toUtf8()), qPrintable(f.fileName()));
            ++files;
        }
        QVERIFY(files > 0); // the settings file at least
    }

    // The formats and the text are read in two requests. A copy whose plain
    // formats were read, replaced by a password manager's content before its
    // text was read, is not taken; once its change notice has come, the new
    // content is read whole and refused for its hint.
    void contentChangedBetweenTheReadsIsDropped()
    {
        TempHome home;
        ManualClock clock;
        Pasteboard *pb = Pasteboard::general();
        BarToolsStore store;
        store.setClipboardMonitoringEnabled(true);
        QVERIFY(settled(pb));

        int count = pb->changeCount();
        QProcess switcher;
        switcher.start(QCoreApplication::applicationDirPath() + QStringLiteral("/clipboard_switcher"),
                       {QStringLiteral("회의 메모"), QStringLiteral("hunter2-password")});
        QVERIFY(switcher.waitForStarted(kLoadedWaitMs));
        QByteArray said;
        QVERIFY2(QTest::qWaitFor(
                     [&] { return (said += switcher.readAllStandardOutput()).contains("owning"); }, kLoadedWaitMs),
            said.constData());
        QVERIFY(pollAfterChange(clock, count));
        QCOMPARE(texts(store), QStringList());

        QVERIFY(settled(pb));
        QVERIFY(pb->types().contains(QStringLiteral("x-kde-passwordManagerHint"))); // the switch did happen
        QCOMPARE(pb->string(), std::optional<QString>(QStringLiteral("hunter2-password")));
        clock.advance(BarToolsStore::kClipboardPollMs);
        QCOMPARE(texts(store), QStringList());
        switcher.kill();
        switcher.waitForFinished(kLoadedWaitMs);

        // An ordinary copy after it is taken as usual.
        QVERIFY(settled(pb));
        count = pb->changeCount();
        xclipIn(QStringLiteral("다음 안건"));
        QVERIFY(pollAfterChange(clock, count));
        QCOMPARE(texts(store), QStringList{QStringLiteral("다음 안건")});
    }
};

QTEST_MAIN(TestClipboardX11)
#include "tst_clipboard_x11.moc"
