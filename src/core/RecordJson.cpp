#include "core/RecordJson.h"

#include <QThread>

#include <thread>

namespace RecordJson {

int chunkCount(qsizetype count)
{
    // Small lists are not worth a thread.
    if (count < 64)
        return 1;
    return int(std::clamp<qsizetype>(QThread::idealThreadCount(), 1, std::min<qsizetype>(count / 16, 16)));
}

void forChunks(qsizetype count, const std::function<void(int, qsizetype, qsizetype)> &fn)
{
    const int chunks = chunkCount(count);
    if (chunks <= 1) {
        fn(0, 0, count);
        return;
    }
    const qsizetype per = (count + chunks - 1) / chunks;
    std::vector<std::thread> threads;
    for (int c = 1; c < chunks; ++c) {
        const qsizetype begin = c * per;
        const qsizetype end = std::min(count, begin + per);
        if (begin < end)
            threads.emplace_back([&fn, c, begin, end] { fn(c, begin, end); });
    }
    fn(0, 0, std::min(count, per));
    for (auto &t : threads)
        t.join();
}

void write(Json::Writer &w, const TranscriptSegment &s)
{
    w.startObject();
    w.field("id", s.id);
    w.field("start", s.start);
    w.field("end", s.end);
    w.field("speaker", s.speaker);
    w.field("text", s.text);
    w.endObject();
}

void write(Json::Writer &w, const MeetingBookmark &b)
{
    w.startObject();
    w.field("id", b.id);
    w.field("time", b.time);
    w.field("note", b.note);
    w.field("privateOnly", b.privateOnly);
    w.endObject();
}

void write(Json::Writer &w, const MeetingRecord &m)
{
    w.startObject();
    w.field("id", m.id);
    w.field("title", m.title);
    w.field("createdAt", m.createdAt);
    w.field("duration", m.duration);
    w.field("audioFileName", m.audioFileName);
    w.key("status");
    w.enumeration(m.status);
    w.field("progress", m.progress);
    w.field("errorMessage", m.errorMessage);
    w.field("language", m.language);
    w.field("engineLabel", m.engineLabel);
    w.key("segments");
    w.startArray();
    for (const auto &s : m.segments)
        write(w, s);
    w.endArray();
    w.field("speakers", m.speakers);
    w.field("summary", m.summary);
    w.field("decisions", m.decisions);
    w.field("actionItems", m.actionItems);
    w.key("bookmarks");
    w.startArray();
    for (const auto &b : m.bookmarks)
        write(w, b);
    w.endArray();
    w.field("isFavorite", m.isFavorite);
    w.field("source", m.source);
    w.endObject();
}

void write(Json::Writer &w, const PersonContact &p)
{
    w.startObject();
    w.field("id", p.id);
    w.field("name", p.name);
    w.field("company", p.company);
    w.field("role", p.role);
    w.field("email", p.email);
    w.field("note", p.note);
    w.key("meetingCount");
    w.integer(p.meetingCount);
    w.optField("lastMetAt", p.lastMetAt);
    w.endObject();
}

void write(Json::Writer &w, const TalvikAccountSession &s)
{
    w.startObject();
    w.field("email", s.email);
    w.field("accessToken", s.accessToken);
    w.field("serverURL", s.serverURL);
    w.field("cloudDailyLimitHours", s.cloudDailyLimitHours);
    w.field("cloudDailyUsedSeconds", s.cloudDailyUsedSeconds);
    w.endObject();
}

void write(Json::Writer &w, const ExternalAPIConfig &c)
{
    w.startObject();
    w.field("providerID", c.providerID);
    w.field("baseURL", c.baseURL);
    w.field("modelID", c.modelID);
    w.field("enabled", c.enabled);
    w.endObject();
}

void write(Json::Writer &w, const ModelCatalogEntry &e)
{
    w.startObject();
    w.field("id", e.id);
    w.field("name", e.name);
    w.field("subtitle", e.subtitle);
    w.key("kind");
    w.enumeration(e.kind);
    w.field("languages", e.languages);
    w.key("sizeBytes");
    w.integer(e.sizeBytes);
    w.optField("downloadURL", e.downloadURL);
    w.optField("fileName", e.fileName);
    w.field("licenseNote", e.licenseNote);
    w.optField("providerID", e.providerID);
    w.optField("defaultModelID", e.defaultModelID);
    w.optField("defaultBaseURL", e.defaultBaseURL);
    w.endObject();
}

void write(Json::Writer &w, const MemoryEntry &m)
{
    w.startObject();
    w.field("id", m.id);
    w.field("source", m.source);
    w.field("text", m.text);
    w.field("createdAt", m.createdAt);
    w.endObject();
}

template <typename T> static bool readList(Json::ObjectReader &r, const char *key, QList<T> &out)
{
    const Json::Value *a = r.array(key);
    if (!a)
        return false;
    out.clear();
    out.reserve(qsizetype(a->Size()));
    for (const auto &v : a->GetArray()) {
        T item = blank<T>();
        if (!read(v, item)) {
            r.fail();
            return false;
        }
        out.append(std::move(item));
    }
    return true;
}

bool read(const Json::Value &v, TranscriptSegment &out)
{
    Json::ObjectReader r(v);
    out.id = r.uuid("id");
    out.start = r.number("start");
    out.end = r.number("end");
    out.speaker = r.sharedString("speaker");
    out.text = r.string("text");
    return r.ok();
}

bool read(const Json::Value &v, MeetingBookmark &out)
{
    Json::ObjectReader r(v);
    out.id = r.uuid("id");
    out.time = r.number("time");
    out.note = r.string("note");
    out.privateOnly = r.boolean("privateOnly");
    return r.ok();
}

bool read(const Json::Value &v, MeetingRecord &out)
{
    Json::ObjectReader r(v);
    out.id = r.string("id");
    out.title = r.string("title");
    out.createdAt = r.date("createdAt");
    out.duration = r.number("duration");
    out.audioFileName = r.string("audioFileName");
    out.status = r.enumeration<MeetingStatus>("status");
    out.progress = r.number("progress");
    out.errorMessage = r.string("errorMessage");
    out.language = r.sharedString("language");
    out.engineLabel = r.sharedString("engineLabel");
    readList(r, "segments", out.segments);
    out.speakers = r.stringList("speakers");
    out.summary = r.string("summary");
    out.decisions = r.stringList("decisions");
    out.actionItems = r.stringList("actionItems");
    readList(r, "bookmarks", out.bookmarks);
    out.isFavorite = r.boolean("isFavorite");
    out.source = r.sharedString("source");
    return r.ok();
}

bool read(const Json::Value &v, PersonContact &out)
{
    Json::ObjectReader r(v);
    out.id = r.uuid("id");
    out.name = r.string("name");
    out.company = r.string("company");
    out.role = r.string("role");
    out.email = r.string("email");
    out.note = r.string("note");
    const qint64 count = r.integer("meetingCount");
    if (count < INT_MIN || count > INT_MAX)
        r.fail();
    out.meetingCount = int(count);
    out.lastMetAt = r.optDate("lastMetAt");
    return r.ok();
}

bool read(const Json::Value &v, TalvikAccountSession &out)
{
    Json::ObjectReader r(v);
    out.email = r.string("email");
    out.accessToken = r.string("accessToken");
    out.serverURL = r.string("serverURL");
    out.cloudDailyLimitHours = r.number("cloudDailyLimitHours");
    out.cloudDailyUsedSeconds = r.number("cloudDailyUsedSeconds");
    return r.ok();
}

bool read(const Json::Value &v, ExternalAPIConfig &out)
{
    Json::ObjectReader r(v);
    out.providerID = r.string("providerID");
    out.baseURL = r.string("baseURL");
    out.modelID = r.string("modelID");
    out.enabled = r.boolean("enabled");
    return r.ok();
}

bool read(const Json::Value &v, ModelCatalogEntry &out)
{
    Json::ObjectReader r(v);
    out.id = r.string("id");
    out.name = r.string("name");
    out.subtitle = r.string("subtitle");
    out.kind = r.enumeration<ModelBackendKind>("kind");
    out.languages = r.stringList("languages");
    out.sizeBytes = r.integer("sizeBytes");
    out.downloadURL = r.optString("downloadURL");
    out.fileName = r.optString("fileName");
    out.licenseNote = r.string("licenseNote");
    out.providerID = r.optString("providerID");
    out.defaultModelID = r.optString("defaultModelID");
    out.defaultBaseURL = r.optString("defaultBaseURL");
    return r.ok();
}

bool read(const Json::Value &v, MemoryEntry &out)
{
    Json::ObjectReader r(v);
    out.id = r.uuid("id");
    out.source = r.string("source");
    out.text = r.string("text");
    out.createdAt = r.date("createdAt");
    return r.ok();
}

std::optional<QByteArray> encodeConfigMap(const QMap<QString, ExternalAPIConfig> &map)
{
    Json::Writer w;
    w.startObject();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QByteArray k = it.key().toUtf8();
        w.key(k.constData());
        write(w, it.value());
    }
    w.endObject();
    if (!w.ok())
        return std::nullopt;
    return w.bytes();
}

std::optional<QMap<QString, ExternalAPIConfig>> decodeConfigMap(const QByteArray &bytes)
{
    auto doc = Json::parse(bytes);
    if (!doc || !doc->IsObject())
        return std::nullopt;
    QMap<QString, ExternalAPIConfig> out;
    for (auto it = doc->MemberBegin(); it != doc->MemberEnd(); ++it) {
        ExternalAPIConfig c;
        if (!read(it->value, c))
            return std::nullopt;
        out.insert(Json::toQString(it->name), c);
    }
    return out;
}

} // namespace RecordJson
