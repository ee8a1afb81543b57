/*
 * Reads JSON text into a rapidjson document, takes typed fields out of its objects, and writes
 * JSON back as bytes or blocks. Reading runs from parse() or parseInPlace() through Builder, which
 * turns number text into exact integers or doubles with readNumber(). An ObjectReader then looks
 * up one object's fields and remembers the first failure in m_ok, so a caller can read a run of
 * fields and judge them together. Writer appends to one buffer through reserve(), tracks commas
 * with m_needComma, and keeps its own m_ok for a non-finite number or a failed sink.
 */
#include "core/Json.h"

#include "core/JsonPull.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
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
    // Reached for each number because build() turns on kParseNumbersAsStringsFlag. Returning false
    // ends the parse with an error, so one number that does not convert, such as 1e400, refuses
    // the whole document.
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
    // The level is counted before it is compared, so kMaxDepth levels pass and the next one stops
    // the parse. Objects and arrays share the count, and each End call gives its level back.
    bool StartObject() { return ++m_depth <= kMaxDepth && m_doc.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { --m_depth; return m_doc.EndObject(n); }
    bool StartArray() { return ++m_depth <= kMaxDepth && m_doc.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { --m_depth; return m_doc.EndArray(n); }

private:
    rapidjson::Document &m_doc;
    int m_depth = 0;
};

// Populate() takes a generator and does not report whether it succeeded, hence the separate parsed
// flag. The generator's false return also keeps Populate() from taking a root value off a
// half-filled stack.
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
        // Zeros before the first significant digit carry no magnitude, but those after the point
        // move it: "0.00123" counts two and gives position -3.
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
    // With digits before the point the count decides: "123.4" has three, so position is 2, and an
    // exponent part of e5 would make the result 7.
    if (intDigits > 0)
        position = intDigits - 1;
    long long exponent = 0;
    if (s < end && (*s == 'e' || *s == 'E')) {
        ++s;
        const bool negative = s < end && *s == '-';
        if (s < end && (*s == '-' || *s == '+'))
            ++s;
        // The exponent saturates at 2^40, so a very long run of exponent digits cannot overflow.
        for (; s < end && *s >= '0' && *s <= '9'; ++s)
            exponent = std::min(exponent * 10 + (*s - '0'), 1LL << 40);
        if (negative)
            exponent = -exponent;
    }
    // The clamp keeps the result inside int and away from INT_MIN, which is kept for zero.
    return int(std::clamp(exponent + position, -(1LL << 30), 1LL << 30));
}

} // namespace

// Tries the narrowest exact type first: whole text becomes a qint64, or a quint64 above the signed
// range, and what fits neither goes on to double. 18446744073709551616 (2^64) therefore comes back
// as a double. The syntax is only checked as far as std::from_chars does; readDouble() checks the
// JSON grammar itself.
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
                // The signed type is preferred wherever it fits, so equal small values have the
                // same type whatever their sign; a quint64 result is above 2^63 - 1.
                if (u <= quint64(std::numeric_limits<qint64>::max()))
                    return Number{qint64(u)};
                return Number{u};
            }
        }
    }
    double d = 0;
    const auto r = std::from_chars(s, end, d, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so anything left over means the text
    // is not one number.
    if (r.ptr != end)
        return std::nullopt;
    // The error is the same for both ends of the range, and d is left unset, so the text itself
    // has to tell them apart: "1e-400" has leading exponent -400 and becomes zero, "1e400" has 400
    // and is refused.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small for a double rounds to zero; too large is no double at all.
        if (leadingExponent(negative ? s + 1 : s, end) < 0)
            return Number{negative ? -0.0 : 0.0};
        return std::nullopt;
    }
    // from_chars also accepts spellings such as "inf" and "nan", which the finite test turns away.
    if (r.ec != std::errc() || !std::isfinite(d))
        return std::nullopt;
    return Number{d};
}

