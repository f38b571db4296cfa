/*
 * Fills the bracketed placeholders of a URL template with a code and a password, each encoded as
 * Windows-1251 and percent-escaped before it goes in.
 */
#include "pharm/url.h"

#include "pharm/cp1251.h"

namespace pharm {
namespace {

// The search resumes behind the placeholder in text, so an inserted value is never searched
// itself. placeholder must not be empty, or from would stop advancing.
QString replaceAll(const QString& text, const QString& placeholder, const QString& value) {
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(placeholder, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        out += QStringView(text).mid(from, at - from);
        out += value;
        from = at + placeholder.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

// For example, "Я 1" becomes "%DF%201".
QString percentEncode1251(const QString& value) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = cp1251::encode(value);
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += QLatin1Char(char(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
    }
    return out;
}

QString FillUrlPlaceholders(const QString& urlTemplate, const QString& code,
                            const QString& password) {
    const QString withCode =
        replaceAll(urlTemplate, QStringLiteral("[Код]"), percentEncode1251(code));
    // Brackets in the code are escaped by now, so this pass matches only the template's own
    // placeholder.
    return replaceAll(withCode, QStringLiteral("[Пароль]"), percentEncode1251(password));
}

} // namespace pharm
