#include "core/RecordJson.h"

#include <QFile>
#include <QThread>

#include <array>
#include <atomic>
#include <cerrno>
#include <string_view>

#include <thread>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

// Which of `names` a key is; -1 for one that is not there.
template <size_t N> int keyIndex(std::string_view key, const std::array<std::string_view, N> &names)
{
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == key)
            return int(i);
    }
    return -1;
}

// Reads an object's keys: `field(index)` reads the value of each known key
// (the first of a repeated one; later ones and unknown keys are skipped). A
// null or a missing key fails, as every one of these keys is required.
template <size_t N, typename F> bool readObject(Json::Pull &in, const std::array<std::string_view, N> &names, F field)
{
    static_assert(N <= 32);
    if (!in.beginObject())
        return false;
    uint32_t seen = 0;
    std::string_view key;
    while (in.nextKey(key)) {
        const int i = keyIndex(key, names);
        if (i < 0 || (seen & (1u << i))) {
            in.skipValue();
            continue;
        }
        seen |= 1u << i;
        if (in.takeNull()) {
            in.fail();
            return false;
        }
        field(i);
    }
    const uint32_t all = N == 32 ? ~0u : (1u << N) - 1;
    if (in.ok() && seen != all)
        in.fail();
    return in.ok();
}

// A list read into a reused buffer first, so that it ends with exactly its
// size and without regrowing.
template <typename T> QList<T> readList(Json::Pull &in)
{
    thread_local std::vector<T> buffer;
    const size_t mark = buffer.size(); // lists nest: meetings hold segments
    if (in.beginArray()) {
        while (in.nextElement()) {
            buffer.push_back(blank<T>());
            if (!read(in, buffer.back()))
                break;
        }
    }
    QList<T> out;
    if (in.ok()) {
        out.reserve(qsizetype(buffer.size() - mark));
        std::move(buffer.begin() + qsizetype(mark), buffer.end(), std::back_inserter(out));
    }
    buffer.resize(mark, blank<T>());
    return out;
}

} // namespace

QList<TranscriptSegment> decodeCheckedSegments(std::string_view json)
{
    Json::Pull in(QByteArrayView(json.data(), qsizetype(json.size())));
    return readList<TranscriptSegment>(in);
}

namespace {

// A segment's keys, in the order of the cases that read them.
constexpr std::array<std::string_view, 5> kSegmentKeys{ "id", "start", "end", "speaker", "text" };

} // namespace

bool read(Json::Pull &in, TranscriptSegment &out)
{
    return readObject(in, kSegmentKeys, [&](int i) {
        switch (i) {
        case 0:
            out.id = in.uuid();
            break;
        case 1:
            out.start = in.number();
            break;
        case 2:
            out.end = in.number();
            break;
        case 3:
            out.speaker = in.sharedString();
            break;
        case 4:
            out.text = in.string();
            break;
        }
    });
}

bool read(Json::Pull &in, MeetingBookmark &out)
{
    static constexpr std::array<std::string_view, 4> names{ "id", "time", "note", "privateOnly" };
    return readObject(in, names, [&](int i) {
        switch (i) {
        case 0:
            out.id = in.uuid();
            break;
        case 1:
            out.time = in.number();
            break;
        case 2:
            out.note = in.string();
            break;
        case 3:
            out.privateOnly = in.boolean();
            break;
        }
    });
}

