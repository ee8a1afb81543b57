// Renders the floating panels into docs/screenshots/panel-*.png in the
// states a user reaches: empty, with an answer, and while a draft runs
// (against a loopback chat-completions peer that holds its reply).

#include "shell/ShellFixtures.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/GlobalContextPanelController.h"
#include "ui/panels/PanelWidgets.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>

namespace {

QByteArray chatBody(const QString &content)
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", message}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

bool shoot(QWidget *w, const QString &dir, const QString &name)
{
    QApplication::processEvents();
    const bool ok = Screenshot::save(w, dir + QLatin1Char('/') + name);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(name));
    return ok;
}

bool contextPanel(const QString &dir)
{
    TempHome home;
    MeetingRecord m = ShellFixtures::meeting(QStringLiteral("주간 제품 회의 · 출시 일정과 베타 피드백 정리"), 1835,
                                             {QStringLiteral("이번 주 출시 일정을 먼저 확인하겠습니다."),
                                              QStringLiteral("베타 피드백은 금요일까지 정리합니다.")});
    m.summary = QStringLiteral("출시를 한 주 미루고 베타 피드백을 금요일까지 정리하기로 했습니다.");
    m.decisions = {QStringLiteral("정식 출시는 다음 주 화요일")};
    m.actionItems = {QStringLiteral("베타 피드백 정리 (금요일까지)")};
    if (!ShellFixtures::writeStore(home.appSupportDir(), {m}))
        return false;
    ScriptedPeer peer;
    peer.route("POST", "/v1/chat/completions");
    if (!peer.start())
        return false;
    AppState state;
    state.translator()->setLlmEndpoint(peer.baseUrl() + QStringLiteral("/v1/chat/completions"));

    GlobalContextPanelController &c = GlobalContextPanelController::shared();
    c.toggle(&state);
    FloatingPanel *panel = c.panel();
    GlobalContextAssistantView *view = c.view();
    bool ok = shoot(panel, dir, QStringLiteral("panel-context-empty.png"));

    ScriptedPeer::Reply held(200, chatBody(QStringLiteral(
                                      "[주간 제품 회의] 공유드립니다.\n\n"
                                      "• 정식 출시는 다음 주 화요일로 한 주 미룹니다.\n"
                                      "• 베타 피드백은 금요일까지 정리해 공유합니다.\n"
                                      "• 할 일: 베타 피드백 정리 (담당: 제품팀, 금요일)")));
    held.hold = true;
    peer.setReply("/v1/chat/completions", held);
    QTest::mouseClick(view->findChildren<PanelButton *>().value(1), Qt::LeftButton); // the first preset chip
    ok = QTest::qWaitFor([&] { return peer.waiting() == 1; }, 5000) && ok;
    ok = shoot(panel, dir, QStringLiteral("panel-context-generating.png")) && ok;
    peer.release();
    ok = QTest::qWaitFor([&] { return !view->generating(); }, 5000) && ok;
    ok = shoot(panel, dir, QStringLiteral("panel-context-result.png")) && ok;
    c.toggle(&state);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TalvikTheme::applyApplicationLook(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    bool ok = contextPanel(dir);
    return ok ? 0 : 1;
}
