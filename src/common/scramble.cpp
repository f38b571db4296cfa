#include "pharm/scramble.h"

#include "pharm/cp1251.h"

namespace pharm {
namespace {
// Shared by the client and the transfer tool; changing it makes every stored password unreadable.
constexpr unsigned char kKey[10] = {0x17, 0x05, 0x1C, 0x0B, 0x13, 0x02, 0x1E, 0x09, 0x0E, 0x15};
} // namespace

QString ScramblePassword(const QString& text) {
    QByteArray bytes = cp1251::encode(text);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const qsizetype position = i + 1; // 1-based
        bytes[i] = char(static_cast<unsigned char>(bytes[i]) ^ kKey[position % 10]);
    }
    return cp1251::decode(bytes);
}

} // namespace pharm