namespace {

// Exact doubles, each of them.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Walks the JSON number grammar once, collecting digits as it goes, and converts short numbers
// with a single operation. "12.50" gives mantissa 1250 and fraction 2, so 1250 / 100 = 12.5.
// Longer or more extreme numbers go to readNumber() after the same grammar check.
std::optional<double> readDouble(const char *s, size_t len)
{
    const char *p = s;
    const char *end = s + len;
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    if (p == end)
        return std::nullopt;
    uint64_t mantissa = 0;
    int digits = 0;    // significant digits taken into the mantissa
    int fraction = 0;  // of them, after the point
    bool exact = true; // mantissa holds every significant digit
    const auto take = [&](char c, bool inFraction) {
        // Leading zeros use up no digit, but after the point they still shift the value: "0.05"
        // ends with mantissa 5 and fraction 2.
        if (digits == 0 && c == '0') {
            if (inFraction)
                ++fraction;
            return;
        }
        // Nineteen digits always fit, as 10^19 - 1 is below 2^64. Digits past that are dropped and
        // clear exact, which rules out the short conversion below.
        if (digits < 19) {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
            if (inFraction)
                ++fraction;
        } else {
            exact = false;
        }
    };
    // A leading zero must stand alone: for "012" the 1 is left unread and the test for the end of
    // the text refuses it.
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        for (; p < end && isDigit(*p); ++p)
            take(*p, false);
    } else {
        return std::nullopt;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p))
            return std::nullopt;
        for (; p < end && isDigit(*p); ++p)
            take(*p, true);
    }
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        if (p == end || !isDigit(*p))
            return std::nullopt;
        // The cap keeps the int from overflowing and is still far outside the range of powers the
        // short conversion accepts.
        for (; p < end && isDigit(*p); ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 100000);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (p != end)
        return std::nullopt;

    // Up to 15 digits and a power of ten within 10^22: both are exact
    // doubles, so one multiplication or division rounds correctly.
    const int power = exponent - fraction;
    if (exact && digits <= 15 && power >= -22 && power <= 22) {
        double d = double(mantissa);
        d = power >= 0 ? d * kPowersOfTen[power] : d / kPowersOfTen[-power];
        return negative ? -d : d;
    }
    // The whole text is converted again here, since mantissa may have lost digits. A result too
    // large for a double is refused; a whole number held as an integer is rounded once, in the
    // visit.
    const auto n = readNumber(s, len);
    if (!n)
        return std::nullopt;
    return std::visit([](auto v) { return double(v); }, *n);
}

// Leaves bytes as they are, and strings are copied into the document, so bytes need not outlive
// it.
std::optional<rapidjson::Document> parse(const QByteArray &bytes)
{
    // A NUL byte is no JSON anywhere (in a string it would have to be
    // escaped), and the reader takes the first one for the end of its input:
    // "123" and a NUL would pass as "123".
    if (bytes.contains('\0'))
        return std::nullopt;
    // The plain memory stream, not an encoded one: a byte order mark is no
    // JSON either, and the encoded stream would skip one, or even half of one.
    rapidjson::MemoryStream stream(bytes.constData(), size_t(bytes.size()));
    return build<rapidjson::kParseDefaultFlags>(stream);
}

// Strings in the returned document point into the buffer of bytes, so bytes must outlive it and
// stay unmodified. The parser unescapes in place, and the added NUL stays at the end even when
// parsing fails, so a second call on the same bytes returns nothing.
std::optional<rapidjson::Document> parseInPlace(QByteArray &bytes)
{
    // The in-place parser stops at the first NUL: a NUL inside would hide the rest.
    if (bytes.contains('\0'))
        return std::nullopt;
    // Other QByteArrays may share this buffer, and the parser is about to write into it.
    bytes.detach();
    // The stream needs a NUL to end on. Appending can move the buffer, so the data pointer is
    // taken only afterwards.
    bytes.append('\0');
    rapidjson::InsituStringStream stream(bytes.data());
    return build<rapidjson::kParseInsituFlag>(stream);
}

