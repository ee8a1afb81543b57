#include "core/IniFormat.h"

#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

namespace IniFormat {

namespace {

char hexUpper(uint digit)
{
    return "0123456789ABCDEF"[digit & 0xF];
}

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A key or section name: letters, digits, '_', '-' and '.' as they are, '/'
// as '\', other characters as %XX or %UXXXX (UTF-16 units).
void appendKey(const QString &key, QByteArray &out)
{
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += hexUpper(ch >> 4);
            out += hexUpper(ch);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexUpper(ch >> shift);
        }
    }
}

// One value's text: C escapes for control characters, quotes and
// backslashes, UTF-8 for the rest, except in the byte forms ("@ByteArray(",
// "@Variant(", "@DateTime("), whose characters above 0x7E are \x escapes. A
// hex digit right after a \x or \0 escape is escaped too, as a reader would
// take it into that escape. Quoted when it holds ';', ',' or '=' or begins or
// ends with a space.
void appendText(const QString &text, QByteArray &out)
{
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
                        || text.startsWith(QLatin1String("@DateTime(")));
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeHexDigit = false;
    for (const QChar qch : text) {
        const char16_t ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeHexDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(uint(ch), 16);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
                out += "\\x" + QByteArray::number(uint(ch), 16);
                escapeHexDigit = true;
            } else if (utf8) {
                out += toUtf8(QStringView(&qch, 1));
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value as one text: plain texts, numbers and switches as their text (a
// leading '@' doubled, one with a zero character inside "@String(...)"),
// byte arrays as "@ByteArray(...)", no value as
// "@Invalid()", rectangles, sizes and points by their numbers, anything else
// as its QDataStream form.
QString textOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(v.toByteArray()) + QLatin1Char(')');
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = v.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool dateTime = v.typeId() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream s(&bytes, QIODevice::WriteOnly);
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    }
}

// A list of texts, ", " between them; an empty list as "@Invalid()" (which
// reads back as no list at all, as from QSettings).
void appendList(const QVariantList &items, QByteArray &out)
{
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendText(textOf(items.at(i)), out);
    }
}

} // namespace

QByteArray encode(const QHash<QString, QVariant> &values)
{
    // Sections and the keys in them in QSettings' order for a file it
    // writes anew: by name, "[General]" (no section) first.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendKey(section.key(), name);
        if (name.isEmpty())
            name = "[General]";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            name = "[%General]";
        else
            name = '[' + name + ']';
        if (!out.isEmpty())
            out += '\n';
        out += name + '\n';
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendKey(it.key(), out);
            out += '=';
            const QVariant &value = it.value();
            // A list of one is written as its item, and reads back as it.
            if (value.typeId() == QMetaType::QStringList
                || (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1))
                appendList(value.toList(), out);
            else
                appendText(textOf(value), out);
            out += '\n';
        }
    }
    return out;
}

