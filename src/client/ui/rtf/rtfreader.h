#pragma once
// Rich text (RTF) as the wholesaler's word processor writes its news, read into a
// QTextDocument. No widgets: the news window shows the document, the fuzzer feeds the reader.
//
// The format: a tree of groups in braces; control words (a backslash, letters, an optional
// signed number, one optional blank as delimiter), control symbols (a backslash and one other
// character) and text. The first group opens with \rtf1. What is read:
// - text in the document's code page (\ansicpg, Windows-1252 without it) or in the current
//   font's \fcharset, bytes also as \'hh; \uN (UTF-16 units, negative numbers as their unsigned
//   form) followed by \ucN fallback characters, which are skipped;
// - the font table (names, character sets) and the colour table (\redN\greenN\blueN; an empty
//   entry is the automatic colour);
// - character formats: \f \fs \b \i \ul \ulnone \strike \cf \cb \highlight \super \sub \v
//   \plain; paragraph formats: \pard \ql \qc \qr \qj \li \ri \fi \sb \sa; \par \line \tab and
//   the special characters (\emdash, \bullet, quotes, \~ ...);
// - tables: each row one paragraph, its cells separated by tabs set at the cells' right edges;
// - fields show their result (\fldrslt), objects their \result; \* groups, pictures, headers,
//   footers, footnotes, style sheet and document information are skipped whole, \binN data too.
// Damaged input (unbalanced braces, a file cut short, huge numbers, groups nested deeper than
// kMaxDepth) gives the document read up to the damage and a report of it; nothing is read
// twice, so the time is linear in the input.

#include "pharm/result.h"

#include <QByteArrayView>
#include <QString>

class QTextDocument;

namespace pharm::rtf {

// Files above this size are refused: news are text with a few pictures, never this long.
inline constexpr qint64 kMaxFileSize = 32 * 1024 * 1024;
// Groups deeper than this end the reading: no writer nests a real document that deep.
inline constexpr int kMaxDepth = 200;

struct ReadReport {
    bool complete = true; // false: the input broke off or broke a rule at `problem`
    QString problem;      // in English, for support
};

// Replaces the content of `doc` by the rich text in `data`. Data that does not open as rich
// text is shown as plain Windows-1251 text, as a rich edit control shows it.
ReadReport read(QByteArrayView data, QTextDocument& doc);

// Reads the file at `path` into `doc`. A file that cannot be opened, is no regular file or is
// larger than kMaxFileSize is a failure naming the file and the cause; `doc` is then left as it
// was. Damage inside the file is no failure: the document holds what was read before it.
Result<> load(const QString& path, QTextDocument& doc);

} // namespace pharm::rtf