// Integers are accepted too and converted, so one beyond 2^53 may come back rounded.
std::optional<double> finiteNumber(const Value &v)
{
    if (!v.IsNumber())
        return std::nullopt;
    const double d = v.GetDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

namespace {

// The value of each hexadecimal digit; -1 for every other byte.
constexpr std::array<signed char, 256> kHexValues = [] {
    std::array<signed char, 256> t{};
    // The fill has to be -1 and not zero, because 0 is the value of a real digit.
    for (auto &v : t)
        v = -1;
    for (int c = 0; c < 10; ++c)
        t[size_t('0' + c)] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
        t[size_t('a' + c)] = static_cast<signed char>(10 + c);
        t[size_t('A' + c)] = static_cast<signed char>(10 + c);
    }
    return t;
}();

} // namespace

// The length is tested first, which keeps the fixed positions of the dashes and digits inside the
// text.
std::optional<QUuid> parseUuid(const char *s, size_t len)
{
    // 8-4-4-4-12 hexadecimal digits, either case.
    if (len != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    // Where each byte's two digits start; the gaps step over the dashes at 8, 13, 18 and 23.
    static constexpr int kPairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    uchar bytes[16];
    int bad = 0;
    for (int n = 0; n < 16; ++n) {
        const int hi = kHexValues[uchar(s[kPairs[n]])];
        const int lo = kHexValues[uchar(s[kPairs[n] + 1])];
        // A lookup of -1 sets the sign bit and nothing clears it again, so one test after the loop
        // covers all 32 digits.
        bad |= hi | lo;
        bytes[n] = uchar(hi << 4 | lo);
    }
    if (bad < 0)
        return std::nullopt;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char *>(bytes), 16));
}

// Gives 0 to 15, or -1 when c is no hexadecimal digit.
int hexDigit(char c)
{
    return kHexValues[uchar(c)];
}

QString toQString(const Value &v)
{
    return stringFromUtf8(v.GetString(), v.GetStringLength());
}

// Keeps a pointer to v, not a copy, so v must outlive the reader. When v is no object, m_ok starts
// out false and each read gives its empty value.
ObjectReader::ObjectReader(const Value &v)
{
    if (v.IsObject())
        m_obj = &v;
    else
        m_ok = false;
}

// A missing key and a null value look the same to callers. Neither touches m_ok here: the required
// readers turn a null pointer into a failure, the optional ones into an empty result. After a
// failure no later field is looked up, so values read from then on mean nothing.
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

QString ObjectReader::sharedString(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsString()) {
        m_ok = false;
        return {};
    }
    // One interner per thread needs no lock, and it serves all readers on that thread until the
    // thread ends.
    thread_local Interner interner;
    return interner.get(std::string_view(v->GetString(), v->GetStringLength()));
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

