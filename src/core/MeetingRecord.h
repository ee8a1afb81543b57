#pragma once

#include "core/Date.h"
#include "core/Enums.h"

#include <QStringList>
#include <QUuid>

struct TranscriptSegment {
    QUuid id = QUuid::createUuid();
    double start = 0;
    double end = 0;
    QString speaker;
    QString text;

    bool operator==(const TranscriptSegment &) const = default;
};

struct MeetingBookmark {
    QUuid id = QUuid::createUuid();
    double time = 0;
    QString note;
    bool privateOnly = false;

    bool operator==(const MeetingBookmark &) const = default;
};

struct MeetingRecord {
    QString id;
    QString title;
    Date createdAt;
    double duration = 0;
    QString audioFileName;
    MeetingStatus status = MeetingStatus::done;
    double progress = 0;
    QString errorMessage;
    QString language;
    QString engineLabel;
    QList<TranscriptSegment> segments;
    QStringList speakers;
    QString summary;
    QStringList decisions;
    QStringList actionItems;
    QList<MeetingBookmark> bookmarks;
    bool isFavorite = false;
    QString source;

    bool operator==(const MeetingRecord &) const = default;
};
