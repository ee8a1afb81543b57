#include "core/Json.h"

#include <cmath>

namespace Json {

std::optional<rapidjson::Document> parse(const QByteArray &bytes)
{
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(bytes.constData(), size_t(bytes.size()));
    if (doc.HasParseError())
        return std::nullopt;
    return doc;
}

std::optional<rapidjson::Document> parseInPlace(QByteArray &bytes)
{
    rapidjson::Document doc;
    // The in-place parser stops at the first NUL: a NUL inside would hide the rest.
    if (bytes.contains('\0'))
        return std::nullopt;
    bytes.detach();
    bytes.append('\0');
    doc.ParseInsitu<rapidjson::kParseFullPrecisionFlag>(bytes.data());
    if (doc.HasParseError())
        return std::nullopt;
    return doc;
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

double ObjectReader::number(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsNumber()) {
        m_ok = false;
        return 0;
    }
    return v->GetDouble();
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
    if (!v->IsNumber()) {
        m_ok = false;
        return std::nullopt;
    }
    return Date{v->GetDouble()};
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
