#pragma once

// The JSON form of the stored records (meetings, people, the account entry,
// external API settings, catalogue entries).

#include "core/Json.h"
#include "core/MeetingRecord.h"
#include "core/MemoryEntry.h"
#include "core/ModelCatalogEntry.h"
#include "core/PersonContact.h"
#include "core/TalvikAccountSession.h"

#include <QMap>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace RecordJson {

void write(Json::Writer &w, const TranscriptSegment &s);
void write(Json::Writer &w, const MeetingBookmark &b);
void write(Json::Writer &w, const MeetingRecord &m);
void write(Json::Writer &w, const PersonContact &p);
void write(Json::Writer &w, const TalvikAccountSession &s);
void write(Json::Writer &w, const ExternalAPIConfig &c);
void write(Json::Writer &w, const ModelCatalogEntry &e);
void write(Json::Writer &w, const MemoryEntry &m);

bool read(const Json::Value &v, TranscriptSegment &out);
bool read(const Json::Value &v, MeetingBookmark &out);
bool read(const Json::Value &v, MeetingRecord &out);
bool read(const Json::Value &v, PersonContact &out);
bool read(const Json::Value &v, TalvikAccountSession &out);
bool read(const Json::Value &v, ExternalAPIConfig &out);
bool read(const Json::Value &v, ModelCatalogEntry &out);
bool read(const Json::Value &v, MemoryEntry &out);

// One record or a list of records as a whole document. Encoding gives none
// when any number is not finite; decoding gives none when anything breaks the
// rules, for a list when any element does.
template <typename T> std::optional<QByteArray> encode(const T &value)
{
    Json::Writer w;
    write(w, value);
    if (!w.ok())
        return std::nullopt;
    return w.bytes();
}

// A record to read into: identities are not drawn, the reader sets them.
template <typename T> T blank() { return T{}; }
template <> inline TranscriptSegment blank() { return TranscriptSegment{QUuid(), 0, 0, {}, {}}; }
template <> inline MeetingBookmark blank() { return MeetingBookmark{QUuid(), 0, {}, false}; }
template <> inline MemoryEntry blank() { return MemoryEntry{QUuid(), {}, {}, {}}; }
template <> inline PersonContact blank() { return PersonContact{QUuid(), {}, {}, {}, {}, {}, 0, std::nullopt}; }

// Runs fn(chunk, begin, end) over `count` items split into a few ranges on
// separate threads when the list is large; on this thread when it is small.
int chunkCount(qsizetype count);
void forChunks(qsizetype count, const std::function<void(int, qsizetype, qsizetype)> &fn);

template <typename T> std::optional<QByteArray> encodeList(const QList<T> &list)
{
    const int chunks = chunkCount(list.size());
    std::vector<QByteArray> parts(static_cast<size_t>(chunks));
    std::vector<char> ok(static_cast<size_t>(chunks), 1);
    forChunks(list.size(), [&](int chunk, qsizetype begin, qsizetype end) {
        Json::Writer w;
        for (qsizetype i = begin; i < end && w.ok(); ++i) {
            if (i > begin)
                w.nextRoot(',');
            write(w, list[i]);
        }
        ok[size_t(chunk)] = w.ok();
        parts[size_t(chunk)] = w.bytes();
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return std::nullopt;
    qsizetype total = 2 + chunks;
    for (const auto &p : parts)
        total += p.size();
    QByteArray out;
    out.reserve(total);
    out.append('[');
    bool first = true;
    for (const auto &p : parts) {
        if (p.isEmpty())
            continue;
        if (!first)
            out.append(',');
        first = false;
        out.append(p);
    }
    out.append(']');
    return out;
}

template <typename T> std::optional<T> decode(const QByteArray &bytes)
{
    auto doc = Json::parse(bytes);
    if (!doc)
        return std::nullopt;
    T out = blank<T>();
    if (!read(*doc, out))
        return std::nullopt;
    return out;
}

template <typename T> std::optional<QList<T>> decodeList(QByteArray bytes)
{
    auto doc = Json::parseInPlace(bytes);
    if (!doc || !doc->IsArray())
        return std::nullopt;
    const auto array = doc->GetArray();
    QList<T> out(qsizetype(array.Size()), blank<T>());
    std::atomic<bool> ok{true};
    forChunks(out.size(), [&](int, qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end && ok.load(std::memory_order_relaxed); ++i) {
            if (!read(array[rapidjson::SizeType(i)], out[i]))
                ok = false;
        }
    });
    if (!ok)
        return std::nullopt;
    return out;
}

// External API settings: an object keyed by provider id.
std::optional<QByteArray> encodeConfigMap(const QMap<QString, ExternalAPIConfig> &map);
std::optional<QMap<QString, ExternalAPIConfig>> decodeConfigMap(const QByteArray &bytes);

} // namespace RecordJson