namespace {

// A segment checked by every rule read() holds it to, without making it.
bool checkSegment(Json::Pull &in)
{
    return readObject(in, kSegmentKeys, [&](int i) {
        switch (i) {
        case 0:
            in.uuid();
            break;
        case 1:
        case 2:
            in.number();
            break;
        case 3:
        case 4:
            in.checkString();
            break;
        }
    });
}

// Where a reader of bytes in memory may leave transcripts as checked bytes:
// offsets of its Pull count from `base`, which `owner` keeps in memory.
struct Deferral {
    std::shared_ptr<const void> owner;
    const char *base = nullptr;
};

TranscriptSegments checkedSegments(Json::Pull &in, const Deferral &d)
{
    const qsizetype from = in.tokenOffset();
    qsizetype count = 0;
    if (in.beginArray()) {
        while (in.nextElement() && checkSegment(in))
            ++count;
    }
    if (!in.ok())
        return {};
    const qsizetype to = in.tokenOffset();
    return TranscriptSegments::fromCheckedJson(d.owner, std::string_view(d.base + from, size_t(to - from)), count);
}

bool readMeeting(Json::Pull &in, MeetingRecord &out, const Deferral *deferral)
{
    static constexpr std::array<std::string_view, 18> names{ "id", "title", "createdAt", "duration", "audioFileName",
        "status", "progress", "errorMessage", "language", "engineLabel", "segments", "speakers", "summary", "decisions",
        "actionItems", "bookmarks", "isFavorite", "source" };
    return readObject(in, names, [&](int i) {
        switch (i) {
        case 0:
            out.id = in.string();
            break;
        case 1:
            out.title = in.string();
            break;
        case 2:
            out.createdAt = in.date();
            break;
        case 3:
            out.duration = in.number();
            break;
        case 4:
            out.audioFileName = in.string();
            break;
        case 5:
            out.status = in.enumeration<MeetingStatus>();
            break;
        case 6:
            out.progress = in.number();
            break;
        case 7:
            out.errorMessage = in.string();
            break;
        case 8:
            out.language = in.sharedString();
            break;
        case 9:
            out.engineLabel = in.sharedString();
            break;
        case 10:
            if (deferral)
                out.segments = checkedSegments(in, *deferral);
            else
                out.segments = readList<TranscriptSegment>(in);
            break;
        case 11:
            out.speakers = in.stringList(true);
            break;
        case 12:
            out.summary = in.string();
            break;
        case 13:
            out.decisions = in.stringList();
            break;
        case 14:
            out.actionItems = in.stringList();
            break;
        case 15:
            out.bookmarks = readList<MeetingBookmark>(in);
            break;
        case 16:
            out.isFavorite = in.boolean();
            break;
        case 17:
            out.source = in.sharedString();
            break;
        }
    });
}

} // namespace

bool read(Json::Pull &in, MeetingRecord &out)
{
    return readMeeting(in, out, nullptr);
}

template <> std::optional<MeetingRecord> decode<MeetingRecord>(const QByteArray &bytes)
{
    Json::Pull in(bytes);
    MeetingRecord out;
    if (!read(in, out) || !in.finish())
        return std::nullopt;
    return out;
}

static std::optional<QList<MeetingRecord>> readMeetings(Json::Pull &in)
{
    QList<MeetingRecord> out = readList<MeetingRecord>(in);
    if (!in.finish())
        return std::nullopt;
    return out;
}

template <> std::optional<QList<MeetingRecord>> decodeList<MeetingRecord>(QByteArray bytes)
{
    Json::Pull in(bytes);
    return readMeetings(in);
}

namespace {

// Where a meeting starts at or after `from`: the comma before an object that
// opens with "id" and then "title", as meetings are written; -1 when none.
// In valid JSON `{"` always opens an object, so this is an array element;
// whether it is one of the top-level array is for the reader to confirm.
qsizetype nextMeetingStart(std::string_view bytes, qsizetype from)
{
    static constexpr std::string_view head = ",{\"id\":\"";
    static constexpr std::string_view next = "\",\"title\":";
    for (size_t at = bytes.find(head, size_t(from)); at != std::string_view::npos; at = bytes.find(head, at + 1)) {
        size_t p = at + head.size();
        while (p < bytes.size() && bytes[p] != '"')
            p += bytes[p] == '\\' ? 2 : 1;
        if (p < bytes.size() && bytes.substr(p, next.size()) == next)
            return qsizetype(at);
    }
    return -1;
}

// One part of the top-level array, from `begin` (the opening bracket, or the
// comma before a meeting) to `end` (the comma before the next part's first
// meeting, or the end of the bytes). False when the part breaks the rules or
// `end` turns out to be no element boundary of the top-level array.
bool readMeetingsPart(std::string_view bytes, qsizetype begin, qsizetype end, std::vector<MeetingRecord> &out,
    const std::shared_ptr<const void> &deferTo, const std::atomic<bool> *cancel)
{
    // Unless transcripts are left in the bytes, what has been read is given
    // back as the reading goes on, so the file's bytes do not stay resident
    // on top of the records made from them.
    const long page = sysconf(_SC_PAGESIZE);
    uintptr_t released = (uintptr_t(bytes.data() + begin) + page - 1) & ~uintptr_t(page - 1);
    const auto releaseBefore = [&](const char *p) {
        const uintptr_t to = uintptr_t(p) & ~uintptr_t(page - 1);
        if (!deferTo && to >= released + (uintptr_t(4) << 20)) {
            madvise(reinterpret_cast<void *>(released), to - released, MADV_DONTNEED);
            released = to;
        }
    };
    const bool first = begin == 0;
    const bool last = end == qsizetype(bytes.size());
    Json::Pull in(QByteArrayView(bytes.data() + begin, qsizetype(bytes.size()) - begin));
    if (first) {
        if (!in.beginArray())
            return false;
    } else {
        in.continueArray();
    }
    const qsizetype stop = end - begin;
    const Deferral deferral{ deferTo, bytes.data() + begin };
    for (;;) {
        if (!last) {
            const qsizetype at = in.tokenOffset();
            if (at == stop)
                return in.ok();
            if (at > stop)
                return false;
        }
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        if (!in.nextElement())
            break;
        out.push_back(blank<MeetingRecord>());
        if (!readMeeting(in, out.back(), deferTo ? &deferral : nullptr))
            return false;
        releaseBefore(bytes.data() + begin + in.tokenOffset());
    }
    // Only the last part may meet the closing bracket.
    return last && in.ok() && in.finish();
}

// The meetings of `bytes` read on `threads` threads, in a few parts for each
// thread, handed out as the threads get free; none when the parts could not
// be confirmed to add up to the whole array (the bytes break the rules, or
// are laid out otherwise than they are written), so the caller reads them
// front to back instead.
std::optional<QList<MeetingRecord>> readMeetingsInParts(
    std::string_view bytes, int threads, const std::shared_ptr<const void> &deferTo, const std::atomic<bool> *cancel)
{
    const int parts = threads * 4;
    std::vector<qsizetype> bounds{ 0 };
    for (int i = 1; i < parts; ++i) {
        const qsizetype at = nextMeetingStart(bytes, std::max(bounds.back() + 1, qsizetype(bytes.size()) * i / parts));
        if (at < 0)
            break;
        bounds.push_back(at);
    }
    bounds.push_back(qsizetype(bytes.size()));
    const size_t count = bounds.size() - 1;
    std::vector<std::vector<MeetingRecord>> partsRead(count);
    std::unique_ptr<bool[]> ok(new bool[count]());
    std::atomic<size_t> next{ 0 };
    const auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
            ok[i] = readMeetingsPart(bytes, bounds[i], bounds[i + 1], partsRead[i], deferTo, cancel);
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(size_t(threads), count); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers)
        t.join();
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!ok[i])
            return std::nullopt;
        total += partsRead[i].size();
    }
    QList<MeetingRecord> out;
    out.reserve(qsizetype(total));
    for (std::vector<MeetingRecord> &part : partsRead) {
        std::move(part.begin(), part.end(), std::back_inserter(out));
        std::vector<MeetingRecord>().swap(part);
    }
    return out;
}

