#pragma once
// What the child windows and dialogs need of the main window. TMainForm implements it; the
// price window, the search dialog and the unsent-order prompt see only this.

#include "pharm/engine/userdialogs.h"

#include <QString>

class QAction;
class QWidget;

namespace pharm {
class IniFile;
}
namespace pharm::engine {
class TDM;
}

namespace pharm::ui {

class MainFrame {
public:
    // The main window's actions, by their names in the action list.
    enum class Act {
        GetPrice,
        OpenPrice,
        ViewOrder,
        SendOrder,
        Print,
        DelOrder,
        OldOrders,
        Search,
        ShowOptions,
        OpenNews,
        OpenBills,
        OnlyNew,
        Expiered,
        HelpFile,
        About,
    };

    virtual ~MainFrame() = default;

    virtual engine::TDM& dm() const = 0;
    virtual IniFile& ini() const = 0;
    // The main window's implementation of what the engine asks of the windows.
    virtual engine::UserDialogs& dialogs() = 0;
    virtual QAction* action(Act act) const = 0;
    // The toolbar's print and send buttons act on the child window activated last; a binding
    // ends when the bound action is destroyed. nullptr leaves the button without an action.
    virtual void bindPrintButton(QAction* action) = 0;
    virtual void bindSendButton(QAction* action) = 0;
    // The main window itself, as parent of dialogs and for activating it (the search dialog's
    // Enter hands the keyboard back to the price grid).
    virtual QWidget* window() = 0;
    virtual void activateMainWindow() = 0;
};

} // namespace pharm::ui
