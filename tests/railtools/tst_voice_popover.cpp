// The voice popover on the real speech engine, a loopback speech and chat
// server and the test microphone: sending typed sentences, the subtitles,
// the language, the voice sample and its toast, and the floating panel.

#include "speech/SpeechFixtures.h"
#include "RailToolsFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/VoiceTranslationTurn.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/FlatButton.h"
#include "ui/rail/RailContentParts.h"
#include "ui/rail/VoicePopoverContent.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace SpeechFixtures;

namespace {

struct Fixture {
    TempHome home;
    QTemporaryDir tmp;
    std::unique_ptr<ScriptedPeer> peer = startServers();
    std::unique_ptr<AppState> app;
    std::unique_ptr<VoicePopoverContent> view;

    Fixture()
    {
        if (!peer)
            qFatal("servers did not start");
        ScriptedPeer::Reply speech(200, toneWav(tmp.path(), 0.2));
        speech.contentType = "audio/wav";
        peer->setReply(kSpeechPath, speech);
        peer->setReply(kHealthPath, {200, "ok"});
        app = std::make_unique<AppState>();
        // No translation server: the engine speaks the input as it is.
        engine()->setLlmEndpoint(QStringLiteral("http://192.168.1.5/v1/chat/completions"));
        engine()->setQwenTTSEndpoint(peer->baseUrl() + QString::fromLatin1(kSpeechPath));
        RailToolsFixtures::waitForEngineStart(app.get());
        reopen();
    }
    VoiceTranslatorEngine *engine() const { return app->translator(); }
    void reopen()
    {
        view = std::make_unique<VoicePopoverContent>(app.get());
        view->setFixedWidth(328);
        view->show();
    }
    QLineEdit *draft() const { return view->findChild<QLineEdit *>(); }
    QComboBox *language() const { return view->findChild<QComboBox *>(); }
    FlatButton *button(const QString &name) const { return RailToolsFixtures::named<FlatButton>(view.get(), name); }
    void send(const QString &text)
    {
        draft()->setText(text);
        QTest::keyClick(draft(), Qt::Key_Return);
    }
    QStringList visibleTexts() const
    {
        QStringList out;
        for (QLabel *l : view->findChildren<QLabel *>())
            if (l->isVisibleTo(view.get()))
                out << l->text();
        return out;
    }
};

} // namespace

class TestVoicePopover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void returnSendsAndSubtitlesShowTheNewestSix();
    void blankDraftOnlyEmptiesTheField();
    void languageReachesTheEngineAndSurvivesReopening();
    void sampleToastOnlyForANewSample();
};

