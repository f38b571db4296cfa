/*
 * Reads and writes a few values in the Settings section through ini_, keeping no copy here, so a
 * getter called after a setter goes back to ini_ for its value.
 */
#include "pharm/engine/custinfo.h"

namespace pharm::engine {
namespace {
const QString kSettings = QStringLiteral("Settings");
}

QString TCustInfo::GetName() const {
    return ini_.readString(kSettings, QStringLiteral("Name"), {});
}
void TCustInfo::SetName(const QString& name) {
    ini_.writeString(kSettings, QStringLiteral("Name"), name);
}
QString TCustInfo::GetCode() const {
    return ini_.readString(kSettings, QStringLiteral("Code"), {});
}
void TCustInfo::SetCode(const QString& code) {
    ini_.writeString(kSettings, QStringLiteral("Code"), code);
}
int TCustInfo::GetMarkUp() const {
    return ini_.readInteger(kSettings, QStringLiteral("MarkUp"), 30);
}
void TCustInfo::SetMarkUp(int percent) {
    ini_.writeInteger(kSettings, QStringLiteral("MarkUp"), percent);
}
double TCustInfo::GetDiscount() const {
    // Read as a whole number and widened on return, so the result carries no fraction; 0 is the
    // fallback.
    return ini_.readInteger(kSettings, QStringLiteral("Discount"), 0);
}
int TCustInfo::GetDelay() const {
    return ini_.readInteger(kSettings, QStringLiteral("Delay"), 0);
}

} // namespace pharm::engine
