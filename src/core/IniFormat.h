#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

// The settings file's INI text, in the form QSettings (IniFormat) writes
// and reads, made and read in memory: the file is written through the checked
// write and read from its bytes as they are on disk now, never from a cache
// kept for its name. Keys without a '/' go under "[General]", the others
// under a section named by their first part; keys and values are escaped as
// QSettings escapes them, texts in UTF-8.
namespace IniFormat {

QByteArray encode(const QHash<QString, QVariant> &values);

// The values in INI text as QSettings reads them from it: every form encode()
// writes (texts, lists, byte arrays, "@Variant(...)" and the other typed
// forms), and what people and QSettings itself put in such files (comments,
// quotes, continued lines, a UTF-8 byte order mark). Lines that are no key,
// value or section are passed over; a key given twice keeps its last value.
QHash<QString, QVariant> decode(const QByteArray &text);

} // namespace IniFormat