// A file's bytes in anonymous memory of this process, unmapped when the
// last holder lets go: once read, nothing another program does to the file
// reaches them.
struct OwnedBytes {
    char *data = nullptr;
    size_t size = 0;
    void *mapped = nullptr;
    size_t mappedSize = 0;

    static std::shared_ptr<OwnedBytes> make(size_t size)
    {
        // Large bytes lie in huge pages where the system gives them: filling
        // them then takes a fault for every 2 MiB instead of every page, which
        // is most of what a read into memory of its own costs over reading
        // the file's own pages.
        constexpr size_t kHuge = size_t(2) << 20;
        const bool huge = size >= kHuge;
        const size_t mappedSize = huge ? size + kHuge : size;
        void *map = mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return nullptr;
        auto owned = std::make_shared<OwnedBytes>();
        owned->mapped = map;
        owned->mappedSize = mappedSize;
        owned->data = static_cast<char *>(map);
        if (huge) {
            owned->data = reinterpret_cast<char *>((uintptr_t(map) + kHuge - 1) & ~uintptr_t(kHuge - 1));
            madvise(owned->data, size, MADV_HUGEPAGE);
        }
        owned->size = size;
        return owned;
    }
    ~OwnedBytes()
    {
        if (mapped)
            munmap(mapped, mappedSize);
    }
};

} // namespace