// Takes integers over the full qint64 range, but numbers held as doubles only within 9.0e15 either
// way.
qint64 ObjectReader::integer(const char *key)
{
    const Value *v = field(key);
    if (!v || !v->IsNumber()) {
        m_ok = false;
        return 0;
    }
    if (v->IsInt64())
        return v->GetInt64();
    // Values that fit qint64 have returned already, so this is 2^63 or more and has no signed
    // form.
    if (v->IsUint64()) {
        m_ok = false;
        return 0;
    }
    // Whole numbers written as doubles (12.0) are still integers.
    const double d = v->GetDouble();
    // Up to 9.0e15, just under 2^53, a double holds each whole number exactly. The bound also
    // keeps the cast below in range: 12.5 and 1e300 both fail here.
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

// On failure this is Date{0}, which only m_ok tells from a real zero.
Date ObjectReader::date(const char *key)
{
    return Date{number(key)};
}

// One element that is no string, null included, fails the reader and drops the whole list. An
// empty array is valid and gives the same empty list, so m_ok has to tell the two apart.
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

// The pointer leads into the parsed document and lasts only as long as that does.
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

// An absent or null field gives nullopt and leaves m_ok alone, while a value of the wrong type
// gives nullopt and clears it.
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

namespace {

// The starting buffer of a writer with a sink, 1 MiB.
constexpr qsizetype kWriterBlock = qsizetype(1) << 20;

constexpr uint64_t kIntPowersOfTen[] = {1ULL,
                                        10ULL,
                                        100ULL,
                                        1000ULL,
                                        10000ULL,
                                        100000ULL,
                                        1000000ULL,
                                        10000000ULL,
                                        100000000ULL,
                                        1000000000ULL,
                                        10000000000ULL,
                                        100000000000ULL,
                                        1000000000000ULL,
                                        10000000000000ULL,
                                        100000000000000ULL,
                                        1000000000000000ULL};

// No plus sign and no padding: 21 gives "21" and -7 gives "-7".
char *writeExponent(char *out, int e)
{
    if (e < 0) {
        *out++ = '-';
        e = -e;
    }
    return std::to_chars(out, out + 8, e).ptr;
}

// Digits d1..dn standing for 0.d1..dn x 10^kk, laid out as the stored
// files always had them: plain up to 21 integer digits, 0.00ddd down to
// 10^-6, else d.ddde-7.
char *layOut(char *out, const char *digits, int length, int kk)
{
    // All digits lie before the point: "15" with kk 3 becomes "150.0". The ".0" makes readNumber()
    // read it back as a double, not an integer.
    if (length <= kk && kk <= 21) {
        out = std::copy(digits, digits + length, out);
        out = std::fill_n(out, kk - length, '0');
        *out++ = '.';
        *out++ = '0';
        return out;
    }
    // The point falls among the digits: "15" with kk 1 becomes "1.5".
    if (0 < kk && kk <= 21) {
        out = std::copy(digits, digits + kk, out);
        *out++ = '.';
        return std::copy(digits + kk, digits + length, out);
    }
    // The value is below 1: "15" with kk -1 becomes "0.015".
    if (-6 < kk && kk <= 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -kk, '0');
        return std::copy(digits, digits + length, out);
    }
    *out++ = digits[0];
    // The point is written only when digits follow it: "15" with kk -6 becomes "1.5e-7", a lone
    // "1" becomes "1e-7".
    if (length > 1) {
        *out++ = '.';
        out = std::copy(digits + 1, digits + length, out);
    }
    *out++ = 'e';
    return writeExponent(out, kk - 1);
}

} // namespace

// Writes at out without a closing NUL and returns the position after the last character. The value
// must be finite and the caller must provide the room; Writer::number() sees to both.
char *writeNumber(char *out, double d)
{
    // Negative zero keeps its sign, so that every finite double reads back
    // bit for bit.
    if (d == 0 && std::signbit(d)) {
        *out++ = '-';
        *out++ = '0';
        return out;
    }
    // Whole numbers are written without a fraction, as the reference encoder does.
    if (d == std::trunc(d) && std::abs(d) < 9.0e15)
        return std::to_chars(out, out + 24, qint64(d)).ptr;
    if (d < 0)
        *out++ = '-';
    const double a = std::abs(d);
    if (a >= 1e-3 && a < 1e15) {
        // Few decimals (times, durations): the first k for which m / 10^k is
        // exactly this double. Below 10^15 at most one decimal of up to 15
        // digits rounds to a given double, so this is the shortest form.
        for (int k = 1; k <= 15; ++k) {
            const double scaled = a * kPowersOfTen[k];
            if (scaled >= 1e15)
                break;
            // The multiplication may be slightly off, so the product is rounded and the division
            // then proves the result. For 1.05, k = 1 gives 10 and fails, k = 2 gives 105 and 105
            // / 100 is the same double.
            const double m = std::nearbyint(scaled);
            if (m / kPowersOfTen[k] != a)
                continue;
            const auto whole = uint64_t(m);
            const uint64_t pow = kIntPowersOfTen[k];
            out = std::to_chars(out, out + 24, whole / pow).ptr;
            *out++ = '.';
            char fraction[16];
            const char *end = std::to_chars(fraction, fraction + 16, whole % pow).ptr;
            // The remainder loses its leading zeros: 105 % 100 prints as "5", and one zero is put
            // back to make "1.05".
            out = std::fill_n(out, k - int(end - fraction), '0');
            return std::copy(static_cast<const char *>(fraction), end, out);
        }
    }
    // The shortest digits that read back exactly, from the standard library.
    char text[40];
    const char *end = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific).ptr;
    char digits[24];
    int length = 0;
    const char *p = text;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.')
            digits[length++] = *p;
    }
    int exponent = 0;
    // from_chars takes a minus sign but no plus, so a plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    // Scientific form has one digit before the point, layOut() has none, hence the extra 1:
    // "1.5e-07" becomes digits "15" with kk -6.
    return layOut(out, digits, length, exponent + 1);
}

