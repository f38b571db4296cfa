#pragma once
// The password scrambler of Options.ini and of the job file's password field. It hides a
// password from a casual look at the file; it is not encryption. Position-keyed XOR over the
// Windows-1251 bytes: its own inverse, and since every key byte lies in 1..31 a byte of 32 or
// more never becomes a control character.

#include <QString>

namespace pharm {

QString ScramblePassword(const QString& text);

} // namespace pharm