void releaseOwnedPages(std::string_view bytes)
{
    // Only pages wholly inside the bytes: a page shared with other bytes
    // stays as it is.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(bytes.data()) + page - 1) & ~(page - 1);
    const uintptr_t to = (uintptr_t(bytes.data()) + bytes.size()) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

namespace {
StoreRead<MeetingRecord> readMeetingsStoreOnce(
    const QString &path, int threads, Transcripts transcripts, const std::atomic<bool> *cancel)
{
    using StableFile::Outcome;
    if (threads <= 0) {
        // A large file is read in parts on the available cores (its size now
        // only chooses how; the read takes the size of the version it reads).
        constexpr off_t kPartedSize = off_t(8) << 20;
        threads = StableFile::Stamp::of(path).size >= kPartedSize ? std::min(QThread::idealThreadCount(), 4) : 1;
    }
    StoreRead<MeetingRecord> out;
    const auto take = [&out](const StableFile::Result &r) {
        out.outcome = r.outcome;
        out.error = r.error;
        out.stamp = r.stamp;
    };
    if (threads > 1) {
        // Read whole into memory of our own and checked there once: what
        // another program does to the file afterwards (cutting it short,
        // rewriting it in place) reaches neither the records nor the
        // transcripts still to be made from these bytes.
        std::shared_ptr<OwnedBytes> owned;
        take(StableFile::read(
            path,
            [&](int fd, size_t size) {
                if (size == 0)
                    return 0;
                if (!owned || owned->size != size)
                    owned = OwnedBytes::make(size);
                if (!owned)
                    return ENOMEM;
                return StableFile::readBytes(fd, owned->data, size, threads, cancel);
            },
            cancel));
        if (out.outcome != Outcome::read)
            return out;
        if (!owned || out.stamp.size == 0) {
            out.outcome = Outcome::unreadable; // an empty file is no list
            return out;
        }
        const std::string_view bytes(owned->data, owned->size);
        const bool defer = transcripts == Transcripts::onFirstUse;
        const std::shared_ptr<const void> deferTo = defer ? std::shared_ptr<const void>(owned) : nullptr;
        if (auto list = readMeetingsInParts(bytes, threads, deferTo, cancel)) {
            out.records = std::move(*list);
            return out;
        }
        if (cancel && cancel->load()) {
            out.outcome = Outcome::ioError;
            out.error = ECANCELED;
            return out;
        }
        if (defer) {
            // Laid out otherwise than the parts expect: the same bytes front
            // to back (the parts gave none of them back).
            Json::Pull in(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
            if (auto list = readMeetings(in))
                out.records = std::move(*list);
            else
                out.outcome = Outcome::unreadable;
            return out;
        }
        // The parts gave back what they had read: the file is read again,
        // front to back, as a version of its own.
    }
    std::optional<QList<MeetingRecord>> list;
    take(StableFile::read(
        path,
        [&list](int fd, size_t) {
            QFile file;
            if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
                return EIO;
            Json::Pull in(&file);
            list = readMeetings(in);
            return file.error() == QFileDevice::NoError ? 0 : EIO;
        },
        cancel));
    if (out.outcome == Outcome::read) {
        if (list)
            out.records = std::move(*list);
        else
            out.outcome = Outcome::unreadable;
    }
    return out;
}

} // namespace

StoreRead<MeetingRecord> readMeetingsStore(
    const QString &path, int threads, Transcripts transcripts, const std::atomic<bool> *cancel)
{
    return StableFile::readDecoded(
        [&] { return readMeetingsStoreOnce(path, threads, transcripts, cancel); }, cancel);
}

std::optional<QList<MeetingRecord>> readMeetingsFile(
    const QString &path, int threads, Transcripts transcripts, const std::atomic<bool> *cancel)
{
    StoreRead<MeetingRecord> r = readMeetingsStore(path, threads, transcripts, cancel);
    if (r.outcome != StableFile::Outcome::read)
        return std::nullopt;
    return std::move(r.records);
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
        w.key(std::string_view(k.constData(), size_t(k.size())));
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

TranscriptSegments TranscriptSegments::fromCheckedJson(
    std::shared_ptr<const void> owner, std::string_view json, qsizetype count)
{
    TranscriptSegments t;
    t.m_pending = std::make_shared<Pending>();
    t.m_pending->owner = std::move(owner);
    t.m_pending->json = json;
    t.m_pending->count = count;
    return t;
}

const TranscriptSegments::List &TranscriptSegments::list() const
{
    if (!m_pending)
        return m_list;
    Pending &p = *m_pending;
    if (p.done.load(std::memory_order_acquire))
        return p.made;
    // Each thread that asks before the segments are made makes them itself
    // (the first to finish hands them over), so that none waits for another,
    // which may be one of low priority that gets no time.
    std::shared_ptr<const void> owner;
    std::string_view json;
    {
        const std::lock_guard lock(p.mutex);
        if (p.done.load(std::memory_order_relaxed))
            return p.made;
        owner = p.owner; // keeps the bytes while they are read
        json = p.json;
        ++p.making;
    }
    // Checked when the file was read: the same rules cannot fail here.
    List made = RecordJson::decodeCheckedSegments(json);
    const std::lock_guard lock(p.mutex);
    if (!p.done.load(std::memory_order_relaxed)) {
        p.made = std::move(made);
        p.done.store(true, std::memory_order_release);
    }
    if (--p.making == 0 && p.owner) {
        // The last to read the bytes gives back their pages and lets go of them.
        RecordJson::releaseOwnedPages(p.json);
        p.owner.reset();
        p.json = {};
    }
    return p.made;
}

TranscriptSegments::List &TranscriptSegments::edit()
{
    if (m_pending) {
        m_list = list();
        m_pending.reset();
    }
    return m_list;
}

bool TranscriptSegments::isMade() const
{
    return !m_pending || m_pending->done.load(std::memory_order_acquire);
}
