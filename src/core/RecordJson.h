#pragma once

// The JSON form of the stored records (meetings, people, the account entry,
// external API settings, catalogue entries).

#include "core/Json.h"
#include "core/JsonPull.h"
#include "core/MeetingRecord.h"
#include "core/MemoryEntry.h"
#include "core/ModelCatalogEntry.h"
#include "core/PersonContact.h"
#include "core/TalvikAccountSession.h"
#include "core/SecurityGuard.h"
#include "core/StableFile.h"

#include <QIODevice>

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

// Meetings are read as they stream in (the store's largest file).
bool read(Json::Pull &in, TranscriptSegment &out);
bool read(Json::Pull &in, MeetingBookmark &out);
bool read(Json::Pull &in, MeetingRecord &out);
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
template <typename T> T blank()
{
    return T{};
}
template <> inline TranscriptSegment blank()
{
    return TranscriptSegment{ QUuid(), 0, 0, {}, {} };
}
template <> inline MeetingBookmark blank()
{
    return MeetingBookmark{ QUuid(), 0, {}, false };
}
template <> inline MemoryEntry blank()
{
    return MemoryEntry{ QUuid(), {}, {}, {} };
}
template <> inline PersonContact blank()
{
    return PersonContact{ QUuid(), {}, {}, {}, {}, {}, 0, std::nullopt };
}

// Runs fn(chunk, begin, end) over `count` items split into a few ranges on
// separate threads when the list is large; on this thread when it is small.
int chunkCount(qsizetype count);
void forChunks(qsizetype count, const std::function<void(int, qsizetype, qsizetype)> &fn);

template <typename T> void writeList(Json::Writer &w, const QList<T> &list)
{
    w.startArray();
    for (const T &item : list)
        write(w, item);
    w.endArray();
}

template <typename T> std::optional<QByteArray> encodeList(const QList<T> &list)
{
    Json::Writer w;
    writeList(w, list);
    if (!w.ok())
        return std::nullopt;
    return w.takeBytes();
}

// Writes the list to `path` as it is encoded, block by block, through the
// checked private write: the file is replaced only when all of it reached the
// disk; otherwise the old file stays and the result holds the errno.
template <typename T> SecurityGuard::WriteResult writeListFile(const QList<T> &list, const QString &path)
{
    return SecurityGuard::writePrivateFile(path, [&list](QIODevice &device) {
        Json::Writer w([&device](const char *data, qsizetype size) { return device.write(data, size) == size; });
        writeList(w, list);
        return w.flush();
    });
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
    std::atomic<bool> ok{ true };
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

template <> std::optional<MeetingRecord> decode<MeetingRecord>(const QByteArray &bytes);
template <> std::optional<QList<MeetingRecord>> decodeList<MeetingRecord>(QByteArray bytes);
// A store file read as one version whole (StableFile::read): the outcome,
// the version's stamp, and its records when it was read by the rules.
template <typename T> struct StoreRead {
    StableFile::Outcome outcome = StableFile::Outcome::missing;
    int error = 0; // the errno of an I/O error
    StableFile::Stamp stamp; // the version read (for read and unreadable)
    QList<T> records;
};

// A store file of one list read whole and decoded (people, memories).
template <typename T> StoreRead<T> readListFile(const QString &path)
{
    return StableFile::readDecoded([&path] {
        QByteArray bytes;
        const StableFile::Result r = StableFile::readWhole(path, [&bytes](size_t size) {
            bytes.resize(qsizetype(size));
            return bytes.data();
        });
        StoreRead<T> out{ r.outcome, r.error, r.stamp, {} };
        if (r.outcome == StableFile::Outcome::read) {
            if (auto list = decodeList<T>(std::move(bytes)))
                out.records = std::move(*list);
            else
                out.outcome = StableFile::Outcome::unreadable;
        }
        return out;
    });
}

// The meetings file, one version of it read whole and straight into records.
// A large file is read into memory of this process first and read there in
// parts on `threads` threads (0: up to four, as the cores allow; 1: front to
// back from the file, in blocks), with the same outcome. Read in parts, the
// transcripts may be left as their checked bytes in that memory, made into
// segments on first use (Transcripts::onFirstUse); the memory is kept until
// all of them are, and given back as they are. `cancel` set ends a read in
// parts early (an I/O error, ECANCELED).
enum class Transcripts { made, onFirstUse };
// The segments of a JSON array already checked by the rules of read().
QList<TranscriptSegment> decodeCheckedSegments(std::string_view json);
// Gives back the pages wholly inside `bytes`, read from a meetings file into
// memory of its own, once nothing will read them again.
void releaseOwnedPages(std::string_view bytes);
StoreRead<MeetingRecord> readMeetingsStore(const QString &path, int threads = 0,
    Transcripts transcripts = Transcripts::made, const std::atomic<bool> *cancel = nullptr);
// The same, the records alone: none when the file is missing, could not be
// read whole, or breaks the rules.
std::optional<QList<MeetingRecord>> readMeetingsFile(const QString &path, int threads = 0,
    Transcripts transcripts = Transcripts::made, const std::atomic<bool> *cancel = nullptr);

// External API settings: an object keyed by provider id.
std::optional<QByteArray> encodeConfigMap(const QMap<QString, ExternalAPIConfig> &map);
std::optional<QMap<QString, ExternalAPIConfig>> decodeConfigMap(const QByteArray &bytes);

} // namespace RecordJson
