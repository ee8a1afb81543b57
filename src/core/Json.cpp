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
    const QString s = string(key);
    if (!m_ok)
        return {};
    // Only the plain 36-character hyphenated form, in either case.
    if (s.size() != 36) {
        m_ok = false;
        return {};
    }
    QUuid u = QUuid::fromString(s);
    if (u.isNull() && s != QLatin1String("00000000-0000-0000-0000-000000000000")) {
        m_ok = false;
        return {};
    }
    return u;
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
    const QByteArray u = s.toUtf8();
    m_w.String(u.constData(), rapidjson::SizeType(u.size()));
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