Writer::Writer() = default;

Writer::Writer(Sink sink) : m_sink(std::move(sink))
{
    m_out.resize(kWriterBlock);
}

// The size of m_out is the room there is; m_size is what has been written. This returns the write
// position without moving it, so the caller adds what it really wrote to m_size. The pointer holds
// only until the next call, which may flush or move the buffer. With a sink the buffer grows only
// for a single piece larger than all of it.
char *Writer::reserve(qsizetype n)
{
    if (m_size + n > m_out.size()) {
        if (m_sink)
            flush();
        if (m_size + n > m_out.size())
            m_out.resize(std::max({m_size + n, m_out.size() * 2, qsizetype(256)}));
    }
    return m_out.data() + m_size;
}

// Without a sink this keeps the bytes and only reports m_ok. Once a failure is recorded, later
// blocks are dropped rather than sent, and m_size still returns to zero so that writing can go on
// without growing the buffer.
bool Writer::flush()
{
    if (m_sink && m_size > 0) {
        if (m_ok && !m_sink(m_out.constData(), m_size))
            m_ok = false;
        m_size = 0;
    }
    return m_ok;
}

// A copy of what is in the buffer; with a sink, blocks already flushed are not part of it.
QByteArray Writer::bytes() const
{
    if (!m_ok)
        return {};
    return QByteArray(m_out.constData(), m_size);
}

QByteArray Writer::takeBytes()
{
    if (!m_ok)
        return {};
    // Cuts off the unused room, so the array handed over ends with the text. m_out is left empty
    // and reserve() grows it again.
    m_out.resize(m_size);
    m_size = 0;
    return std::exchange(m_out, QByteArray());
}

// The separator comes before the bracket, because the container is itself an element of what
// surrounds it; its own first element then needs none.
void Writer::open(char c)
{
    separate();
    *reserve(1) = c;
    ++m_size;
    m_needComma = false;
}

// No separator here, so an empty container closes cleanly, and the closed container counts as a
// value that the next one must be separated from.
void Writer::close(char c)
{
    *reserve(1) = c;
    ++m_size;
    m_needComma = true;
}

namespace {

// What a character below 0x80 turns into inside a string: 0 for itself,
// 'u' for \u00XX, else the letter after the backslash.
constexpr std::array<char, 128> kEscapes = [] {
    std::array<char, 128> t{};
    for (int c = 0; c < 0x20; ++c)
        t[size_t(c)] = 'u';
    // The named escapes overwrite the 'u' set by the loop, so they have to come after it.
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline char *escapeAscii(char *o, char c)
{
    const char e = kEscapes[size_t(uchar(c))];
    if (!e) {
        *o++ = c;
        return o;
    }
    *o++ = '\\';
    *o++ = e;
    if (e == 'u') {
        *o++ = '0';
        *o++ = '0';
        *o++ = kHexDigits[uchar(c) >> 4];
        *o++ = kHexDigits[uchar(c) & 15];
    }
    return o;
}

} // namespace

// Reserves the worst case once, so the loop writes without checking for room, and m_size then
// grows only by the bytes used.
void Writer::string(const QString &s)
{
    separate();
    const qsizetype n = s.size();
    // At most six bytes a unit (\u001F); a surrogate pair takes four for two.
    char *o = reserve(n * 6 + 2);
    char *const start = o;
    *o++ = '"';
    const auto *p = reinterpret_cast<const char16_t *>(s.utf16());
    const char16_t *end = p + n;
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            o = escapeAscii(o, char(c));
            continue;
        }
        // Joins a pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
        // written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    *o++ = '"';
    m_size += o - start;
    m_needComma = true;
}

