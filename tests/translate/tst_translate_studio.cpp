// The live-translation studio in the real main window under X: the side
// panel's checks, language, voice sample and toasts, and the detail view's
// input and history, against loopback speech and chat servers.

#include "shell/ShellFixtures.h"
#include "speech/SpeechFixtures.h"

#include "core/AppPaths.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/translate/LiveTranslateDetailView.h"
#include "ui/translate/LiveTranslateSidebarPanel.h"
#include "ui/translate/StudioWidgets.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace SpeechFixtures;

class TranslateStudioTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<ShellFixtures::AppWindow> m_w;
    QTemporaryDir m_tmp;

    VoiceTranslatorEngine *engine() const { return m_w->state->translator(); }
    template <typename T>
    T *find(const QString &name) const
    {
        return m_w->window->findChild<T *>(name);
    }
    template <typename T>
    T *byAccessibleName(const QString &name) const
    {
        for (T *w : m_w->window->findChildren<T *>())
            if (w->accessibleName() == name && w->isVisible())
                return w;
        return nullptr;
    }
    QStringList hitPaths() const
    {
        QStringList out;
        for (const auto &h : m_peer->hits())
            out.append(QString::fromLatin1(h.path));
        return out;
    }
    void openStudio()
    {
        m_w->state->setActiveSpace(WorkspaceSpace::liveTranslate);
        QTRY_VERIFY_WITH_TIMEOUT(
            find<LiveTranslateSidebarPanel>(QStringLiteral("LiveTranslateSidebarPanel")), kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            find<LiveTranslateDetailView>(QStringLiteral("LiveTranslateDetailView")), kLoadedWaitMs);
    }
    QString label(const QString &name) const
    {
        auto *l = find<QLabel>(name);
        return l ? l->text() : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_peer = startServers();
        QVERIFY(m_peer);
        m_w = std::make_unique<ShellFixtures::AppWindow>();
        m_w->window->resize(1200, 780);
        m_w->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w->window));
        pointAt(*engine(), *m_peer);
    }
    void cleanup()
    {
        m_w.reset();
        m_peer.reset();
    }

    // Each visit sends one health request and then one model listing, and
    // nothing more; both status lines follow. The listing's answer is held
    // until the test has looked at what the visit sent: the listing is sent
    // once the health check has ended, after every request of the visit.
    void visitsCheckServers_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << true;
        QTest::newRow("offline") << false;
    }
    void visitsCheckServers()
    {
        QFETCH(bool, online);
        m_peer->setReply(kHealthPath, {online ? 200 : 503, "ok"});
        ScriptedPeer::Reply tags(200, tagsBody(online ? QStringList{"a", "b", "c"} : QStringList{}));
        tags.hold = true;
        m_peer->setReply(kTagsPath, tags);
        openStudio();
        QCOMPARE(label(QStringLiteral("speechServerStatus")), QStringLiteral("Qwen3-TTS 오프라인 (시스템 음성 폴백)"));
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        QCOMPARE(hitPaths(), (QStringList{"/health", "/api/tags"}));
        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(label(QStringLiteral("speechServerStatus")),
            online ? QStringLiteral("Qwen3-TTS 연결됨") : QStringLiteral("Qwen3-TTS 오프라인 (시스템 음성 폴백)"),
            kLoadedWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(label(QStringLiteral("modelServerStatus")),
            online ? QStringLiteral("Ollama 모델 3개 감지") : QStringLiteral("Ollama 대기 중"), kLoadedWaitMs);

        // Left and opened again: the pair once more, and the new list lands.
        m_w->state->setActiveSpace(WorkspaceSpace::meetings);
        tags.body = tagsBody({QStringLiteral("a"), QStringLiteral("b")});
        m_peer->setReply(kTagsPath, tags);
        openStudio();
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        QCOMPARE(hitPaths(), (QStringList{"/health", "/api/tags", "/health", "/api/tags"}));
        m_peer->release();
        QTRY_COMPARE_WITH_TIMEOUT(
            label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 모델 2개 감지"), kLoadedWaitMs);
        QCOMPARE(hitPaths(), (QStringList{"/health", "/api/tags", "/health", "/api/tags"}));
    }

    // The language picker drives the engine and the placeholder; the record
    // button shows its running state and the toast follows the result;
    // the import goes through the file dialog.
    void languageRecordAndImport()
    {
        openStudio();
        auto *lang = byAccessibleName<QComboBox>(QStringLiteral("출력 언어"));
        QVERIFY(lang);
        QCOMPARE(lang->currentText(), QStringLiteral("영어 (English)"));
        lang->setFocus();
        QTest::keyClick(lang, Qt::Key_Down);
        QCOMPARE(engine()->targetLanguage(), QStringLiteral("ja"));
        auto *input = find<QLineEdit>(QStringLiteral("translateInput"));
        QCOMPARE(input->placeholderText(), QStringLiteral("한국어로 입력하거나 말하면 JA 번역 후 Qwen3-TTS로 발화합니다..."));

        auto *record = find<QAbstractButton>(QStringLiteral("recordVoiceSample"));
        QCOMPARE(record->text(), QStringLiteral("3초 내 목소리 녹음"));
        QCOMPARE(label(QStringLiteral("voiceSampleStatus")), QStringLiteral("미등록"));
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("녹음 중 (3.5초)..."), kLoadedWaitMs);
        QVERIFY(!record->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!engine()->isRecordingSample(), kLoadedWaitMs);
        QCOMPARE(m_w->state->toastMessage().value_or(QString()), QStringLiteral("3.5초 음성 레퍼런스를 저장했습니다."));
        QCOMPARE(label(QStringLiteral("voiceSampleStatus")), QStringLiteral("등록됨"));
        QVERIFY(record->isEnabled());

        const QString chosen = m_tmp.filePath(QStringLiteral("voice.wav"));
        QVERIFY(writeBytes(chosen, QByteArray("RIFF voice ").repeated(40)));
        m_w->state->showToast(QStringLiteral("-"));
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("importVoiceSample")), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = find<QFileDialog>(QStringLiteral("voiceFileDialog"))) && dialog->isVisible(), kLoadedWaitMs);
        dialog->selectFile(chosen);
        static_cast<QDialog *>(dialog)->accept();
        QTRY_COMPARE_WITH_TIMEOUT(m_w->state->toastMessage().value_or(QString()),
            QStringLiteral("음성 복제 레퍼런스 파일을 등록했습니다."), kLoadedWaitMs);
        QCOMPARE(readAll(engine()->voiceSamplePath()), readAll(chosen));

        // A refused file shows the engine's error.
        const QString big = m_tmp.filePath(QStringLiteral("big.wav"));
        QVERIFY(writeBytes(big, QByteArray(VoiceTranslatorEngine::kMaxVoiceSampleBytes + 5, 'b')));
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("importVoiceSample")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kLoadedWaitMs);
        dialog->selectFile(big);
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY_WITH_TIMEOUT(
            m_w->state->toastMessage().value_or(QString()).startsWith(QStringLiteral("음성 파일 가져오기 실패")),
            kLoadedWaitMs);
        QCOMPARE(readAll(engine()->voiceSamplePath()), readAll(chosen));
    }

    // Return empties the field and shows the speaking state; the card lands
    // at the top with its texts as typed (trimmed), never as markup; a blank
    // draft disables the button and adds nothing.
    void speakFromTheField()
    {
        m_peer->setReply(kChatPath, {200, chatBody(QStringLiteral("<i>Hello</i> there"))});
        ScriptedPeer::Reply held(500, {});
        held.hold = true;
        m_peer->setReply(kSpeechPath, held);
        openStudio();
        auto *input = find<QLineEdit>(QStringLiteral("translateInput"));
        auto *speak = find<SpeakButton>(QStringLiteral("speakButton"));
        QVERIFY(!speak->isEnabled());
        input->setFocus();
        QTest::keyClicks(input, QStringLiteral("   "));
        QVERIFY(!speak->isEnabled());
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(input->text(), QString());
        QTest::qWait(300);
        QCOMPARE(engine()->history().size(), 0);

        input->insert(QStringLiteral("  <b>x</b> 안녕하세요 ")); // typed (key clicks carry no Hangul)
        QVERIFY(speak->isEnabled());
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(input->text(), QString());
        QVERIFY(speak->isBusy());
        QCOMPARE(speak->text(), QStringLiteral("발화 중"));
        QVERIFY(!speak->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        m_peer->release();
        QTRY_VERIFY_WITH_TIMEOUT(!engine()->isSpeaking(), kLoadedWaitMs);
        QVERIFY(!speak->isBusy());

        auto *list = find<QListView>(QStringLiteral("translationHistory"));
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible(), kLoadedWaitMs);
        QCOMPARE(list->model()->rowCount(), 1);
        const QModelIndex top = list->model()->index(0, 0);
        QCOMPARE(top.data(TranslationHistoryModel::SourceTextRole).toString(), QStringLiteral("<b>x</b> 안녕하세요"));
        QCOMPARE(top.data(TranslationHistoryModel::TranslatedTextRole).toString(), QStringLiteral("<i>Hello</i> there"));
        QCOMPARE(top.data(TranslationHistoryModel::TargetLangRole).toString(), QStringLiteral("en"));
        QCOMPARE(top.data(TranslationHistoryModel::UsedQwenTTSRole).toBool(), false);
        QVERIFY(list->visualRect(top).height() > 60);
    }

    // Without the language model the sentence is still spoken, but its card
    // says it was not translated, the first such turn after a translation
    // brings the toast, and the status line says the server is out of
    // reach. With the model, none of it.
    void untranslatedTurnIsSaidSo()
    {
        const QString notice = QStringLiteral("언어 모델에 연결하지 못해 원문을 그대로 발화했습니다.");
        const QString chat = m_peer->baseUrl() + QString::fromLatin1(kChatPath);
        QString deadChat;
        {
            ScriptedPeer gone; // its port is closed again once it ends
            QVERIFY(gone.start());
            deadChat = gone.baseUrl() + QString::fromLatin1(kChatPath);
        }
        m_peer->setReply(kChatPath, {200, chatBody(QStringLiteral("Good morning"))});
        m_peer->setReply(kSpeechPath, {503, "{}"});
        m_peer->setReply(kTagsPath, {200, tagsBody({QStringLiteral("qwen3:8b")})});
        openStudio();
        QTRY_COMPARE_WITH_TIMEOUT(
            label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 모델 1개 감지"), kLoadedWaitMs);
        auto *input = find<QLineEdit>(QStringLiteral("translateInput"));
        auto *list = find<QListView>(QStringLiteral("translationHistory"));
        int turns = 0;
        // Speaks `text` with the chat server at `endpoint`; the top card's two lines.
        auto speakVia = [&](const QString &endpoint, const QString &text) {
            engine()->setLlmEndpoint(endpoint);
            m_w->state->showToast(QStringLiteral("-"));
            input->insert(text);
            QTest::keyClick(input, Qt::Key_Return);
            ++turns;
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT(engine()->history().size() == turns && !engine()->isSpeaking(), kLoadedWaitMs);
            }();
            const QModelIndex top = list->model()->index(0, 0);
            return std::pair(top.data(TranslationHistoryModel::SourceTextRole).toString(),
                             top.data(TranslationHistoryModel::TranslatedTextRole).toString());
        };
        auto toast = [&] { return m_w->state->toastMessage().value_or(QString()); };

        QCOMPARE(speakVia(chat, QStringLiteral("좋은 아침")),
                 std::pair(QStringLiteral("좋은 아침"), QStringLiteral("Good morning")));
        QCOMPARE(toast(), QStringLiteral("-"));
        QCOMPARE(label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 모델 1개 감지"));

        QCOMPARE(speakVia(deadChat, QStringLiteral("회의를 시작합니다")),
                 std::pair(QStringLiteral("회의를 시작합니다"), QStringLiteral("번역하지 못해 원문을 발화했습니다")));
        QVERIFY(engine()->history().first().translationFailed);
        QCOMPARE(engine()->history().first().translatedText, QStringLiteral("회의를 시작합니다")); // what was spoken
        QCOMPARE(toast(), notice);
        QCOMPARE(label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 서버에 연결할 수 없음"));

        // Once said is enough while the model stays away.
        QCOMPARE(speakVia(deadChat, QStringLiteral("두 번째")).second, QStringLiteral("번역하지 못해 원문을 발화했습니다"));
        QCOMPARE(toast(), QStringLiteral("-"));

        // After a translation again, the next failure is said again.
        QCOMPARE(speakVia(chat, QStringLiteral("세 번째")).second, QStringLiteral("Good morning"));
        QCOMPARE(label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 모델 1개 감지"));
        QCOMPARE(toast(), QStringLiteral("-"));
        QCOMPARE(speakVia(deadChat, QStringLiteral("네 번째")).second, QStringLiteral("번역하지 못해 원문을 발화했습니다"));
        QCOMPARE(toast(), notice);
    }

    // A model server that answers with an error is there: the status line,
    // the toast and the turn name its error, and nothing calls it out of
    // reach; the next model listing leaves the error shown.
    void serverErrorIsNamedNotUnreachable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("model not installed")
            << 404 << QByteArray("{\"error\":\"model \\\"qwen3:8b\\\" not found, try pulling it first\"}")
            << QStringLiteral("모델을 찾지 못함 · HTTP 404");
        QTest::newRow("500") << 500 << QByteArray("Internal Server Error") << QStringLiteral("서버 내부 오류 · HTTP 500");
    }
    void serverErrorIsNamedNotUnreachable()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        m_peer->setReply(kChatPath, {status, body});
        m_peer->setReply(kSpeechPath, {503, "{}"});
        m_peer->setReply(kTagsPath, {200, tagsBody({QStringLiteral("qwen3:8b")})});
        openStudio();
        QTRY_COMPARE_WITH_TIMEOUT(
            label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 모델 1개 감지"), kLoadedWaitMs);
        m_w->state->showToast(QStringLiteral("-"));
        auto *input = find<QLineEdit>(QStringLiteral("translateInput"));
        input->insert(QStringLiteral("회의를 시작합니다"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(engine()->history().size() == 1 && !engine()->isSpeaking(), kLoadedWaitMs);

        QVERIFY(engine()->history().first().translationFailed);
        const QString toast = m_w->state->toastMessage().value_or(QString());
        const QString statusLine = label(QStringLiteral("modelServerStatus"));
        const QString turn = find<QListView>(QStringLiteral("translationHistory"))
                                 ->model()
                                 ->index(0, 0)
                                 .data(TranslationHistoryModel::TranslatedTextRole)
                                 .toString();
        for (const QString &text : {toast, statusLine, turn}) {
            QVERIFY2(!text.contains(QStringLiteral("연결할 수 없음")) && !text.contains(QStringLiteral("연결하지 못해")),
                     qPrintable(text));
        }
        QVERIFY2(toast.startsWith(QStringLiteral("언어 모델 서버가 오류로 답해 원문을 그대로 발화했습니다 (") + reason),
                 qPrintable(toast));
        if (status == 404)
            QVERIFY2(toast.endsWith(QStringLiteral("서버의 설명: “model \"qwen3:8b\" not found, try pulling it first”")),
                     qPrintable(toast));
        QCOMPARE(statusLine, QStringLiteral("Ollama 서버 오류 응답 (") + reason + QLatin1Char(')'));
        QCOMPARE(turn, QStringLiteral("번역하지 못해 원문을 발화했습니다"));

        // The model listing answers (with another list, so that its answer
        // is seen to land); the error it did not mend stays named.
        m_w->state->setActiveSpace(WorkspaceSpace::meetings);
        m_peer->setReply(kTagsPath, {200, tagsBody({QStringLiteral("qwen3:8b"), QStringLiteral("llama3")})});
        QSignalSpy listed(engine(), &VoiceTranslatorEngine::discoveredOllamaModelsChanged);
        openStudio();
        QTRY_COMPARE_WITH_TIMEOUT(listed.count(), 1, kLoadedWaitMs);
        QCOMPARE(engine()->discoveredOllamaModels().size(), 2);
        QCOMPARE(label(QStringLiteral("modelServerStatus")), QStringLiteral("Ollama 서버 오류 응답 (") + reason + QLatin1Char(')'));
    }
};

QTEST_MAIN(TranslateStudioTest)
#include "tst_translate_studio.moc"
