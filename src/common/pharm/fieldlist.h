#pragma once
// The field-list encoding of the job file's lines, of the stored order message and of the
// comma-separated export.
//
// Writing: fields joined by ","; a field holding a blank, a control character (1..31), a double
// quote or a comma is enclosed in double quotes with inner quotes doubled; an empty field is
// written as nothing; a list of one empty field is written as "" (two double quotes).
// Reading: characters 1..32 before a field are skipped. A quoted field runs to the next undoubled
// quote (or to the end); any other field runs to the first comma or character 1..32. After a
// field, characters 1..32 are skipped and a comma is consumed with the 1..32 behind it. A comma
// that ends the line yields one more, empty, field.

#include <QString>
#include <QStringList>

namespace pharm {

QString encodeFieldList(const QStringList& fields);
QStringList decodeFieldList(QStringView line);

// One field as the writer puts it.
QString encodeField(const QString& field);

} // namespace pharm
