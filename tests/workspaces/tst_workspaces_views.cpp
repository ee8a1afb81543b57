// The workspace views' rules, offscreen: the card's percentage, action area
// and size line; the catalogue's sections; the language control; the blank
// rule of the people and sign-in forms; avatars; the pairing code draw.

#include "WorkspacesHelpers.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "services/ModelHubStore.h"
#include "ui/FlatButton.h"
#include "ui/modelhub/ModelEntryCard.h"
#include "ui/modelhub/ModelHubDetailView.h"
#include "ui/modelhub/ModelHubSidebarPanel.h"
#include "ui/people/PeopleDetailView.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PeopleSidebarPanel.h"
#include "ui/settings/SettingsDetailView.h"
#include "ui/sync/PairingCode.h"
#include "ui/sync/SyncDetailView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QtTest>

using Action = ModelEntryCard::Action;
using Actions = QList<Action>;
using Words = QList<std::optional<quint32>>;

// The rows of the data functions are stored by metatype, so each type that addColumn and QFETCH
// handle must be declared to Qt before the class uses it. Add a line here when a new column type
// appears.
Q_DECLARE_METATYPE(ModelBackendKind)
Q_DECLARE_METATYPE(Actions)
Q_DECLARE_METATYPE(Words)

class TestWorkspacesViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void percentage_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("first step") << 0.01 << QStringLiteral("1%");
        // 0.257 is 25.7 percent, and the expected text is 25%. Rounding would give 26% and, near
        // the end of a download, could show 100% before the file is whole.
        QTest::newRow("truncated, not rounded") << 0.257 << QStringLiteral("25%");
        QTest::newRow("last step") << 0.99 << QStringLiteral("99%");
    }
    void percentage()
    {
        QFETCH(double, progress);
        QFETCH(QString, text);
        QCOMPARE(ModelEntryCard::percentText(progress), text);
    }

    void actionArea_data()
    {
        QTest::addColumn<ModelBackendKind>("kind");
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<Actions>("actions");
        // The expected lists are compared element by element, so they fix the order of the buttons
        // as well as their presence.
        const auto local = ModelBackendKind::openSourceLocal;
        QTest::newRow("local downloading") << local << true << false << false << Actions{Action::progress, Action::cancel};
        // A running download outranks the other flags: with installed and selected both set, the
        // card still offers progress and cancel, so the file cannot be picked or deleted while its
        // replacement arrives.
        QTest::newRow("local downloading over an installed, selected file")
            << local << true << true << true << Actions{Action::progress, Action::cancel};
        QTest::newRow("local installed") << local << false << true << false << Actions{Action::select, Action::trash};
        // Being selected takes away the select action and leaves the rest. The external rows
        // follow the same pattern: configure and select become configure alone.
        QTest::newRow("local installed, selected") << local << false << true << true << Actions{Action::trash};
        QTest::newRow("local missing") << local << false << false << false << Actions{Action::download};
        // Selection does not hide a missing file. The model can still be chosen in the settings
        // after its file has gone, and the card must then offer the download.
        QTest::newRow("local missing, selected") << local << false << false << true << Actions{Action::download};
        QTest::newRow("external") << ModelBackendKind::externalAPI << false << false << false
                                  << Actions{Action::configure, Action::select};
        QTest::newRow("external, selected") << ModelBackendKind::externalAPI << false << false << true
                                            << Actions{Action::configure};
        QTest::newRow("cloud") << ModelBackendKind::talvikCloud << false << false << false << Actions{Action::select};
        // With neither a file to manage nor a key to enter, a selected model has no action left,
        // so the expected list is empty.
        QTest::newRow("on-device, selected") << ModelBackendKind::talvikOnDevice << false << false << true << Actions{};
    }
    void actionArea()
    {
        QFETCH(ModelBackendKind, kind);
        QFETCH(bool, downloading);
        QFETCH(bool, installed);
        QFETCH(bool, selected);
        QFETCH(Actions, actions);
        QCOMPARE(ModelEntryCard::actions(kind, downloading, installed, selected), actions);
    }

    void cardsFollowTheStore()
    {
        // The temporary home comes first, so it is in place before AppState looks for settings or
        // files, and it outlives the state and the views, which are destroyed before it.
        TempHome home;
        AppState app;
        ModelHubDetailView hub(&app);
        // Sizes: none for 0, else the file size text.
        QCOMPARE(ModelEntryCard::sizeText(0), QString());
        // A model without a size must have no size label at all. findChild returns null for that,
        // whereas an empty label would still be found.
        QVERIFY(!hub.card(QStringLiteral("talvik-cloud-api"))->findChild<QLabel *>(QStringLiteral("modelSize")));
        QCOMPARE(hub.card(QStringLiteral("whisper-small-q5"))->findChild<QLabel *>(QStringLiteral("modelSize"))->text(),
                 QStringLiteral("181 MB"));

        // A model file that appears (whole: the catalogue's size) is only
        // seen when the store says so.
        ModelEntryCard *small = hub.card(QStringLiteral("whisper-small-q5"));
        QCOMPARE(small->visibleActions(), Actions{Action::download});
        QFile file(app.modelHub()->modelsDirectory() + QStringLiteral("/ggml-small-q5_1.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize gives the file its full length without the test having to write that many bytes.
        // The length is taken from the catalogue entry, so a change there needs no edit here.
        QVERIFY(file.resize(ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"))->sizeBytes));
        file.close();
        // The test put the file in place itself, not through a download, so it also has to send
        // the signal that a change of the files would bring.
        Q_EMIT app.modelHub()->modelFilesChanged();
        QCOMPARE(small->visibleActions(), (Actions{Action::select, Action::trash}));
        app.modelHub()->setSelectedModelID(QStringLiteral("whisper-small-q5"));
        QVERIFY(small->showsBadge());
        // The card now matches the row "local installed, selected" above: setting the ID in the
        // store reached the card without another signal from the test.
        QCOMPARE(small->visibleActions(), Actions{Action::trash});
    }

    void downloadBaseSetting_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("starts");
        QTest::newRow("built-in host") << QString()
                                       << QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin")
                                       << true;
        // The base lacks its final slash. Joined as it stands, it would give
        // "modelsggml-small-q5_1.bin", so the expected address shows the separator being supplied.
        QTest::newRow("loopback mirror, slash added") << QStringLiteral("http://127.0.0.1:9/models")
                                                     << QStringLiteral("http://127.0.0.1:9/models/ggml-small-q5_1.bin") << true;
        // The address is still built for this base; the refusal comes later, in download(). That
        // is why address and starts are separate columns.
        QTest::newRow("plain http elsewhere is refused") << QStringLiteral("http://mirror.example/models/")
                                                        << QStringLiteral("http://mirror.example/models/ggml-small-q5_1.bin")
                                                        << false;
    }
    void downloadBaseSetting()
    {
        QFETCH(QString, base);
        QFETCH(QString, address);
        QFETCH(bool, starts);
        TempHome home;
        // For an empty base the key stays unwritten, so the first row covers a user who has never
        // set a mirror.
        if (!base.isEmpty())
            Settings::setValue(QString::fromLatin1(ModelHubStore::kModelDownloadBaseKey), base);
        ModelHubStore store(home.appSupportDir() + QStringLiteral("/Models"));
        const auto entry = *ModelHubStore::catalogEntry(QStringLiteral("whisper-small-q5"));
        // value_or turns a missing address into an empty string, which fails the comparison with a
        // readable message instead of dereferencing an empty optional.
        QCOMPARE(ModelHubStore::downloadURL(entry).value_or(QString()), address);
        if (!starts || base.isEmpty()) {
            // The built-in host is never contacted by a test.
            if (!starts) {
                // A refusal has to leave no trace: the entry is neither marked as downloading nor
                // given a progress value, or its card would show a bar that does not move.
                store.download(entry);
                QVERIFY(!store.isDownloading(entry.id));
                QVERIFY(store.downloadProgress().isEmpty());
            }
            return;
        }
        // No event loop runs between the start and the check, so the outcome does not depend on a
        // server listening at that port. The cancel ends the transfer before the store is
        // destroyed.
        store.download(entry);
        QVERIFY(store.isDownloading(entry.id));
        store.cancelDownload(entry);
    }

    void sectionsInTheirOrder()
    {
        TempHome home;
        AppState app;
        ModelHubDetailView hub(&app);
        const auto sections = hub.sectionCards();
        QCOMPARE(sections.size(), 4);
        const QStringList titles{QStringLiteral("Talvik 온디바이스"), QStringLiteral("Talvik 클라우드 API"),
                                 QStringLiteral("오픈소스 로컬 모델"), QStringLiteral("외부 API 연결 · BYOK")};
        // The counts pair with the titles by index, nine cards in total. Adding a model to the
        // catalogue means raising the number of its section here.
        const QList<int> counts{1, 1, 4, 3};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sections.at(i).first, titles.at(i));
            QCOMPARE(sections.at(i).second.size(), counts.at(i));
        }
        QCOMPARE(sections.at(3).second.last()->entry().id, QStringLiteral("byok-custom"));

        // The reopen button only while the side panel is collapsed.
        QVERIFY(hub.reopenSidebarButton()->isHidden());
        // The checks use isHidden because the hub itself is not shown. isVisible would be false
        // for every child of an unshown window, while isHidden tells whether the button itself is
        // hidden.
        app.setSidebarCollapsed(true);
        QVERIFY(!hub.reopenSidebarButton()->isHidden());
        // The button has to change the shared state, not just itself: the test reads the collapsed
        // flag from AppState and then sees the button hide in response.
        QTest::mouseClick(hub.reopenSidebarButton(), Qt::LeftButton);
        QVERIFY(!app.sidebarCollapsed());
        QVERIFY(hub.reopenSidebarButton()->isHidden());
    }

    void languageBoundBothWays()
    {
        TempHome home;
        // The value is stored before AppState exists, so the panel meets it as a leftover from an
        // earlier session and not as a change made while running.
        Settings::setValue(QString::fromLatin1(ModelHubStore::kSelectedLanguageKey), QStringLiteral("fr"));
        AppState app;
        ModelHubSidebarPanel panel(&app);
        QCOMPARE(panel.checkedLanguage(), QString()); // a value outside the four checks none
        auto *automatic = WorkspacesHelpers::byName<QAbstractButton>(&panel, QStringLiteral("자동 감지"));
        QVERIFY(automatic);
        QTest::mouseClick(automatic, Qt::LeftButton);
        // This is the direction from control to store; setting "ja" on the store below tests the
        // other one. The last check makes sure that the stored setting follows as well, so the
        // choice survives a restart.
        QCOMPARE(app.modelHub()->selectedLanguage(), QStringLiteral("auto"));
        QCOMPARE(panel.checkedLanguage(), QStringLiteral("auto"));
        QTest::mouseClick(automatic, Qt::LeftButton); // a second click keeps it checked
        QCOMPARE(panel.checkedLanguage(), QStringLiteral("auto"));
        app.modelHub()->setSelectedLanguage(QStringLiteral("ja"));
        QCOMPARE(panel.checkedLanguage(), QStringLiteral("ja"));
        QCOMPARE(Settings::value(QString::fromLatin1(ModelHubStore::kSelectedLanguageKey)).toString(), QStringLiteral("ja"));
    }

    // In the side panel's 248 px every language segment keeps its text clear
    // of its frame.
    void languageSegmentsClearTheirFrames()
    {
        TempHome home;
        AppState app;
        ModelHubSidebarPanel panel(&app);
        // The width is fixed before the panel is shown, because the segments get their final
        // widths from the layout that runs on showing. Measured earlier, they would have default
        // sizes.
        panel.setFixedWidth(248);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *box = panel.findChild<QWidget *>(QStringLiteral("languageControl"));
        QVERIFY(box);
        const QList<QAbstractButton *> segments = box->findChildren<QAbstractButton *>();
        QCOMPARE(segments.size(), 4);
        for (QAbstractButton *b : segments) {
            const int text = QFontMetrics(b->font()).horizontalAdvance(b->text());
            // This is the room on one side of centred text. A 60 px segment with 40 px of text has
            // (60 - 2 - 40) / 2 = 9 px. The division drops a half pixel, so 11 px to spare gives 5
            // and fails, and 12 px gives 6 and passes.
            const int clear = (b->width() - 2 /* the 1 px frame */ - text) / 2;
            QVERIFY2(clear >= 6, qPrintable(QStringLiteral("%1: %2 px clear").arg(b->text()).arg(clear)));
            // A segment's geometry is in its parent's coordinates, so this comparison relies on
            // the segments being direct children of the box. contentsRect leaves out the box's own
            // frame, which the segments must not cover.
            QVERIFY(box->contentsRect().contains(b->geometry()));
        }
    }

    void blankRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("space") << QStringLiteral("  ") << false;
        QTest::newRow("tab") << QStringLiteral("\t") << false;
        // This row and the next rule out a check for the ASCII space alone: a name typed with a
        // Korean or Japanese input method can consist of such wide spaces.
        QTest::newRow("ideographic space") << QStringLiteral("\u3000") << false;
        QTest::newRow("no-break space") << QStringLiteral("\u00a0 ") << false;
        // Here the button's rule and the adding of a person differ. The line break enables the
        // button, yet trimming removes it with the spaces, so the click empties the fields and the
        // list stays at 0 people.
        QTest::newRow("line break counts as text") << QStringLiteral(" \n ") << true;
        QTest::newRow("text with spaces") << QStringLiteral(" a@b ") << true;
    }
    void blankRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        TempHome home;
        AppState app;
        PeopleSidebarPanel people(&app);
        people.nameField()->setText(text);
        QCOMPARE(people.addButton()->isEnabled(), enabled);

        // The three sign-in buttons must agree with the add button for the same text, so each is
        // checked against the same column.
        SettingsDetailView settings(&app);
        settings.emailField()->setText(text);
        QCOMPARE(settings.requestButton()->isEnabled(), enabled);
        settings.codeField()->setText(text);
        QCOMPARE(settings.loginButton()->isEnabled(), enabled);
        settings.apiKeyField()->setText(text);
        QCOMPARE(settings.keyButton()->isEnabled(), enabled);

        // Pressing "추가" empties both fields, also when nobody was added.
        if (enabled) {
            // The company is filled so that its clearing can be seen; an untouched field would be
            // empty anyway.
            people.companyField()->setText(QStringLiteral("ACME"));
            QTest::mouseClick(people.addButton(), Qt::LeftButton);
            QCOMPARE(people.nameField()->text(), QString());
            QCOMPARE(people.companyField()->text(), QString());
            QCOMPARE(app.people().size(), addsNobody(text) ? 0 : 1);
        }
    }

    // Only Delete removes the person of the focused row (beside the trash
    // button); a Backspace after a click on a row, meant for a text field,
    // removes nobody.
    void peopleDeleteKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("left");
        // The newest person comes first: 이영희, added second, is row 0. Delete on that row therefore
        // leaves 김철수, while Backspace leaves both in this order.
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << QStringList{QStringLiteral("이영희"), QStringLiteral("김철수")};
        QTest::newRow("Delete") << int(Qt::Key_Delete) << QStringList{QStringLiteral("김철수")};
    }
    void peopleDeleteKey()
    {
        QFETCH(int, key);
        QFETCH(QStringList, left);
        TempHome home;
        AppState app;
        app.addPerson(QStringLiteral("김철수"), QStringLiteral("ACME"));
        app.addPerson(QStringLiteral("이영희"), QString());
        PeopleDetailView view(&app);
        view.resize(700, 480);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect row = view.list()->visualRect(view.list()->model()->index(0, 0));
        // visualRect answers in viewport coordinates and an item view takes its mouse events
        // there, so the click goes to the viewport. The point near the left edge lies on the row's
        // content.
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 24, row.center().y()));
        QCOMPARE(view.list()->currentIndex().row(), 0);
        // The click alone must not remove anyone; otherwise the result after the key press would
        // prove nothing about the key.
        QCOMPARE(app.people().size(), 2);
        view.list()->setFocus();
        QTest::keyClick(view.list(), Qt::Key(key));
        QStringList names;
        for (const PersonContact &p : app.people())
            names << p.name;
        QCOMPARE(names, left);
    }

    void avatar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("latin lower case stays") << QStringLiteral("alice") << QStringLiteral("a");
        QTest::newRow("hangul syllable") << QStringLiteral("김철수") << QStringLiteral("김");
        const QString decomposed = QStringLiteral("김철수").normalized(QString::NormalizationForm_D);
        // In decomposed form 김 is three characters: the initial consonant, the vowel and the final
        // consonant. Taking the first QChar would show a lone consonant, so the expected avatar is
        // the first three.
        QTest::newRow("decomposed hangul: the whole syllable") << decomposed << decomposed.left(3);
        // The hand and its skin tone are two code points of two UTF-16 units each. Cutting after
        // one unit leaves half a surrogate pair, and cutting after two loses the tone.
        QTest::newRow("emoji with skin tone") << QStringLiteral("👍🏽 Kim") << QStringLiteral("👍🏽");
    }
    void avatar()
    {
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        QCOMPARE(PeopleListModel::avatarText(name), avatar);
    }

    void pairingWords_data()
    {
        QTest::addColumn<Words>("words");
        QTest::addColumn<QString>("code");
        // The rows fit 100000 + word % 900000. 4294800000 is 4772 * 900000, the largest such
        // multiple in 32 bits; words from there up would make the low codes slightly more likely,
        // so they are drawn again. The 0 that follows gives 100000.
        QTest::newRow("top word drawn again") << Words{4294800000u, 0u} << QStringLiteral("100000");
        QTest::newRow("largest of the range") << Words{899999u} << QStringLiteral("999999");
        // 4294799999 % 900000 is 899999, so the highest accepted word gives the highest code. With
        // the row above, this pins the limit from both sides.
        QTest::newRow("last accepted word") << Words{4294799999u} << QStringLiteral("999999");
        // A failed source must end in no code. Falling back to a fixed or guessable one would
        // defeat the purpose of pairing.
        QTest::newRow("failing source") << Words{std::nullopt} << QString();
    }
    void pairingWords()
    {
        QFETCH(Words, words);
        QFETCH(QString, code);
        int next = 0;
        const auto made = PairingCode::make([&]() -> std::optional<std::uint32_t> {
            // Past the end of the list the source reports failure, so a draw too many ends the
            // call instead of reading outside the list.
            return next < words.size() ? words.at(next++) : std::nullopt;
        });
        QCOMPARE(made.value_or(QString()), code);
        // Every listed word must have been used. In the first row this shows that the top word was
        // really drawn and rejected.
        QCOMPARE(next, int(words.size()));

        // Through the view: a failure keeps the old code and gives no success toast.
        TempHome home;
        AppState app;
        app.setSyncPairCode(QStringLiteral("424242"));
        // The view's source captures the same counter by reference, so it has to start again from
        // the first word.
        next = 0;
        SyncDetailView view(&app, nullptr, [&]() -> std::optional<std::uint32_t> {
            return next < words.size() ? words.at(next++) : std::nullopt;
        });
        view.generateCode();
        // The code set beforehand makes a failure visible: had it been cleared or replaced, the
        // state would no longer hold 424242. The label must show the state's code in both cases.
        QCOMPARE(app.syncPairCode(), code.isEmpty() ? QStringLiteral("424242") : code);
        QCOMPARE(view.codeLabel()->text(), app.syncPairCode());
        // Two truth values are compared: the success text appears exactly when a code was made. A
        // failure may show another message, as long as it is not this one.
        QCOMPARE(app.toastMessage().value_or(QString()) == QStringLiteral("새 E2EE 기기 연결 코드를 생성했습니다."),
                 !code.isEmpty());
    }

    void systemWordsVary()
    {
        QSet<std::uint32_t> seen;
        // Three independent, even 32-bit draws are all equal about once in 2^64 runs, so a single
        // repeat is tolerated and a constant source is still caught.
        for (int i = 0; i < 3; ++i) {
            const auto word = PairingCode::systemWord();
            QVERIFY(word);
            seen.insert(*word);
        }
        QVERIFY(seen.size() > 1);
    }

private:
    // Used for texts that have enabled the button. trimmed() also removes line breaks, which the
    // button counts as text, so the two rules are kept apart here.
    static bool addsNobody(const QString &text) { return text.trimmed().isEmpty(); }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestWorkspacesViews)
#include "tst_workspaces_views.moc"
