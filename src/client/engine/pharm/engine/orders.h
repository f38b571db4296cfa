#pragma once
// The order road beside the price window: the message that travels with an order, and what each
// button of the unsent-order prompt does to the order.
//
// The operations that write, send and archive the current order belong to the engine objects:
// TPrice::WriteOrderFiles, TPrice::SendCurrentOrder, TPrice::SendOrderFiles and
// TDM::ArchiveOrder (orders.cpp). Each of them ends with the price view unfiltered.

#include "pharm/engine/orderfiles.h"

#include <optional>

namespace pharm::engine {

class TDM;

// The customer name with the price window's address and message lines; none while no price
// window is open (the order then goes without a message file and is archived without text).
std::optional<OrderMessage> CurrentOrderMessage(const TDM& dm);

// The four buttons of the unsent-order prompt ("Имеется не отправленный заказ"), each run while
// the prompt is still shown.
//   "Отправить": the whole send, with its message.
void UnsentOrderSend(TDM& dm);
//   "Сохранить" ("Работать с ним" at start-up), Escape and the close box: the quantities stay.
void UnsentOrderKeep(TDM& dm);
//   "Удалить": the quantities go, nothing is archived; the total shows 0.
void UnsentOrderDelete(TDM& dm);
//   "Поместить в неотрпавленные": archived as not sent, then the quantities go.
void UnsentOrderPutAside(TDM& dm);

} // namespace pharm::engine