void TestVoicePopover::returnSendsAndSubtitlesShowTheNewestSix()
{
    Fixture f;
    f.view->findChild<SegmentedControl *>()->setCurrent(2);
    QVERIFY(f.visibleTexts().contains(QStringLiteral("최근 통역 자막 기록이 없습니다.")));
    QVERIFY(f.button(QStringLiteral("별도 플로팅 자막 창 띄우기")));
    f.view->findChild<SegmentedControl *>()->setCurrent(0);

    FlatButton *speak = f.button(QStringLiteral("내 목소리로 대신 말하기"));
    f.draft()->setText(QStringLiteral("  문장 1 "));
    QVERIFY(speak->isEnabled());
    QTest::keyClick(f.draft(), Qt::Key_Return);
    QCOMPARE(f.draft()->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(f.engine()->history().size(), 1, kLoadedWaitMs);
    QCOMPARE(f.engine()->history().first().sourceText, QStringLiteral("문장 1"));
    for (int i = 2; i <= 9; ++i) {
        f.send(QStringLiteral("문장 %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(f.engine()->history().size(), i, kLoadedWaitMs);
    }

    f.view->findChild<SegmentedControl *>()->setCurrent(2);
    int cards = 0;
    for (QWidget *w : f.view->findChildren<QWidget *>(QStringLiteral("subtitleCard")))
        cards += w->isVisibleTo(f.view.get());
    QCOMPARE(cards, 6);
    const QStringList texts = f.visibleTexts();
    QVERIFY(texts.contains(QStringLiteral("문장 9")));
    QVERIFY(texts.contains(QStringLiteral("문장 4")));
    QVERIFY(!texts.contains(QStringLiteral("문장 3")));
    QVERIFY(!texts.contains(QStringLiteral("최근 통역 자막 기록이 없습니다.")));
    // Without the language model every card keeps the sentence on its own
    // line and says, in place of a translation, that it was spoken as it is.
    QCOMPARE(texts.count(QStringLiteral("번역하지 못해 원문을 발화했습니다")), 6);
    QCOMPARE(texts.count(QStringLiteral("문장 9")), 1);
}

void TestVoicePopover::blankDraftOnlyEmptiesTheField()
{
    Fixture f;
    f.draft()->setText(QStringLiteral("  \t "));
    QVERIFY(!f.button(QStringLiteral("내 목소리로 대신 말하기"))->isEnabled());
    QTest::keyClick(f.draft(), Qt::Key_Return);
    QCOMPARE(f.draft()->text(), QString());
    QTest::qWait(200);
    QVERIFY(f.engine()->history().isEmpty());
    QVERIFY(!f.engine()->isSpeaking());
    QCOMPARE(f.peer->hitCount(), 0);
}

void TestVoicePopover::languageReachesTheEngineAndSurvivesReopening()
{
    Fixture f;
    QCOMPARE(f.language()->currentText(), QStringLiteral("영어 (EN)"));
    QCOMPARE(f.language()->width(), 115);
    f.language()->setFocus();
    QTest::keyClick(f.language(), Qt::Key_Down); // the next entry, as a user picks it
    QCOMPARE(f.engine()->targetLanguage(), QStringLiteral("ja"));
    f.reopen();
    QCOMPARE(f.language()->currentText(), QStringLiteral("일본어 (JA)"));
}

void TestVoicePopover::sampleToastOnlyForANewSample()
{
    // Every wait of the application runs on this clock, so only the
    // recording's own wait is added by a click.
    ManualClock clock;
    Fixture f;
    f.view->findChild<SegmentedControl *>()->setCurrent(1);
    QVERIFY(f.visibleTexts().contains(QStringLiteral("기본 음성")));
    FlatButton *sample = f.button(QStringLiteral("목소리 녹음"));
    QCOMPARE(sample->text(), QStringLiteral("3초 내 목소리 녹음"));

    // A recording that stores a sample, with the popover closed meanwhile.
    int pending = clock.pendingCount();
    sample->click();
    QVERIFY(f.engine()->isRecordingSample());
    QCOMPARE(sample->text(), QStringLiteral("녹음 중 (3.5초)..."));
    QVERIFY(!sample->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(clock.pendingCount() > pending, kLoadedWaitMs); // the microphone runs
    f.view.reset();
    // The sound server hands a recording stream its first samples only after
    // a fragment (up to about 2 s) has filled.
    QTest::qWait(2500);
    clock.advance(3500);
    QTRY_VERIFY_WITH_TIMEOUT(!f.engine()->isRecordingSample(), kLoadedWaitMs);
    QVERIFY2(f.engine()->hasVoiceSample(), qPrintable(f.engine()->lastError()));
    QCOMPARE(f.app->toastMessage(), std::optional<QString>(QStringLiteral("3.5초 음성 레퍼런스를 저장했습니다.")));

    f.reopen();
    f.view->findChild<SegmentedControl *>()->setCurrent(1);
    QVERIFY(f.visibleTexts().contains(QStringLiteral("Qwen3-TTS 내 음색")));
    sample = f.button(QStringLiteral("목소리 녹음"));
    QCOMPARE(sample->text(), QStringLiteral("3초 내 목소리 다시 녹음"));

    // A recording that fails to store (its work file vanishes): the earlier
    // sample stays, and no toast claims a new one.
    clock.advance(5000); // the first toast has gone
    QVERIFY(!f.app->toastMessage().has_value());
    pending = clock.pendingCount();
    sample->click();
    QTRY_VERIFY_WITH_TIMEOUT(clock.pendingCount() > pending, kLoadedWaitMs);
    const QString folder = QFileInfo(f.engine()->voiceSamplePath()).path();
    QStringList parts;
    QTRY_COMPARE_WITH_TIMEOUT(
        (parts = QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)).size(), 1,
        kLoadedWaitMs);
    QVERIFY(QFile::remove(folder + QLatin1Char('/') + parts.first()));
    clock.advance(3500);
    QTRY_VERIFY_WITH_TIMEOUT(!f.engine()->isRecordingSample(), kLoadedWaitMs);
    QVERIFY(f.engine()->hasVoiceSample());
    QVERIFY(!f.engine()->lastError().isEmpty());
    QVERIFY(!f.app->toastMessage().has_value());
}

QTEST_MAIN(TestVoicePopover)
#include "tst_voice_popover.moc"
