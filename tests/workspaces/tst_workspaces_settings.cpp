// The settings workspace offscreen: the permission rows with a sound server
// that is gone and back, the settings program a row opens (and the toast when
// nothing can open it), and the account name of a key sign-in with a blank
// e-mail.

#include "WorkspacesHelpers.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/HttpClient.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "services/PermissionsService.h"
#include "ui/FlatButton.h"
#include "ui/settings/SettingsDetailView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

using namespace WorkspacesHelpers;

// Each test builds a SettingsDetailView on a fresh AppState and home, and changes the outside
// world through environment variables, small shell scripts and a scripted TLS peer. The permission
// rows are found by object name and read through row() and granted(). They follow the environment
// when a refresh is pressed and finished, so the tests change a variable, press refresh and poll.
// PATH and PULSE_SERVER belong to the whole process, which is why scope guards put them back even
// when a check fails.
class TestWorkspacesSettings : public QObject {
    Q_OBJECT

    static QWidget *row(SettingsDetailView &view, const QString &id)
    {
        // Null while no row with this id has been built, which the callers use to wait for the
        // rows.
        return view.findChild<QWidget *>(QStringLiteral("permission:") + id);
    }
    // False means either that the row is missing or that it is not granted. A test that needs the
    // second meaning first makes sure the row exists.
    static bool granted(SettingsDetailView &view, const QString &id)
    {
        QWidget *r = row(view, id);
        return r && r->findChild<QLabel *>(QStringLiteral("granted"));
    }

private Q_SLOTS:
    // Goes through one row that cannot be granted offscreen and two that depend on the sound
    // server, which is taken away and brought back.
    void permissionRows()
    {
        // A stand-in settings program that writes down how it was called.
        QTemporaryDir bin;
        const QString calls = bin.filePath(QStringLiteral("calls.txt"));
        QFile script(bin.filePath(QStringLiteral("gnome-control-center")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Appends the arguments of each call as a line of its own, so the exact match with
        // "keyboard" below also proves that the program was called once.
        script.write("#!/bin/sh\necho \"$@\" >> '" + QFile::encodeName(calls) + "'\n");
        script.close();
        // Without the execute permission the script could not be started as a program.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Put in front, so the script wins over an installed program of the same name while
        // everything else stays reachable.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        const QByteArray pulse = qgetenv("PULSE_SERVER");
        // An empty PULSE_SERVER is treated as unset and removed again, because an empty variable
        // is not the same as none.
        auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            if (pulse.isEmpty())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", pulse);
        });

        TempHome home;
        AppState app;
        SettingsDetailView view(&app);
        view.resize(900, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Offscreen there are no global key grabs: that row offers its settings.
        QTRY_VERIFY_WITH_TIMEOUT(row(view, QStringLiteral("accessibility")), kLoadedWaitMs);
        QVERIFY(!granted(view, QStringLiteral("accessibility")));
        auto *open = row(view, QStringLiteral("accessibility"))->findChild<QAbstractButton *>(QStringLiteral("openSettings"));
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        // Gives empty bytes until the program has run. It is a process of its own, so its output
        // is polled.
        const auto written = [&] {
            QFile f(calls);
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(written(), QByteArray("keyboard"), kLoadedWaitMs);

        // No sound server: the sound rows turn to warnings only on refresh.
        QVERIFY(granted(view, QStringLiteral("mic")));
        QVERIFY(granted(view, QStringLiteral("screen")));
        // Points at a socket path in the temporary folder where nothing listens.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(bin.path()) + "/no-such-server");
        // Changing the variable alone must not alter a row that is already shown.
        QVERIFY(granted(view, QStringLiteral("mic")));
        QTest::mouseClick(view.refreshPermissionsButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!granted(view, QStringLiteral("mic")), kLoadedWaitMs);
        // Not polled: both sound rows are expected to change with the same refresh.
        QVERIFY(!granted(view, QStringLiteral("screen")));
        QVERIFY(row(view, QStringLiteral("mic"))->findChild<QAbstractButton *>(QStringLiteral("openSettings")));

        // Back again: green after the next refresh.
        if (pulse.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", pulse);
        QTest::mouseClick(view.refreshPermissionsButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(granted(view, QStringLiteral("mic")), kLoadedWaitMs);
        QVERIFY(granted(view, QStringLiteral("screen")));
    }

    // Qt Test pairs this with the test of the same name without "_data" and runs that test once
    // per row.
    void settingsThatCannotOpenSaySo_data()
    {
        QTest::addColumn<QString>("program"); // the stand-in settings program's first line, or none
        QTest::addColumn<bool>("folder");     // whether the row's folder exists
        QTest::addColumn<QString>("toast");   // what is said, "%1" standing for the folder
        QTest::newRow("no settings program and no folder") << QString() << false
                                                           << QStringLiteral("키보드 설정을(를) 열 프로그램을 찾지 못했습니다.");
        // The program is found and marked executable, but its interpreter does not exist, so
        // starting it fails. The message must be the same as for no program at all.
        QTest::newRow("a settings program that cannot start")
            << QStringLiteral("#!/nonexistent/interpreter") << false
            << QStringLiteral("키보드 설정을(를) 열 프로그램을 찾지 못했습니다.");
        QTest::newRow("a folder and nothing to open it with") << QString() << true
                                                              << QStringLiteral("%1을(를) 열 프로그램을 찾지 못했습니다.");
    }
    void settingsThatCannotOpenSaySo()
    {
        QFETCH(QString, program);
        QFETCH(bool, folder);
        QFETCH(QString, toast);
        // PATH holds only the stand-in, if any: no settings program, no xdg-open.
        QTemporaryDir bin;
        if (!program.isEmpty()) {
            QFile script(bin.filePath(QStringLiteral("gnome-control-center")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(program.toUtf8() + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // Replaces PATH instead of extending it, so programs installed on the machine cannot
        // answer.
        qputenv("PATH", QFile::encodeName(bin.path()));
        auto restore = qScopeGuard([&] { qputenv("PATH", path); });

        TempHome home;
        const QString settingsFolder = home.configDir() + QStringLiteral("/TalvikMac");
        AppState app;
        SettingsDetailView view(&app);
        view.resize(900, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Settings::flush(); // the start-up's own writes do not make the folder later
        // removeRecursively() also returns true for a folder that was never there, so both
        // branches can be verified.
        if (folder)
            QVERIFY(QDir().mkpath(settingsFolder));
        else
            QVERIFY(QDir(settingsFolder).removeRecursively());
        QTest::mouseClick(view.refreshPermissionsButton(), Qt::LeftButton);
        // The rows come again once the refresh has its answers.
        QTRY_VERIFY_WITH_TIMEOUT(
            !app.permissions()->refreshing() && row(view, QStringLiteral("accessibility")), kLoadedWaitMs);
        // Rows waiting for deletion still carry the same object names, and findChild could return
        // one of them. Deleting them now makes the lookup below find the new row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rows of before

        auto *open = row(view, QStringLiteral("accessibility"))->findChild<QAbstractButton *>(QStringLiteral("openSettings"));
        QVERIFY(open);
        // The toast must come from the click, so there may be none before it.
        QVERIFY(!app.toastMessage());
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(app.toastMessage().has_value(), kLoadedWaitMs);
        // Rows without "%1" are compared as they stand. With it, the settings folder is filled in,
        // giving the path followed by the Korean text.
        QCOMPARE(*app.toastMessage(), toast.contains(QStringLiteral("%1")) ? toast.arg(settingsFolder) : toast);
    }

    void blankEmailNamesTheKeyAccount_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << QStringLiteral("Talvik API 계정");
        QTest::newRow("spaces and a tab") << QStringLiteral("  \t") << QStringLiteral("Talvik API 계정");
        // U+3000 is the full-width space of East Asian input; it has to count as blank just like a
        // tab.
        QTest::newRow("ideographic space") << QStringLiteral("\u3000") << QStringLiteral("Talvik API 계정");
        // Blankness is judged on the trimmed text, but the address itself is kept with its spaces.
        QTest::newRow("an address, kept as passed") << QStringLiteral(" me@example.com ") << QStringLiteral(" me@example.com ");
    }
    void blankEmailNamesTheKeyAccount()
    {
        QFETCH(QString, email);
        QFETCH(QString, shown);
        QTemporaryDir certDir;
        const auto cert = TestCertificate::create(certDir.path());
        QVERIFY(cert);
        // Every data row makes a new certificate, so each run has to add its own to the shared
        // client.
        HttpClient::shared().addCaCertificates(QSslCertificate::fromPath(cert->certFile));
        ScriptedPeer service(cert->certFile, cert->keyFile);
        service.route("GET", "/auth/api-key/verify");
        service.setReply("/auth/api-key/verify", ScriptedPeer::Reply(200, "{}"));
        QVERIFY(service.start());

        TempHome home;
        // Set before AppState is built, so the sign-in goes to the loopback peer.
        Settings::setValue(QStringLiteral("talvik.mac.officialServiceOrigin"), service.baseUrl());
        AppState app;
        // Declared after app, so it runs while app is still alive, and no session is carried into
        // the next data row.
        auto cleanup = qScopeGuard([&] { app.signOut(); });
        SettingsDetailView view(&app);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.emailField()->setText(email);
        view.apiKeyField()->setText(QStringLiteral("tvk_views_key"));
        QTest::mouseClick(view.keyButton(), Qt::LeftButton);
        // The session is set after the peer has answered, so it is awaited before its e-mail is
        // read.
        QTRY_VERIFY_WITH_TIMEOUT(app.session().has_value(), kLoadedWaitMs);
        QCOMPARE(app.session()->email, shown);
        QCOMPARE(view.accountEmailLabel()->text(), shown);
    }
};

QTEST_MAIN(TestWorkspacesSettings)
#include "tst_workspaces_settings.moc"
