/*
 * Builds meeting records with fixed contents and moves them to and from meetings.json in a given
 * support folder. A caller writes the store before it creates the application state, which then
 * starts with those meetings, and can read the file back later. Both directions use RecordJson.
 */
#pragma once

#include "core/RecordJson.h"
#include "support/RecordFixtures.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Meetings written as the store file before the application state starts.
namespace MeetingsFixtures {

using RecordFixtures::segment;

// The audio name follows from the id, as in "M-WEEKLY.m4a"; no such file is created.
inline MeetingRecord meeting(const QString &id, const QString &title, MeetingStatus status)
{
    MeetingRecord m;
    m.id = id;
    m.title = title;
    m.createdAt = Date::fromUnixSeconds(1765000000.0);
    m.status = status;
    m.duration = 1520;
    m.audioFileName = id + QStringLiteral(".m4a");
    m.language = QStringLiteral("ko");
    return m;
}

// A finished meeting with a transcript, summary, decisions, actions and bookmarks.
inline MeetingRecord weekly()
{
    MeetingRecord m = meeting(QStringLiteral("M-WEEKLY"), QStringLiteral("주간 제품 회의"), MeetingStatus::done);
    m.engineLabel = QStringLiteral("whisper.cpp · small");
    m.segments = {segment(0, 30, QStringLiteral("김민지"), QStringLiteral("이번 주 출시 일정부터 확인하겠습니다.")),
                  segment(31, 41, QStringLiteral("박서준"), QStringLiteral("QA는 목요일까지 끝낼 수 있습니다.")),
                  segment(95, 125, QStringLiteral("김민지"),
                          QStringLiteral("좋아요. 그럼 금요일 오전에 배포하고 오후에 회고를 하겠습니다. "
                                         "릴리스 노트는 제가 정리해서 공유하겠습니다."))};
    m.speakers = {QStringLiteral("김민지"), QStringLiteral("박서준")};
    m.summary = QStringLiteral("금요일 오전 배포, QA는 목요일까지 완료.");
    m.decisions = {QStringLiteral("금요일 오전에 배포한다")};
    m.actionItems = {QStringLiteral("릴리스 노트 정리 (김민지)")};
    MeetingBookmark b;
    // 3725 s is 1:02:05, a time that needs hours; 59.9 s below lies just under a minute.
    b.time = 3725;
    b.note = QString();
    MeetingBookmark b2;
    b2.time = 59.9;
    b2.note = QStringLiteral("배포 일정 확정");
    m.bookmarks = {b2, b};
    return m;
}

// Replaces an existing store. A failed QVERIFY leaves only this function, so the calling test goes
// on.
inline void writeStore(const QString &appSupportDir, const QList<MeetingRecord> &meetings)
{
    QDir().mkpath(appSupportDir);
    const auto bytes = RecordJson::encodeList(meetings);
    QVERIFY(bytes);
    QFile f(appSupportDir + QStringLiteral("/meetings.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(*bytes);
}

// A missing or undecodable file gives an empty list, just like a store without meetings.
inline QList<MeetingRecord> readStore(const QString &appSupportDir)
{
    QFile f(appSupportDir + QStringLiteral("/meetings.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return RecordJson::decodeList<MeetingRecord>(f.readAll()).value_or(QList<MeetingRecord>{});
}

} // namespace MeetingsFixtures
