#pragma once
// The toolbar's and the unsent-order prompt's pictures, drawn here at start so that the program
// carries no image files of others.

#include <QIcon>

namespace pharm::ui {

enum class ToolIcon {
    GetPrice,
    OpenPrice,
    ViewOrder,
    SendOrder,
    DelOrder,
    OldOrders,
    OpenNews,
    Print,
    ShowOptions,
    Save,
    Delete,
};

// A 32-pixel picture (it scales down cleanly for buttons).
QIcon toolIcon(ToolIcon which);

} // namespace pharm::ui
