#pragma once

#include "core/Date.h"
#include "core/Enums.h"

#include <QStringList>
#include <QUuid>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

struct TranscriptSegment {
    QUuid id = QUuid::createUuid();
    double start = 0;
    double end = 0;
    QString speaker;
    QString text;

    bool operator==(const TranscriptSegment &) const = default;
};

// A meeting's transcript. Read from a large meetings file, it may start out
// as the bytes of its JSON array, in memory the reader owns, already checked
// by every rule the reading of segments follows but not yet made into
// segments: they are made on first use, by whichever thread asks first (a
// thread asking meanwhile makes them too rather than wait), and the bytes
// given back. Every reader sees the same segments either way.
class TranscriptSegments {
public:
    using List = QList<TranscriptSegment>;

    TranscriptSegments() = default;
    TranscriptSegments(List list)
        : m_list(std::move(list))
    {
    }
    TranscriptSegments(std::initializer_list<TranscriptSegment> list)
        : m_list(list)
    {
    }
    // `count` checked segments in `json` (an array), which lies in memory
    // that `owner` keeps and nothing else writes; the pages wholly inside
    // `json` are given back once the segments are made.
    static TranscriptSegments fromCheckedJson(
        std::shared_ptr<const void> owner, std::string_view json, qsizetype count);

    const List &list() const;
    operator const List &() const { return list(); }
    // The segments to change in place.
    List &edit();

    qsizetype size() const { return m_pending ? m_pending->count : m_list.size(); }
    bool isEmpty() const { return size() == 0; }
    const TranscriptSegment &at(qsizetype i) const { return list().at(i); }
    const TranscriptSegment &operator[](qsizetype i) const { return list().at(i); }
    List mid(qsizetype pos, qsizetype length = -1) const { return list().mid(pos, length); }
    List::const_iterator begin() const { return list().cbegin(); }
    List::const_iterator end() const { return list().cend(); }
    // Whether the segments have been made (always, for segments not read so).
    bool isMade() const;

    bool operator==(const TranscriptSegments &o) const { return list() == o.list(); }

private:
    struct Pending {
        std::mutex mutex; // guards owner, json, making and the setting of made
        std::shared_ptr<const void> owner;
        std::string_view json;
        qsizetype count = 0;
        int making = 0; // threads reading json
        std::atomic<bool> done{ false };
        List made; // set once, before done
    };
    List m_list;
    std::shared_ptr<Pending> m_pending; // shared by the copies of one read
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
    TranscriptSegments segments;
    QStringList speakers;
    QString summary;
    QStringList decisions;
    QStringList actionItems;
    QList<MeetingBookmark> bookmarks;
    bool isFavorite = false;
    QString source;

    bool operator==(const MeetingRecord &) const = default;
};
