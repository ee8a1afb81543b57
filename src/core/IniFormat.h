#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

// The INI text that QSettings (IniFormat) writes for a set of values, made
// in memory so that the file can be written through the checked write and
// still be read by QSettings as before: keys without a '/' under
// "[General]", the others under a section named by their first part; keys
// and values escaped as QSettings escapes them, texts in UTF-8.
namespace IniFormat {

QByteArray encode(const QHash<QString, QVariant> &values);

} // namespace IniFormat
