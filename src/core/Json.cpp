#include "core/Json.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <cmath>
#include <limits>

namespace Json {

namespace {

// Forwards the reader's events into the document, with two rules of ours:
// numbers arrive as their text and are converted exactly here, and nesting
// deeper than kMaxDepth stops the parse (the reader recurses per level).
class Builder {
public:
    explicit Builder(rapidjson::Document &doc) : m_doc(doc) {}

    bool Null() { return m_doc.Null(); }
    bool Bool(bool b) { return m_doc.Bool(b); }
    // Not called while numbers arrive as text; kept for the handler concept.
    bool Int(int i) { return m_doc.Int(i); }
    bool Uint(unsigned i) { return m_doc.Uint(i); }
    bool Int64(int64_t i) { return m_doc.Int64(i); }
    bool Uint64(uint64_t i) { return m_doc.Uint64(i); }
    bool Double(double d) { return std::isfinite(d) && m_doc.Double(d); }
    bool RawNumber(const char *s, rapidjson::SizeType len, bool)
    {
        const auto n = readNumber(s, size_t(len));
        if (!n)
            return false;
        if (const auto *i = std::get_if<qint64>(&*n))
            return m_doc.Int64(*i);
        if (const auto *u = std::get_if<quint64>(&*n))
            return m_doc.Uint64(*u);
        return m_doc.Double(std::get<double>(*n));
    }
    bool String(const char *s, rapidjson::SizeType len, bool copy) { return m_doc.String(s, len, copy); }
    bool Key(const char *s, rapidjson::SizeType len, bool copy) { return m_doc.Key(s, len, copy); }
    bool StartObject() { return ++m_depth <= kMaxDepth && m_doc.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { --m_depth; return m_doc.EndObject(n); }
    bool StartArray() { return ++m_depth <= kMaxDepth && m_doc.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { --m_depth; return m_doc.EndArray(n); }

private:
    rapidjson::Document &m_doc;
    int m_depth = 0;
};

template <unsigned Flags, typename Stream> std::optional<rapidjson::Document> build(Stream &stream)
{
    rapidjson::Document doc;
    bool parsed = false;
    auto generate = [&](rapidjson::Document &handler) {
        Builder builder(handler);
        rapidjson::Reader reader;
        parsed = !reader.Parse<Flags | rapidjson::kParseNumbersAsStringsFlag>(stream, builder).IsError();
        return parsed;
    };
    doc.Populate(generate);
    if (!parsed)
        return std::nullopt;
    return doc;
}

// Decimal exponent of the first significant digit of a JSON number's text
// (mantissa digits with an optional fraction and exponent); INT_MIN for zero.
int leadingExponent(const char *s, const char *end)
{
    int position = 0; // of the first significant digit, relative to the decimal point
    bool seen = false, fraction = false;
    int intDigits = 0, leadingFractionZeros = 0;
    for (; s < end && ((*s >= '0' && *s <= '9') || *s == '.'); ++s) {
        if (*s == '.') {
            fraction = true;
            continue;
        }
        if (!seen && *s == '0') {
            if (fraction)
                ++leadingFractionZeros;
            continue;
        }
        if (!seen) {
            seen = true;
            if (fraction)
                position = -(leadingFractionZeros + 1);
        }
        if (!fraction)
            ++intDigits;
    }
    if (!seen)
        return INT_MIN;
    if (intDigits > 0)
        position = intDigits - 1;
    long long exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        const bool negative = s < end && *s == '-';
        if (s < end && (*s == '-' || *s == '+'))
            ++s;
        for (; s < end && *s >= '0' && *s <= '9'; ++s)
            exponent = std::min(exponent * 10 + (*s - '0'), 1LL << 40);
        if (negative)
            exponent = -exponent;
    }
    return int(std::clamp(exponent + position, -(1LL << 30), 1LL << 30));
}

} // namespace

std::optional<Number> readNumber(const char *s, size_t len)
{
    const char *end = s + len;
    if (len == 0)
        return std::nullopt;
    const bool negative = *s == '-';
    const bool whole = std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end;
    if (whole) {
        // "-0" is the negative zero a double writes, not an integer.
        if (negative && len == 2 && s[1] == '0')
            return Number{-0.0};
        if (negative) {
            qint64 i = 0;
            const auto r = std::from_chars(s, end, i);
            if (r.ec == std::errc() && r.ptr == end)
                return Number{i};
        } else {
            quint64 u = 0;
            const auto r = std::from_chars(s, end, u);
            if (r.ec == std::errc() && r.ptr == end) {
                if (u <= quint64(std::numeric_limits<qint64>::max()))
                    return Number{qint64(u)};
                return Number{u};
            }
        }
    }
    double d = 0;
    const auto r = std::from_chars(s, end, d, std::chars_format::general);
    if (r.ptr != end)
        return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double rounds to zero; too large is no double at all.
        if (leadingExponent(negative ? s + 1 : s, end) < 0)
            return Number{negative ? -0.0 : 0.0};
        return std::nullopt;
    }
    if (r.ec != std::errc() || !std::isfinite(d))
        return std::nullopt;
    return Number{d};
}

std::optional<rapidjson::Document> parse(const QByteArray &bytes)
{
    rapidjson::MemoryStream memory(bytes.constData(), size_t(bytes.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    return build<rapidjson::kParseDefaultFlags>(stream);
}

std::optional<rapidjson::Document> parseInPlace(QByteArray &bytes)
{
    // The in-place parser stops at the first NUL: a NUL inside would hide the rest.
    if (bytes.contains('\0'))
        return std::nullopt;
    bytes.detach();
    bytes.append('\0');
    rapidjson::InsituStringStream stream(bytes.data());
    return build<rapidjson::kParseInsituFlag>(stream);
}

std::optional<double> finiteNumber(const Value &v)
{
    if (!v.IsNumber())
        return std::nullopt;
    const double d = v.GetDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

static int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::optional<QUuid> parseUuid(const char *s, size_t len)
{
    // 8-4-4-4-12 hexadecimal digits, either case.
    if (len != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    uchar bytes[16];
    int n = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        const int hi = hexValue(char16_t(uchar(s[i])));
        const int lo = hexValue(char16_t(uchar(s[i + 1])));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[n++] = uchar(hi << 4 | lo);
        ++i;
    }
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

QString toQString(const Value &v)
{
    return QString::fromUtf8(v.GetString(), qsizetype(v.GetStringLength()));
}

ObjectReader::ObjectReader(const Value &v)
{
    if (v.IsObject())
        m_obj = &v;
    else
        m_ok = false;
}

const Value *ObjectReader::field(const char *key)
{
    if (!m_ok)
        return nullptr;
    auto it = m_obj->FindMember(key);
    if (it == m_obj->MemberEnd() || it->value.IsNull())
        return nullptr;
    return &it->value;
}

QString ObjectReader::string(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsString()) {
        m_ok = false;
        return {};
    }
    return toQString(*v);
}

namespace {

// A few recent texts per thread, so that records decoded on that thread share
// one copy of each. Small and bounded: the texts it pays to share are few.
class Interner {
public:
    QString get(const char *s, size_t len)
    {
        for (const Entry &e : m_entries) {
            if (e.bytes.size() == len && std::memcmp(e.bytes.data(), s, len) == 0)
                return e.text;
        }
        QString text = QString::fromUtf8(s, qsizetype(len));
        if (len <= kMaxLength) {
            if (m_entries.size() < kMaxEntries)
                m_entries.push_back(Entry{std::string(s, len), text});
            else
                m_entries[m_next++ % kMaxEntries] = Entry{std::string(s, len), text};
        }
        return text;
    }

private:
    static constexpr size_t kMaxEntries = 16;
    static constexpr size_t kMaxLength = 64;
    struct Entry {
        std::string bytes;
        QString text;
    };
    std::vector<Entry> m_entries;
    size_t m_next = 0;
};

} // namespace

QString ObjectReader::sharedString(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsString()) {
        m_ok = false;
        return {};
    }
    thread_local Interner interner;
    return interner.get(v->GetString(), v->GetStringLength());
}

double ObjectReader::number(const char *key)
{
    const Value *v = field(key);
    const auto d = v ? finiteNumber(*v) : std::nullopt;
    if (!d) {
        m_ok = false;
        return 0;
    }
    return *d;
}

qint64 ObjectReader::integer(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsNumber()) {
        m_ok = false;
        return 0;
    }
    if (v->IsInt64())
        return v->GetInt64();
    if (v->IsUint64()) {
        m_ok = false;
        return 0;
    }
    // Whole numbers written as doubles (12.0) are still integers.
    const double d = v->GetDouble();
    if (d != std::trunc(d) || std::abs(d) > 9.0e15) {
        m_ok = false;
        return 0;
    }
    return qint64(d);
}

bool ObjectReader::boolean(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsBool()) {
        m_ok = false;
        return false;
    }
    return v->GetBool();
}

QUuid ObjectReader::uuid(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsString()) {
        m_ok = false;
        return {};
    }
    auto u = parseUuid(v->GetString(), v->GetStringLength());
    if (!u) {
        m_ok = false;
        return {};
    }
    return *u;
}