namespace {

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool isLineSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// One logical line of INI text from `pos` on: leading white space passed
// over, whole comment lines (';' first) skipped, a line break inside quotes
// or after a backslash kept in it, a ';' outside quotes ending it. Sets
// `line` and `equals` (the first '=' outside quotes, in `line`, or -1);
// false at the end of the text.
bool nextLine(const QByteArray &text, qsizetype &pos, QByteArrayView &line, qsizetype &equals)
{
    const qsizetype size = text.size();
    qsizetype start = pos;
    while (start < size && isLineSpace(text.at(start)))
        ++start;
    equals = -1;
    bool inQuotes = false;
    qsizetype i = start;
    while (i < size) {
        const char ch = text.at(i);
        if (ch == '=') {
            if (!inQuotes && equals < 0)
                equals = i;
        } else if (ch == '\n' || ch == '\r') {
            if (!inQuotes)
                break;
        } else if (ch == '\\') {
            // The escaped character, with the second half of a two-character
            // line break after it.
            if (i + 1 < size) {
                const char escaped = text.at(i + 1);
                ++i;
                if (i + 1 < size) {
                    const char next = text.at(i + 1);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == start) {
                while (i < size && text.at(i) != '\n' && text.at(i) != '\r')
                    ++i;
                while (i < size && isLineSpace(text.at(i)))
                    ++i;
                start = i;
                continue;
            }
            if (!inQuotes)
                break;
        }
        ++i;
    }
    pos = i;
    line = QByteArrayView(text).sliced(start, i - start);
    if (equals >= 0)
        equals -= start;
    return !line.isEmpty();
}

// A key or section name as written by appendKey(): '\' for '/', %XX and
// %UXXXX for other characters; the rest as UTF-8.
QString keyOf(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char('\\')) {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == text.size() - 1) {
            out += ch;
            ++i;
            continue;
        }
        const bool wide = text.at(i + 1) == QLatin1Char('U');
        const qsizetype first = i + (wide ? 2 : 1);
        const int digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code = first + digits <= text.size() ? QStringView(text).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// Drops the spaces and tabs at the end of `text` from `limit` on.
void chopSpaces(QString &text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
}

// The texts of a value as written by appendText() and appendList(): C
// escapes, quoted parts, items split at commas outside quotes. True, with
// the items in `items`, when it is a list; else the text is in `text`.
bool textsOf(QByteArrayView value, QString &text, QStringList &items)
{
    static const char simple[][2] = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' }, { 'r', '\r' },
        { 't', '\t' }, { 'v', '\v' }, { '"', '"' }, { '?', '?' }, { '\'', '\'' }, { '\\', '\\' } };
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false; // the current item had a quoted part: its spaces stay
    const qsizetype size = value.size();
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < size && (value.at(i) == ' ' || value.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    qsizetype chopLimit = text.size(); // spaces before this are kept (escaped or quoted)
    while (i < size) {
        const char ch = value.at(i);
        if (ch == '\\') {
            ++i;
            if (i >= size) {
                // A lone backslash at the end: the text stays as it is.
                if (isList)
                    items.append(text);
                return isList;
            }
            const char code = value.at(i++);
            bool done = false;
            for (const auto &pair : simple) {
                if (code == pair[0]) {
                    text += QLatin1Char(pair[1]);
                    done = true;
                    break;
                }
            }
            if (done) {
                chopLimit = text.size();
                continue;
            }
            if (code == 'x' && i < size && hexValue(value.at(i)) >= 0) {
                char16_t unit = 0;
                while (i < size && hexValue(value.at(i)) >= 0)
                    unit = char16_t((unit << 4) + hexValue(value.at(i++)));
                text += QChar(unit);
            } else if (code >= '0' && code <= '7') {
                char16_t unit = char16_t(code - '0');
                while (i < size && value.at(i) >= '0' && value.at(i) <= '7')
                    unit = char16_t((unit << 3) + (value.at(i++) - '0'));
                text += QChar(unit);
            } else if (code == '\n' || code == '\r') {
                // A continued line: the break is no part of the value.
                if (i < size && (value.at(i) == '\n' || value.at(i) == '\r') && value.at(i) != code)
                    ++i;
            }
            chopLimit = text.size();
            continue;
        }
        if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
            continue;
        }
        if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopSpaces(text, chopLimit);
            isList = true;
            items.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && value.at(end) != '\\' && value.at(end) != '"' && value.at(end) != ',')
            ++end;
        text += fromUtf8(value.sliced(i, end - i));
        i = end;
    }
    if (!quoted)
        chopSpaces(text, chopLimit);
    if (isList)
        items.append(text);
    return isList;
}

// The numbers of "@Rect(1 2 3 4)" and the like, from `open` (the '(') on.
QStringList argumentsOf(const QString &text, qsizetype open)
{
    return text.sliced(open + 1, text.size() - open - 2).split(QLatin1Char(' '));
}

// One text as a value: the typed forms textOf() writes, a doubled '@' as
// one, any other text as it is.
QVariant valueOf(const QString &text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return QStringView(text).sliced(8).chopped(1).toString();
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            const bool dateTime = text.at(1) == QLatin1Char('D');
            QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant out;
            stream >> out;
            return out;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList n = argumentsOf(text, 5);
            if (n.size() == 4)
                return QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList n = argumentsOf(text, 5);
            if (n.size() == 2)
                return QSize(n[0].toInt(), n[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList n = argumentsOf(text, 6);
            if (n.size() == 2)
                return QPoint(n[0].toInt(), n[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.sliced(1);
    return text;
}

// A list's items as values: texts (a doubled '@' as one) while none is a
// typed form, else each item as its value.
QVariant listOf(const QStringList &items)
{
    QStringList texts = items;
    for (QString &text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.size() < 2 || text.at(1) != QLatin1Char('@')) {
            QVariantList values;
            values.reserve(items.size());
            for (const QString &item : items)
                values.append(valueOf(item));
            return values;
        }
        text.remove(0, 1);
    }
    return texts;
}

} // namespace

QHash<QString, QVariant> decode(const QByteArray &text)
{
    // The keys by section: where one key stands in two sections ("a/b" as
    // [a] b and [General] a\b), the section later by name wins, as in
    // QSettings.
    QMap<QString, QList<std::pair<QString, QVariant>>> sections;
    QString section; // the prefix of the keys in it, "" or ending in '/'
    qsizetype pos = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    QByteArrayView line;
    qsizetype equals = -1;
    while (nextLine(text, pos, line, equals)) {
        if (line.startsWith('[')) {
            qsizetype close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            const QByteArrayView name = line.sliced(1, close - 1).trimmed();
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1)) + QLatin1Char('/');
            else
                section = keyOf(name) + QLatin1Char('/');
            continue;
        }
        if (equals < 0)
            continue;
        // A line with no name before its '=' holds nothing to read.
        const QByteArrayView rawKey = line.first(equals).trimmed();
        if (rawKey.isEmpty())
            continue;
        QString value;
        QStringList items;
        const bool isList = textsOf(line.sliced(equals + 1), value, items);
        sections[section].append(std::pair(section + keyOf(rawKey), isList ? listOf(items) : valueOf(value)));
    }
    QHash<QString, QVariant> values;
    for (const auto &keys : std::as_const(sections)) {
        for (const auto &[key, value] : keys)
            values.insert(key, value);
    }
    return values;
}

} // namespace IniFormat
