#pragma once
// Reads a table (and an index) opened read-only through every path the program uses. Shared by
// the damaged-file test and the libFuzzer target.

#include <QString>

namespace pharm::test {

// Empty when the engine only ever threw its own Error; otherwise what else happened.
QString exerciseReadOnly(const QString& table, const QString& index);

} // namespace pharm::test