// Writes only the quoted text; separators and m_needComma are left to key(). Bytes from 0x80 up
// pass through unchanged, so the input must already be valid UTF-8.
void Writer::utf8String(const char *s, qsizetype n)
{
    char *o = reserve(n * 6 + 2);
    char *const start = o;
    *o++ = '"';
    for (qsizetype i = 0; i < n; ++i)
        o = uchar(s[i]) < 0x80 ? escapeAscii(o, s[i]) : (*o = s[i], o + 1);
    *o++ = '"';
    m_size += o - start;
}

void Writer::key(std::string_view k)
{
    separate();
    utf8String(k.data(), qsizetype(k.size()));
    *reserve(1) = ':';
    ++m_size;
    // The value after the colon must not get a comma in front of it.
    m_needComma = false;
}

// Nothing is escaped, so the text must hold no quote, backslash or control character, and it must
// end in a NUL.
void Writer::ascii(const char *plain)
{
    separate();
    const qsizetype n = qsizetype(std::strlen(plain));
    char *o = reserve(n + 2);
    *o++ = '"';
    o = std::copy(plain, plain + n, o);
    *o = '"';
    m_size += n + 2;
    m_needComma = true;
}

void Writer::number(double d)
{
    separate();
    m_needComma = true;
    // JSON has no form for NaN or infinity. The 0 only keeps the text well formed; with m_ok
    // false, bytes() returns nothing and flush() sends no further block, though blocks sent
    // earlier stay sent.
    if (!std::isfinite(d)) {
        m_ok = false; // the whole document is refused
        *reserve(1) = '0';
        ++m_size;
        return;
    }
    char *o = reserve(40);
    m_size += writeNumber(o, d) - o;
}

void Writer::integer(qint64 i)
{
    separate();
    char *o = reserve(24);
    m_size += std::to_chars(o, o + 24, i).ptr - o;
    m_needComma = true;
}

void Writer::boolean(bool b)
{
    separate();
    char *o = reserve(5);
    const char *text = b ? "true" : "false";
    const qsizetype n = b ? 4 : 5;
    std::copy(text, text + n, o);
    m_size += n;
    m_needComma = true;
}

void Writer::uuid(const QUuid &u)
{
    separate();
    // The stored form: upper-case 8-4-4-4-12.
    char *o = reserve(38);
    // Fills the digits from the right, so leading zeros are kept and each group has its full
    // width.
    const auto hex = [&o](uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            o[i] = kHexDigits[v & 15], v >>= 4;
        o += digits;
    };
    *o++ = '"';
    hex(u.data1, 8);
    *o++ = '-';
    hex(u.data2, 4);
    *o++ = '-';
    hex(u.data3, 4);
    *o++ = '-';
    // The first two bytes of data4 form the fourth group; the other six are gathered into the
    // twelve digits of the last.
    hex(uint64_t(u.data4[0]) << 8 | u.data4[1], 4);
    *o++ = '-';
    uint64_t node = 0;
    for (int i = 2; i < 8; ++i)
        node = node << 8 | u.data4[i];
    hex(node, 12);
    *o = '"';
    m_size += 38;
    m_needComma = true;
}

void Writer::stringList(const QStringList &l)
{
    startArray();
    for (const QString &s : l)
        string(s);
    endArray();
}

// The same upper-case form that Writer::uuid() writes, without the quotes; toString() itself gives
// lower case.
QString uuidText(const QUuid &u)
{
    return u.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace Json