Date ObjectReader::date(const char *key)
{
    return Date{number(key)};
}

QStringList ObjectReader::stringList(const char *key)
{
    const Value *a = array(key);
    QStringList out;
    if (!a)
        return out;
    out.reserve(qsizetype(a->Size()));
    for (const auto &v : a->GetArray()) {
        if (!v.IsString()) {
            m_ok = false;
            return {};
        }
        out.append(toQString(v));
    }
    return out;
}

const Value *ObjectReader::array(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsArray()) {
        m_ok = false;
        return nullptr;
    }
    return v;
}

const Value *ObjectReader::object(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsObject()) {
        m_ok = false;
        return nullptr;
    }
    return v;
}

std::optional<QString> ObjectReader::optString(const char *key)
{
    const Value *v = field(key);
    if (!m_ok || !v)
        return std::nullopt;
    if (!v->IsString()) {
        m_ok = false;
        return std::nullopt;
    }
    return toQString(*v);
}

std::optional<Date> ObjectReader::optDate(const char *key)
{
    const Value *v = field(key);
    if (!m_ok || !v)
        return std::nullopt;
    const auto d = finiteNumber(*v);
    if (!d) {
        m_ok = false;
        return std::nullopt;
    }
    return Date{*d};
}

Writer::Writer() : m_w(m_buf) {}

