/*
 * Gives each enumeration a table of names indexed by the enumerator's number, and three templates
 * that go from value to text, from text to value and through all cases by that table alone. The
 * order of each table must therefore match the declaration, and the cases must keep their implicit
 * numbering from 0.
 */
#pragma once

#include <QList>
#include <QString>
#include <optional>

// Every enumeration keeps its case name as its raw text; making one from a
// text that names no case gives none.

enum class MeetingStatus { recording, transcribing, done, failed };
enum class WorkspaceSpace { meetings, liveTranslate, people, models, sync, settings };
enum class EdgeRailPosition { right, left, hidden };
enum class ModelBackendKind { talvikCloud, talvikOnDevice, openSourceLocal, externalAPI };

template <typename E> struct EnumNames;

template <> struct EnumNames<MeetingStatus> {
    static constexpr const char *names[] = {"recording", "transcribing", "done", "failed"};
};
template <> struct EnumNames<WorkspaceSpace> {
    static constexpr const char *names[] = {"meetings", "liveTranslate", "people", "models", "sync", "settings"};
};
template <> struct EnumNames<EdgeRailPosition> {
    static constexpr const char *names[] = {"right", "left", "hidden"};
};
template <> struct EnumNames<ModelBackendKind> {
    static constexpr const char *names[] = {"talvikCloud", "talvikOnDevice", "openSourceLocal", "externalAPI"};
};

template <typename E> QString rawValue(E e)
{
    // The number is used as an index with no bounds check, so `e` must be a declared case:
    // EdgeRailPosition::left is 1 and gives "left".
    return QString::fromLatin1(EnumNames<E>::names[int(e)]);
}

template <typename E> std::optional<E> enumFromRaw(QStringView raw)
{
    int i = 0;
    for (const char *n : EnumNames<E>::names) {
        // The comparison is exact and case-sensitive: "done" is found at index 2, "Done" gives
        // none.
        if (raw == QLatin1String(n))
            return E(i);
        ++i;
    }
    return std::nullopt;
}

template <typename E> QList<E> allCases()
{
    QList<E> out;
    for (int i = 0; i < int(std::size(EnumNames<E>::names)); ++i)
        out.append(E(i));
    return out;
}
