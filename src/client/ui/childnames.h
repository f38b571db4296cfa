#pragma once
// The component names of the main window's single MDI children, by which FindMDIChild finds
// them.

#include <QString>

namespace pharm::ui {

inline const QString kPriceForm = QStringLiteral("PriceForm");
inline const QString kOrdersForm = QStringLiteral("OrdersForm");
inline const QString kNewsForm = QStringLiteral("NewsForm");
inline const QString kBillsForm = QStringLiteral("BillsForm");

} // namespace pharm::ui
