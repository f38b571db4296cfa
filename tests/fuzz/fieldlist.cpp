// The field-list decoder, and the writer against it: the input (UTF-8) is decoded as a line, and
// also split at NUL characters into fields; either list, encoded, must decode to itself.
#include "fuzzsupport.h"

#include "pharm/fieldlist.h"

#include <cstddef>
#include <cstdint>

namespace {

void roundTrip(const QStringList& fields) {
    const QString line = pharm::encodeFieldList(fields);
    const QStringList back = pharm::decodeFieldList(line);
    if (back != fields)
        pharm::fuzz::fail(QStringLiteral("%1 fields written as [%2] read back as %3 fields")
                              .arg(fields.size())
                              .arg(line)
                              .arg(back.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip(pharm::decodeFieldList(text));
    roundTrip(text.split(QChar(0)));
    return 0;
}