QByteArray Writer::bytes() const
{
    if (!m_ok)
        return {};
    return QByteArray(m_buf.GetString(), qsizetype(m_buf.GetSize()));
}

void Writer::string(const QString &s)
{
    // UTF-16 to UTF-8 into a reused buffer: no allocation per string.
    std::string &out = m_scratch;
    out.clear();
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const char16_t *end = p + s.size();
    for (; p < end; ++p) {
        char32_t c = *p;
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    m_w.String(out.data(), rapidjson::SizeType(out.size()));
}

void Writer::number(double d)
{
    if (!std::isfinite(d)) {
        m_ok = false;
        m_w.Double(0); // keep the writer's structure valid; the result is discarded
        return;
    }
    // Negative zero keeps its sign, so that every finite double reads back
    // bit for bit.
    if (d == 0 && std::signbit(d)) {
        m_w.RawValue("-0", 2, rapidjson::kNumberType);
        return;
    }
    // Whole numbers are written without a fraction, as the reference encoder does.
    if (d == std::trunc(d) && std::abs(d) < 9.0e15)
        m_w.Int64(qint64(d));
    else
        m_w.Double(d);
}

void Writer::uuid(const QUuid &u)
{
    string(uuidText(u));
}

void Writer::stringList(const QStringList &l)
{
    m_w.StartArray();
    for (const QString &s : l)
        string(s);
    m_w.EndArray();
}

QString uuidText(const QUuid &u)
{
    return u.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace Json
