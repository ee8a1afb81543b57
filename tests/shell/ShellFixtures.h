#pragma once

#include "support/MicrophoneFeed.h"

// Sample meetings and the open main window for the shell tests and the
// screenshot tool.

#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/MeetingRecord.h"
#include "core/RecordJson.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>

#include <cmath>

#include <memory>
#include <optional>

namespace ShellFixtures {

inline MeetingRecord meeting(const QString &title, double duration, const QStringList &texts = {})
{
    MeetingRecord m;
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m.title = title;
    m.createdAt = Date{800000000.0};
    m.duration = duration;
    m.audioFileName = m.id + QStringLiteral(".m4a");
    m.status = MeetingStatus::done;
    m.language = QStringLiteral("ko");
    double t = 0;
    for (const QString &text : texts) {
        TranscriptSegment s;
        s.start = t;
        s.end = t + 4;
        t += 4;
        s.speaker = QStringLiteral("화자 1");
        s.text = text;
        m.segments.edit().append(s);
    }
    if (!texts.isEmpty())
        m.speakers = {QStringLiteral("화자 1")};
    return m;
}

// Writes the meetings file where AppState reads it at start.
inline bool writeStore(const QString &appSupportDir, const QList<MeetingRecord> &meetings)
{
    const auto bytes = RecordJson::encodeList(meetings);
    if (!bytes || !QDir().mkpath(appSupportDir))
        return false;
    QFile f(appSupportDir + QStringLiteral("/meetings.json"));
    return f.open(QIODevice::WriteOnly) && f.write(*bytes) == bytes->size();
}

inline QList<MeetingRecord> sampleMeetings()
{
    return {
        meeting(QStringLiteral("주간 제품 회의"), 1835,
                {QStringLiteral("이번 주 출시 일정을 먼저 확인하겠습니다."), QStringLiteral("베타 피드백은 금요일까지 정리합니다.")}),
        meeting(QStringLiteral("고객 인터뷰 · 한빛상사"), 2640, {QStringLiteral("온보딩 과정이 길다는 의견이 많았습니다.")}),
        meeting(QStringLiteral("디자인 리뷰"), 905, {QStringLiteral("사이드바 아이콘 크기를 조금 키우기로 했습니다.")}),
        meeting(QStringLiteral("채용 인터뷰 정리"), 1210, {QStringLiteral("주간 회의에서 결과를 공유하겠습니다.")}),
        meeting(QStringLiteral("분기 계획 수립"), 3725),
        meeting(QStringLiteral("Weekly Sync"), 42),
    };
}

struct AppWindowOptions {
    bool manualClock = false;
    // Written as the store before the state starts.
    std::optional<QList<MeetingRecord>> meetings;
};

// The application on a private home with its main window open, neither tray
// icon nor signal handlers; each test waits for the window in its own way.
// The app is torn down before the state, the clock and the home.
struct AppWindow {
    TempHome home;
    std::optional<ManualClock> clock;
    std::unique_ptr<AppState> state;
    std::unique_ptr<TalvikMacApp> app;
    MainWindow *window = nullptr;

    explicit AppWindow(const AppWindowOptions &options = {})
    {
        if (options.manualClock)
            clock.emplace();
        if (options.meetings && !writeStore(home.appSupportDir(), *options.meetings))
            qFatal("could not write the store");
        state = std::make_unique<AppState>();
        app = std::make_unique<TalvikMacApp>(state.get(), TalvikMacApp::Options{false, false});
        window = app->openMainWindow();
    }
    ~AppWindow()
    {
        app.reset();
        state.reset();
    }
};

} // namespace ShellFixtures
