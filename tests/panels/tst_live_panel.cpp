// The live-translation panel's view against loopback chat and speech
// servers: what Return and the button hand to the engine, the history rows
// and the language picker shared with the engine.

#include "speech/SpeechFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/panels/LiveTranslatePanelView.h"
#include "ui/panels/PanelWidgets.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

using namespace SpeechFixtures;

// Drives the panel through its own widgets and then checks the engine, the scripted peer and the
// history list behind it. Each test gets a fresh application state, peer and view from init, and
// cleanup takes them down again. The chat and speech endpoints are two paths on the same peer, so
// a spoken turn runs from the text field to a chat reply, then to a speech request that the peer
// can hold open. Widgets are looked up by object name, so a renamed widget has to be renamed here
// too.
class LivePanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Declared ahead of the state and the view: members die in reverse order, so the peer outlives
    // both even if cleanup never runs.
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<LiveTranslatePanelView> m_view;
    // Lives as long as the test object, unlike the members that init replaces, and holds the
    // generated tone file.
    QTemporaryDir m_tmp;

    QLineEdit *field() const { return m_view->inputField()->lineEdit(); }
    QWidget *speakButton() const { return m_view->findChild<QWidget *>(QStringLiteral("livePanel.speak")); }
    QListView *history() const { return m_view->findChild<QListView *>(QStringLiteral("livePanel.history")); }
    bool hintShown() const
    {
        // Searched by type alone, so this relies on the first stack found being the one that holds
        // the hint.
        auto *stack = m_view->findChild<QStackedWidget *>();
        return stack->currentWidget() == m_view->findChild<QLabel *>(QStringLiteral("livePanel.hint"));
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_peer = startServers();
        // A failed check leaves init, and Qt Test then skips the test function, so no test uses a
        // null peer.
        QVERIFY(m_peer);
        m_state = std::make_unique<AppState>();
        VoiceTranslatorEngine *e = m_state->translator();
        e->setQwenTTSEndpoint(m_peer->baseUrl() + QString::fromLatin1(kSpeechPath));
        e->setLlmEndpoint(m_peer->baseUrl() + QString::fromLatin1(kChatPath));
        m_view = std::make_unique<LiveTranslatePanelView>(m_state.get());
        m_view->resize(424, 284);
    }
    void cleanup()
    {
        // The reverse of init: the view goes before the state it points to, and the state before
        // the peer its engine talks to.
        m_view.reset();
        m_state.reset();
        m_peer.reset();
        m_home.reset();
    }

    // Return speaks the typed text and lists the turn with its engine tag;
    // while it runs the button says so and stays locked.
    void returnSpeaksAndListsTheTurn()
    {
        m_peer->setReply(kChatPath, ScriptedPeer::Reply(200, chatBody(QStringLiteral("Hello everyone"))));
        ScriptedPeer::Reply audio(200, toneWav(m_tmp.path(), 0.3));
        audio.contentType = "audio/wav";
        // The held reply keeps the turn running until release, so the checks on the locked button
        // cannot race its end.
        audio.hold = true;
        m_peer->setReply(kSpeechPath, audio);
        QVERIFY(hintShown());
        QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("livePanel.hint"))->text(),
                 LiveTranslatePanelView::hintText());

        // The outer spaces are deliberate: the history row below is expected without them.
        field()->setText(QStringLiteral(" 안녕하세요 여러분 "));
        QVERIFY(speakButton()->isEnabled());
        QTest::keyClick(field(), Qt::Key_Return);
        QCOMPARE(field()->text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_state->translator()->isSpeaking(), kLoadedWaitMs);
        QCOMPARE(static_cast<FlatButton *>(speakButton())->text(), QStringLiteral("발화 중"));
        // Text that would otherwise unlock the button, so the lock can only come from the running
        // turn. It must also survive that turn, which the last check confirms.
        field()->setText(QStringLiteral("다음 말"));
        QVERIFY(!speakButton()->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(history()->model()->rowCount(), 1, kLoadedWaitMs);
        QVERIFY(!hintShown());
        const QModelIndex row = history()->model()->index(0, 0);
        QCOMPARE(row.data(TranslationHistoryModel::SourceTextRole).toString(), QStringLiteral("안녕하세요 여러분"));
        QCOMPARE(row.data(TranslationHistoryModel::TranslatedTextRole).toString(), QStringLiteral("Hello everyone"));
        QCOMPARE(LiveTranslatePanelView::engineTag(row.data(TranslationHistoryModel::UsedQwenTTSRole).toBool()),
                 QStringLiteral("Qwen3-TTS"));
        // The row can be listed before the engine falls silent, so the idle state is waited for on
        // its own.
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->translator()->isSpeaking(), kLoadedWaitMs);
        QCOMPARE(static_cast<FlatButton *>(speakButton())->text(), QStringLiteral("번역 발화"));
        QVERIFY(speakButton()->isEnabled());
        QCOMPARE(field()->text(), QStringLiteral("다음 말"));
    }

    // Blank text: the button stays locked, Return clears the field and
    // nothing reaches either server.
    void blankTextSpeaksNothing()
    {
        field()->setText(QStringLiteral("   "));
        QVERIFY(!speakButton()->isEnabled());
        QTest::keyClick(field(), Qt::Key_Return);
        QCOMPARE(field()->text(), QString());
        // That nothing arrives cannot be waited for, so a stray request gets a fixed 300 ms to
        // show up.
        QTest::qWait(300);
        QCOMPARE(m_peer->hitCount(), 0);
        QVERIFY(m_state->translator()->history().isEmpty());
        QVERIFY(hintShown());
    }

    // The picker writes the engine's language and follows it.
    void languagePickerIsTheEngines()
    {
        auto *picker = m_view->findChild<QComboBox *>(QStringLiteral("livePanel.language"));
        QCOMPARE(picker->currentText(), QStringLiteral("영어"));
        const int zh = picker->findText(QStringLiteral("중국어"));
        picker->setCurrentIndex(zh);
        // Qt sends activated only for a user's choice, not for setCurrentIndex, so the test emits
        // it itself.
        Q_EMIT picker->activated(zh);
        QCOMPARE(m_state->translator()->targetLanguage(), QStringLiteral("zh"));
        m_state->translator()->setTargetLanguage(QStringLiteral("ja"));
        QCOMPARE(picker->currentText(), QStringLiteral("일본어"));
    }

    // Expected values are read from the engine instead of being fixed, so the test holds whether
    // cloning starts on or off and with or without a sample.
    void voiceRowFollowsTheEngine()
    {
        auto *clone = m_view->findChild<QCheckBox *>(QStringLiteral("livePanel.clone"));
        auto *status = m_view->findChild<QLabel *>(QStringLiteral("livePanel.voiceStatus"));
        QCOMPARE(clone->isChecked(), m_state->translator()->voiceCloneEnabled());
        clone->click();
        QCOMPARE(m_state->translator()->voiceCloneEnabled(), clone->isChecked());
        QCOMPARE(status->text(), m_state->translator()->hasVoiceSample() ? QStringLiteral("샘플 등록됨")
                                                                          : QStringLiteral("기본 음성"));
    }
};

QTEST_MAIN(LivePanelTest)
#include "tst_live_panel.moc"
