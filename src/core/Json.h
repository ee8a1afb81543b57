#pragma once

// Strict JSON reading and checked writing over RapidJSON.
//
// Reading: every required key must be present with the right type; a missing
// key, a null, a wrong type or an unknown enumeration text fails the whole
// document. Unknown keys are ignored. Optional keys may be absent or null.
// Writing: a non-finite number fails the whole document instead of turning
// into null.

#include "core/Date.h"
#include "core/Enums.h"

#include <QByteArray>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <rapidjson/document.h>

namespace Json {

using Value = rapidjson::Value;

// Parses a whole document; none for invalid JSON (trailing garbage, a NUL
// byte and a byte order mark included), for nesting deeper than kMaxDepth, and for a number beyond the range of a
// double. Numbers are converted exactly (correctly rounded; one too small for
// a double reads as zero); integers stay integers.
std::optional<rapidjson::Document> parse(const QByteArray &bytes);
// The same, parsing inside `bytes` itself (its strings are then used in
// place): `bytes` must outlive the document.
std::optional<rapidjson::Document> parseInPlace(QByteArray &bytes);
inline constexpr int kMaxDepth = 512;

// A JSON number's value from its text: an integer when it has neither a
// fraction nor an exponent and fits 64 bits, else the nearest double; none
// when it is beyond the range of a double. "-0" is the double -0.0.
using Number = std::variant<qint64, quint64, double>;
std::optional<Number> readNumber(const char *s, size_t len);

// The same as a double, the text first checked against JSON's number
// grammar; none for text that is no JSON number.
std::optional<double> readDouble(const char *s, size_t len);

// The value of a number that is finite; none for anything else. Every reader
// takes its numbers through this or ObjectReader.
std::optional<double> finiteNumber(const Value &v);

// A hexadecimal digit's value, either case; -1 for any other character.
int hexDigit(char c);

// The plain 36-character hyphenated form, in either case.
std::optional<QUuid> parseUuid(const char *s, size_t len);

QString toQString(const Value &v); // v must be a string

// Reads fields of one object. The first failure sticks: ok() stays false and
// later reads return defaults.
class ObjectReader {
public:
    explicit ObjectReader(const Value &v);
    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

    const Value *field(const char *key); // present and not null, else none
    QString string(const char *key);
    // The same for texts that repeat across records (speaker names, engine
    // labels, languages): equal texts share one string.
    QString sharedString(const char *key);
    double number(const char *key);
    qint64 integer(const char *key);
    bool boolean(const char *key);
    QUuid uuid(const char *key);
    Date date(const char *key);
    QStringList stringList(const char *key);
    const Value *array(const char *key);
    const Value *object(const char *key);
    template <typename E> E enumeration(const char *key)
    {
        const QString raw = string(key);
        if (!m_ok)
            return E(0);
        auto e = enumFromRaw<E>(raw);
        if (!e) {
            m_ok = false;
            return E(0);
        }
        return *e;
    }

    std::optional<QString> optString(const char *key);
    std::optional<Date> optDate(const char *key);

private:
    const Value *m_obj = nullptr;
    bool m_ok = true;
};

// Writes compact JSON: into memory, or in blocks to a sink (a file being
// saved), so that a large document is never held whole.
class Writer {
public:
    Writer();
    // Hands the text to `sink` block by block; a sink that fails fails the writer.
    using Sink = std::function<bool(const char *data, qsizetype size)>;
    explicit Writer(Sink sink);

    bool ok() const { return m_ok; }
    QByteArray bytes() const; // the document written to memory; empty when !ok()
    QByteArray takeBytes();   // the same, moved out
    bool flush();             // hands what is buffered to the sink; ok()

    void startObject() { open('{'); }
    void endObject() { close('}'); }
    void startArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view k);

    void string(const QString &s);
    void number(double d);
    void integer(qint64 i);
    void boolean(bool b);
    void uuid(const QUuid &u);
    void date(const Date &d) { number(d.sinceReference); }
    void stringList(const QStringList &l);
    template <typename E> void enumeration(E e) { ascii(EnumNames<E>::names[int(e)]); }

    // key + value shorthands
    void field(std::string_view k, const QString &s) { key(k); string(s); }
    void field(std::string_view k, double d) { key(k); number(d); }
    void field(std::string_view k, bool b) { key(k); boolean(b); }
    void field(std::string_view k, const QStringList &l) { key(k); stringList(l); }
    void field(std::string_view k, const QUuid &u) { key(k); uuid(u); }
    void field(std::string_view k, const Date &d) { key(k); date(d); }
    void optField(std::string_view k, const std::optional<QString> &s) { if (s) field(k, *s); }
    void optField(std::string_view k, const std::optional<Date> &d) { if (d) field(k, *d); }

private:
    char *reserve(qsizetype n); // room for n more bytes at m_out[m_size]
    void separate()
    {
        if (m_needComma) {
            *reserve(1) = ',';
            ++m_size;
        }
    }
    void open(char c);
    void close(char c);
    void ascii(const char *plain); // a string with nothing to escape
    void utf8String(const char *s, qsizetype n);

    QByteArray m_out;
    qsizetype m_size = 0;
    Sink m_sink;
    bool m_needComma = false;
    bool m_ok = true;
};

// The shortest text that reads back as exactly `d` (finite), in the layout
// of the stored files: whole numbers below 9e15 without a fraction, others
// as 12.5, 0.001 or 1.5e-7.
char *writeNumber(char *out, double d);

// Upper-case hyphenated text of a UUID, the stored form.
QString uuidText(const QUuid &u);

} // namespace Json
