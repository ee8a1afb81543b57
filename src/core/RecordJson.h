#pragma once

// The JSON form of the stored records (meetings, people, the account entry,
// external API settings, catalogue entries).

#include "core/Json.h"
#include "core/MeetingRecord.h"
#include "core/ModelCatalogEntry.h"
#include "core/PersonContact.h"
#include "core/TalvikAccountSession.h"

#include <QMap>
#include <optional>

namespace RecordJson {

void write(Json::Writer &w, const TranscriptSegment &s);
void write(Json::Writer &w, const MeetingBookmark &b);
void write(Json::Writer &w, const MeetingRecord &m);
void write(Json::Writer &w, const PersonContact &p);
void write(Json::Writer &w, const TalvikAccountSession &s);
void write(Json::Writer &w, const ExternalAPIConfig &c);
void write(Json::Writer &w, const ModelCatalogEntry &e);

bool read(const Json::Value &v, TranscriptSegment &out);
bool read(const Json::Value &v, MeetingBookmark &out);
bool read(const Json::Value &v, MeetingRecord &out);
bool read(const Json::Value &v, PersonContact &out);
bool read(const Json::Value &v, TalvikAccountSession &out);
bool read(const Json::Value &v, ExternalAPIConfig &out);
bool read(const Json::Value &v, ModelCatalogEntry &out);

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

template <typename T> std::optional<QByteArray> encodeList(const QList<T> &list)
{
    Json::Writer w;
    w.startArray();
    for (const T &v : list)
        write(w, v);
    w.endArray();
    if (!w.ok())
        return std::nullopt;
    return w.bytes();
}

template <typename T> std::optional<T> decode(const QByteArray &bytes)
{
    auto doc = Json::parse(bytes);
    if (!doc)
        return std::nullopt;
    T out;
    if (!read(*doc, out))
        return std::nullopt;
    return out;
}

template <typename T> std::optional<QList<T>> decodeList(const QByteArray &bytes)
{
    auto doc = Json::parse(bytes);
    if (!doc || !doc->IsArray())
        return std::nullopt;
    QList<T> out;
    out.reserve(qsizetype(doc->Size()));
    for (const auto &v : doc->GetArray()) {
        T item;
        if (!read(v, item))
            return std::nullopt;
        out.append(std::move(item));
    }
    return out;
}

// External API settings: an object keyed by provider id.
std::optional<QByteArray> encodeConfigMap(const QMap<QString, ExternalAPIConfig> &map);
std::optional<QMap<QString, ExternalAPIConfig>> decodeConfigMap(const QByteArray &bytes);

} // namespace RecordJson
