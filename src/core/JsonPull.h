#pragma once

// Reads one JSON document front to back, value by value, straight into the
// caller's records: no tree is built, and a file is read in blocks, so only a
// block of it is held at a time.
//
// The rules are those of Json::parse: RFC 8259 syntax (a NUL or a byte order
// mark is no JSON), nesting up to Json::kMaxDepth, numbers converted exactly
// (one too small for a double reads as zero, one too large fails). The first
// failure sticks: ok() stays false and every later call gives a default.

#include "core/Date.h"
#include "core/Enums.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace Json {

// Texts that repeat across records (speaker names, engine labels,
// languages) share one string while a document is read.
class Interner {
public:
    QString get(std::string_view bytes);

private:
    static constexpr size_t kMaxEntries = 64;
    static constexpr size_t kMaxLength = 64;
    struct Entry {
        std::string bytes;
        QString text;
    };
    std::vector<Entry> m_entries;
    size_t m_next = 0;
};

// UTF-8 to a string of exactly its length; ill-formed input gets the
// replacement characters QString::fromUtf8 gives it.
QString stringFromUtf8(const char *s, size_t n);

class Pull {
public:
    explicit Pull(QByteArrayView bytes);
    // Reads from `device` (open for reading) in blocks as the reading goes on.
    explicit Pull(QIODevice *device);
    ~Pull();
    Pull(const Pull &) = delete;
    Pull &operator=(const Pull &) = delete;

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

    // Containers. beginObject/beginArray consume the opening bracket.
    // nextKey gives the next key (valid until the next call), or false at the
    // object's end, which it consumes; nextElement likewise for arrays.
    bool beginObject();
    bool nextKey(std::string_view &key);
    bool beginArray();
    bool nextElement();
    // Reads on inside an array whose opening bracket and earlier elements
    // lie before these bytes (one array deep): the next token is the comma
    // before an element or the closing bracket.
    void continueArray();
    // Where the next token starts, past white space, as an offset into the
    // bytes; for a reader of bytes in memory only.
    qsizetype tokenOffset();

    // A null is consumed and true; anything else is left in place.
    bool takeNull();

    QString string();
    QString sharedString();
    // A string read by every rule string() follows, without making it.
    void checkString();
    double number(); // finite by construction
    bool boolean();
    QUuid uuid();
    Date date() { return Date{ number() }; }
    // shared: entries go through the intern table, as sharedString does.
    QStringList stringList(bool shared = false);
    template <typename E> E enumeration();

    void skipValue();
    // Only white space may follow the document.
    bool finish();

private:
    bool refill(size_t need);
    bool ensure(size_t need);
    char peekAfterSpace();
    bool expect(char c);
    bool readStringBytes(std::string_view &out);
    bool readEscaped(std::string_view &out, size_t scanned);
    bool literal(const char *word, size_t len);
    bool enter();
    void leave() { --m_depth; }
    // Steps to the next member of the open array or object: false at its
    // closing bracket `close` (consumed) or on a fault, else past any comma.
    bool nextMember(char close);

    QIODevice *m_device = nullptr;
    const char *m_start = nullptr; // the bytes in memory
    std::unique_ptr<char[]> m_block;
    size_t m_capacity = 0;
    const char *m_pos = nullptr;
    const char *m_end = nullptr;
    bool m_eof = true;
    bool m_ok = true;
    bool m_first = false; // the next element or key is the container's first
    int m_depth = 0;
    std::string m_scratch;
    std::string m_key;
    Interner m_interner;
};

template <typename E> E Pull::enumeration()
{
    const QString raw = string();
    if (!m_ok)
        return E(0);
    const auto e = enumFromRaw<E>(raw);
    if (!e) {
        m_ok = false;
        return E(0);
    }
    return *e;
}

} // namespace Json
