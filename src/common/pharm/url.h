#pragma once

#include <QString>

namespace pharm {

// The template with every "[Код]" replaced by the customer code, then every "[Пароль]" by the
// password, both matched in any letter case. The values go into a URL query, so they are
// percent-encoded over their Windows-1251 bytes (unreserved characters of RFC 3986 stay): a
// password holding "&", "#", "=" or a blank cannot change the query.
QString FillUrlPlaceholders(const QString& urlTemplate, const QString& code,
                            const QString& password);

// Percent-encoding of the Windows-1251 bytes of `value`; A-Z a-z 0-9 - . _ ~ stay as they are.
QString percentEncode1251(const QString& value);

} // namespace pharm
