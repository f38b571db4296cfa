#pragma once
// What the fuzz targets share: a scratch folder, file helpers, and the fixed tables the memo,
// index and filter targets read their input against (one whole, one damaged).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace pharm::fuzz {

// A private folder for the whole run, removed at exit.
QString scratch(const QString& name);

void writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);
QByteArray bytes(const std::uint8_t* data, std::size_t size);

// The fixed table: NUM N 8, NAME C 20, PRICE N 10.2, DAY D, OK L, NOTE M (FoxPro 2, .fpt),
// 60 records, some deleted, some with memo texts. The damaged copy counts fewer records than it
// holds, ends inside a record, has garbage in deletion flags, numbers, dates and memo block
// numbers, and its memo file is cut short.
struct FixedTable {
    QString dbf; // .fpt beside it
    QByteArray dbfBytes;
    QByteArray fptBytes;
};
const FixedTable& fixedTable(bool damaged);

// Writes a copy of the fixed table as `path` (.dbf) with its memo file; `memo` replaces the
// memo file's bytes when given.
void copyFixedTable(bool damaged, const QString& path, const QByteArray* memo = nullptr);

// Fails when the file no longer holds `bytes`: reading read-only must change nothing.
void expectUnchanged(const QString& path, const QByteArray& bytes);

// Aborts with the message: the fuzzer reports it as a crash with its input.
[[noreturn]] void fail(const QString& message);

} // namespace pharm::fuzz
