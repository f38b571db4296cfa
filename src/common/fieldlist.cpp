/*
 * Packs a list of strings into one comma-separated line and unpacks it again. Fields with blanks,
 * commas or quotes are quoted, with inner quotes doubled, which lets the decoder tell content from
 * separators.
 */
#include "pharm/fieldlist.h"

namespace pharm {
namespace {

// Control characters count as blanks along with the space, but NUL does not.
bool isBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

bool needsQuotes(const QString& field) {
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if ((u >= 1 && u <= 32) || u == u'"' || u == u',')
            return true;
    }
    return false;
}

} // namespace

// The field a"b becomes "a""b"; a field without special characters is returned as it is.
QString encodeField(const QString& field) {
    if (!needsQuotes(field))
        return field;
    QString out;
    out.reserve(field.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : field) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString encodeFieldList(const QStringList& fields) {
    // A lone empty field needs explicit quotes, because an empty line decodes to an empty list.
    if (fields.size() == 1 && fields.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += encodeField(fields[i]);
    }
    return out;
}

QStringList decodeFieldList(QStringView line) {
    QStringList out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isBlank(line[i]))
        ++i;
    if (i >= n)
        return out;
    // Each round starts on a non-blank character inside the line.
    for (;;) {
        QString field;
        if (line[i] == QLatin1Char('"')) {
            ++i;
            // Without a closing quote the field runs to the end of the line.
            while (i < n) {
                if (line[i] == QLatin1Char('"')) {
                    if (i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        } else {
            const qsizetype start = i;
            // A blank ends an unquoted field just as a comma does, so `a b` gives two fields.
            while (i < n && line[i] != QLatin1Char(',') && !isBlank(line[i]))
                ++i;
            field = line.mid(start, i - start).toString();
        }
        out.append(field);
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        if (line[i] == QLatin1Char(',')) {
            ++i;
            while (i < n && isBlank(line[i]))
                ++i;
            // A trailing comma announces one more, empty field: `a,` gives "a" and "".
            if (i >= n) {
                out.append(QString());
                break;
            }
        }
    }
    return out;
}

} // namespace pharm
