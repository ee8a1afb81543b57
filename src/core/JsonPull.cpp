/*
 * Reads JSON in one forward pass over a window of bytes, m_pos to m_end, which is either the
 * caller's memory or a block refilled from a device. Callers open a container, loop on the next
 * key or element, and must read or skip one value for each key or element they are given. Texts
 * come back as raw UTF-8 views into the block or a scratch buffer and are turned into a QString, a
 * UUID or a key copy before the next read. A fault clears m_ok, which the container loops and
 * value readers test, so loops end by themselves and callers can check ok() once at the end.
 */
#include "core/JsonPull.h"

#include "core/Json.h"

#include <QIODevice>

#include <cstring>
#include <utility>

namespace Json {

namespace {

// 1 MiB, the starting capacity only: refill() enlarges the block when a single value does not fit.
constexpr size_t kBlockSize = size_t(1) << 20;

// Multiplying by this copies one byte value into all eight bytes: kOnes * 0x20 is
// 0x2020202020202020.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
// The top bit of each byte, which is set exactly for bytes outside ASCII.
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes of v is a quote, a backslash or a control
// character: the bytes a string's plain run stops at.
inline bool hasStringStop(uint64_t v)
{
    // Subtracting one sets the top bit of a zero byte by borrowing; & ~x drops bytes that had that
    // bit already. A borrow can mark a wrong byte only above a real hit, so the yes or no answer
    // stays exact, though not the position.
    const auto zeroByte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    // The same borrow with 0x20: 0x1F - 0x20 gives 0xFF and is marked, 0x20 - 0x20 gives 0 and is
    // not. Bytes from 0x80 up are masked out by ~v, so UTF-8 text does not stop the run.
    const uint64_t below20 = (v - kOnes * 0x20) & ~v & kHighs;
    return (zeroByte(v ^ (kOnes * '"')) | zeroByte(v ^ (kOnes * '\\')) | below20) != 0;
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Tells only which characters may occur in a number, not their order; readDouble checks the
// grammar of the collected run.
inline bool isNumberChar(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

} // namespace

QString stringFromUtf8(const char *s, size_t n)
{
    // Length of the leading ASCII run, found eight bytes at a time and then byte by byte. Pure
    // ASCII text, the empty text included, needs no decoding.
    size_t ascii = 0;
    for (; ascii + 8 <= n; ascii += 8) {
        uint64_t v;
        std::memcpy(&v, s + ascii, 8);
        if (v & kHighs)
            break;
    }
    while (ascii < n && uchar(s[ascii]) < 0x80)
        ++ascii;
    if (ascii == n)
        return QString::fromLatin1(s, qsizetype(n));

    // Decoded into a reused buffer first, so that the string gets exactly
    // its length (QString::fromUtf8 keeps room for one unit per byte).
    thread_local std::u16string buffer;
    // n units are always enough: no UTF-8 sequence yields more UTF-16 units than it has bytes
    // (four bytes give two). The buffer only grows, and each thread has its own.
    if (buffer.size() < n)
        buffer.resize(std::max(n, size_t(256)));
    char16_t *out = buffer.data();
    for (size_t i = 0; i < ascii; ++i)
        *out++ = char16_t(uchar(s[i]));
    const auto *p = reinterpret_cast<const uchar *>(s) + ascii;
    const auto *end = reinterpret_cast<const uchar *>(s) + n;
    const auto continuation = [](uchar c) { return (c & 0xC0) == 0x80; };
    // The ranges admit only well-formed UTF-8: C0, C1, E0 below A0 and F0 below 90 would be
    // overlong, ED from A0 up would encode a surrogate, and F4 from 90 up would pass U+10FFFF. All
    // of these end in the Qt fallback, which decodes the whole text afresh.
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            *out++ = c;
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && continuation(p[1])) {
            *out++ = char16_t((c & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF && end - p >= 3 && continuation(p[1]) && continuation(p[2])
            && (c != 0xE0 || p[1] >= 0xA0) && (c != 0xED || p[1] < 0xA0)
            && !(c == 0xEF && p[1] == 0xBB && p[2] == 0xBF)) {
            // (A byte order mark is left to Qt's own rules below.)
            *out++ = char16_t((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && end - p >= 4 && continuation(p[1]) && continuation(p[2])
            && continuation(p[3]) && (c != 0xF0 || p[1] >= 0x90) && (c != 0xF4 || p[1] < 0x90)) {
            // Beyond 16 bits, so a surrogate pair is written: F0 9F 98 80 gives u = 0x1F600, less
            // 0x10000 is 0xF600, whose upper and lower ten bits make D83D and DE00.
            const char32_t u = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6
                | char32_t(p[3] & 0x3F);
            *out++ = char16_t(0xD800 + ((u - 0x10000) >> 10));
            *out++ = char16_t(0xDC00 + ((u - 0x10000) & 0x3FF));
            p += 4;
        } else {
            // Ill-formed: the replacement characters are Qt's to choose.
            return QString::fromUtf8(s, qsizetype(n));
        }
    }
    return QString(reinterpret_cast<const QChar *>(buffer.data()), qsizetype(out - buffer.data()));
}

QString Interner::get(std::string_view bytes)
{
    // A linear search is enough, as the table holds at most kMaxEntries short texts.
    for (const Entry &e : m_entries) {
        if (e.bytes == bytes)
            return e.text;
    }
    QString text = stringFromUtf8(bytes.data(), bytes.size());
    // Longer texts are returned without being stored. Once the table is full, slots are
    // overwritten in turn from the first; strings already handed out keep their own share of the
    // data.
    if (bytes.size() <= kMaxLength) {
        if (m_entries.size() < kMaxEntries)
            m_entries.push_back(Entry{ std::string(bytes), text });
        else
            m_entries[m_next++ % kMaxEntries] = Entry{ std::string(bytes), text };
    }
    return text;
}

// m_eof keeps its default of true here, so refill() only compares lengths and never touches the
// block or the device.
Pull::Pull(QByteArrayView bytes)
    : m_start(bytes.data())
    , m_pos(bytes.data())
    , m_end(bytes.data() + bytes.size())
{
}

// The device is not owned and must outlive the reading. m_start stays null, so token offsets have
// no meaning in this mode.
Pull::Pull(QIODevice *device)
    : m_device(device)
    , m_block(new char[kBlockSize])
    , m_capacity(kBlockSize)
    , m_eof(false)
{
    // An empty window: the first read of a character triggers the first refill.
    m_pos = m_end = m_block.get();
}

Pull::~Pull() = default;

// Makes at least `need` bytes available from m_pos, or returns false at the end of input. Unread
// bytes may move, so pointers and views into the block are invalid afterwards; callers keep
// offsets from m_pos instead.
bool Pull::refill(size_t need)
{
    size_t have = size_t(m_end - m_pos);
    if (m_eof)
        return have >= need;
    // Unread bytes go to the front, leaving the rest of the block free to read into. The ranges
    // may overlap, hence memmove.
    if (m_pos != m_block.get()) {
        std::memmove(m_block.get(), m_pos, have);
        m_pos = m_block.get();
        m_end = m_pos + have;
    }
    if (need > m_capacity) {
        // One value longer than a block: the block grows to hold it.
        const size_t capacity = std::max(need, m_capacity * 2);
        std::unique_ptr<char[]> bigger(new char[capacity]);
        std::memcpy(bigger.get(), m_pos, have);
        m_block = std::move(bigger);
        m_capacity = capacity;
        m_pos = m_block.get();
        m_end = m_pos + have;
    }
    // A device may deliver less than asked, so reading goes on until `need` is met. The space
    // asked for is never zero, since have < need <= m_capacity.
    while (have < need && !m_eof) {
        const qint64 n = m_device->read(m_block.get() + have, qint64(m_capacity - have));
        // Both end of data and a read error stop all further reading, but only the error fails the
        // document here.
        if (n <= 0) {
            m_eof = true;
            if (n < 0)
                m_ok = false;
            break;
        }
        have += size_t(n);
        m_end = m_pos + have;
    }
    return have >= need;
}

bool Pull::ensure(size_t need)
{
    return size_t(m_end - m_pos) >= need || refill(need);
}

// Leaves the character it returns unconsumed, and does not look at m_ok; callers do that
// themselves.
char Pull::peekAfterSpace()
{
    for (;;) {
        while (m_pos < m_end) {
            const char c = *m_pos;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return c;
            ++m_pos;
        }
        if (!refill(1))
            return '\0'; // the end; a NUL is never JSON either
    }
}

bool Pull::expect(char c)
{
    if (m_ok && peekAfterSpace() == c) {
        ++m_pos;
        return true;
    }
    m_ok = false;
    return false;
}

bool Pull::enter()
{
    // Depth 512 is still accepted and 513 fails. This also bounds the recursion of skipValue().
    if (++m_depth > kMaxDepth)
        m_ok = false;
    return m_ok;
}

bool Pull::beginObject()
{
    if (!expect('{') || !enter())
        return false;
    m_first = true;
    return true;
}

bool Pull::beginArray()
{
    if (!expect('[') || !enter())
        return false;
    m_first = true;
    return true;
}

void Pull::continueArray()
{
    // Counts the array as open, so that its closing bracket balances the depth, and clears m_first
    // so that a comma is demanded before the next element.
    if (enter())
        m_first = false;
}

qsizetype Pull::tokenOffset()
{
    peekAfterSpace();
    return m_pos - m_start;
}

bool Pull::nextMember(char close)
{
    if (!m_ok)
        return false;
    const char c = peekAfterSpace();
    // One flag serves all nesting levels because it is cleared before the member is read. In
    // [[],1] the inner array sets it again and clears it on closing, so the outer array then
    // rightly demands a comma.
    const bool first = std::exchange(m_first, false);
    if (c == close) {
        ++m_pos;
        leave();
        return false;
    }
    // A closing bracket right after a comma, as in [1,], is not caught here: the caller's read of
    // the next value or key fails on it.
    return first || expect(',');
}

bool Pull::nextKey(std::string_view &key)
{
    if (!nextMember('}'))
        return false;
    std::string_view text;
    if (!readStringBytes(text))
        return false;
    // The key outlives the read of the separator below, which may move the block.
    m_key.assign(text);
    // Views m_key, which every nextKey() overwrites, those of nested objects included. Duplicate
    // keys are handed out each time they occur.
    key = m_key;
    return expect(':');
}

bool Pull::nextElement()
{
    return nextMember(']');
}

// Gives the string's bytes without its quotes: a view into the block when nothing is escaped, else
// into m_scratch. The view holds only until the next read. UTF-8 is not checked here.
bool Pull::readStringBytes(std::string_view &out)
{
    if (!expect('"'))
        return false;
    size_t i = 0;
    for (;;) {
        const char *p = m_pos + i;
        while (m_end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            if (hasStringStop(v))
                break;
            p += 8;
        }
        while (p < m_end && *p != '"' && *p != '\\' && uchar(*p) >= 0x20)
            ++p;
        // Kept as an offset because refill() may move or replace the block; the scan then resumes
        // where it stopped.
        i = size_t(p - m_pos);
        if (p == m_end) {
            // Asks for the whole run so far plus one byte, so an unescaped string ends up
            // contiguous in the block. Input that ends before the closing quote fails.
            if (!refill(i + 1)) {
                m_ok = false;
                return false;
            }
            continue;
        }
        if (*p == '"') {
            out = std::string_view(m_pos, i);
            m_pos = p + 1;
            return true;
        }
        if (*p == '\\')
            return readEscaped(out, i);
        m_ok = false; // a raw control character
        return false;
    }
}

// Goes on from the first backslash, `scanned` bytes past m_pos, building the decoded text in
// m_scratch. Since finished bytes are copied out, the block needs to hold only one escape at a
// time.
bool Pull::readEscaped(std::string_view &out, size_t scanned)
{
    m_scratch.assign(m_pos, scanned);
    m_pos += scanned;
    // Reads four digits without a bounds check; the ensure(6) before each use covers the
    // backslash, the u and the digits.
    const auto hex4 = [this](unsigned &value) {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hexDigit(*m_pos++);
            if (digit < 0)
                return false;
            value = value << 4 | unsigned(digit);
        }
        return true;
    };
    for (;;) {
        if (!ensure(1)) {
            m_ok = false;
            return false;
        }
        const char c = *m_pos;
        if (c == '"') {
            ++m_pos;
            out = m_scratch;
            return true;
        }
        if (uchar(c) < 0x20) {
            m_ok = false;
            return false;
        }
        if (c != '\\') {
            m_scratch.push_back(c);
            ++m_pos;
            continue;
        }
        if (!ensure(2)) {
            m_ok = false;
            return false;
        }
        const char e = m_pos[1];
        char plain = 0;
        switch (e) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            m_ok = false;
            return false;
        }
        // Zero is left only by the u escape, whose digits follow.
        if (plain) {
            m_scratch.push_back(plain);
            m_pos += 2;
            continue;
        }
        if (!ensure(6)) {
            m_ok = false;
            return false;
        }
        m_pos += 2;
        unsigned code = 0;
        if (!hex4(code)) {
            m_ok = false;
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            unsigned low = 0;
            if (!ensure(6) || m_pos[0] != '\\' || m_pos[1] != 'u') {
                m_ok = false;
                return false;
            }
            m_pos += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                m_ok = false;
                return false;
            }
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        // UTF-8 of the code point; a lone low surrogate is kept as its
        // three bytes, which turn into a replacement character later.
        if (code < 0x80) {
            m_scratch.push_back(char(code));
        } else if (code < 0x800) {
            m_scratch.push_back(char(0xC0 | (code >> 6)));
            m_scratch.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // For example 20AC becomes E2 82 AC.
            m_scratch.push_back(char(0xE0 | (code >> 12)));
            m_scratch.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            m_scratch.push_back(char(0x80 | (code & 0x3F)));
        } else {
            m_scratch.push_back(char(0xF0 | (code >> 18)));
            m_scratch.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            m_scratch.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            m_scratch.push_back(char(0x80 | (code & 0x3F)));
        }
    }
}

// Compares just the word itself; in truex the x is left over and fails at the next separator or in
// finish().
bool Pull::literal(const char *word, size_t len)
{
    if (!m_ok || peekAfterSpace() != word[0] || !ensure(len) || std::memcmp(m_pos, word, len) != 0) {
        m_ok = false;
        return false;
    }
    m_pos += len;
    return true;
}

bool Pull::takeNull()
{
    // A leading n commits to null: anything else starting with it fails the document instead of
    // being left in place.
    if (!m_ok || peekAfterSpace() != 'n')
        return false;
    return literal("null", 4);
}

QString Pull::string()
{
    std::string_view bytes;
    if (!readStringBytes(bytes))
        return {};
    return stringFromUtf8(bytes.data(), bytes.size());
}

void Pull::checkString()
{
    std::string_view bytes;
    readStringBytes(bytes);
}

QString Pull::sharedString()
{
    std::string_view bytes;
    if (!readStringBytes(bytes))
        return {};
    return m_interner.get(bytes);
}

// Collects the longest run of number characters and lets readDouble judge it whole, so 1-2 is
// refused rather than read as 1.
double Pull::number()
{
    if (!m_ok)
        return 0;
    const char c = peekAfterSpace();
    if (c != '-' && !isDigit(c)) {
        m_ok = false;
        return 0;
    }
    size_t i = 0;
    for (;;) {
        while (m_pos + i < m_end && isNumberChar(m_pos[i]))
            ++i;
        // The run may continue in the next block; a refill that brings nothing means that the
        // number ends with the input.
        if (m_pos + i < m_end || !refill(i + 1))
            break;
    }
    const auto d = readDouble(m_pos, i);
    if (!d) {
        m_ok = false;
        return 0;
    }
    m_pos += i;
    return *d;
}

bool Pull::boolean()
{
    if (!m_ok)
        return false;
    const char c = peekAfterSpace();
    if (c == 't')
        return literal("true", 4);
    // False is returned for a read false and for a fault alike; only ok() tells them apart.
    if (c == 'f')
        literal("false", 5);
    else
        m_ok = false;
    return false;
}

QUuid Pull::uuid()
{
    std::string_view bytes;
    if (!readStringBytes(bytes))
        return {};
    const auto u = parseUuid(bytes.data(), bytes.size());
    if (!u) {
        m_ok = false;
        return {};
    }
    return *u;
}

QStringList Pull::stringList(bool shared)
{
    QStringList out;
    if (!beginArray())
        return out;
    while (nextElement())
        out.append(shared ? sharedString() : string());
    // Elements read before a fault are dropped, so a caller never gets a partial list.
    if (!m_ok)
        return {};
    // Appending leaves spare room, which is given back since the list is finished.
    if (out.capacity() > out.size())
        out.squeeze();
    return out;
}

// Skipped values obey the same rules as read ones: bad escapes, too deep nesting or a number out
// of range still fail the document. If opening a container fails, the loop after it ends at once.
void Pull::skipValue()
{
    if (!m_ok)
        return;
    std::string_view ignored;
    switch (peekAfterSpace()) {
    case '{':
        beginObject();
        while (nextKey(ignored))
            skipValue();
        break;
    case '[':
        beginArray();
        while (nextElement())
            skipValue();
        break;
    case '"':
        readStringBytes(ignored);
        break;
    case 't':
        literal("true", 4);
        break;
    case 'f':
        literal("false", 5);
        break;
    case 'n':
        literal("null", 4);
        break;
    // Anything that starts no other value, the end of input included, is refused by number().
    default:
        number();
        break;
    }
}

bool Pull::finish()
{
    // peekAfterSpace() gives NUL both at the end and for a real NUL byte; m_pos == m_end tells
    // them apart. m_ok is returned because a read error during the last refill may have cleared
    // it.
    if (m_ok && peekAfterSpace() == '\0' && m_pos == m_end && !refill(1))
        return m_ok;
    m_ok = false;
    return false;
}

} // namespace Json
