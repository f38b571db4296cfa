#pragma once
// What the engine asks of the user interface. The engine never opens a window itself: the
// client's windows implement this, and the tests answer through a scripted implementation.

#include <QString>
#include <QStringList>

#include <vector>

namespace pharm::engine {

struct SendFlag;

class UserDialogs {
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Panel { PriceDate = 0, Search = 1, Total = 2 };

    virtual ~UserDialogs() = default;

    // A plain message box captioned with the application title ("Заявка отправлена!").
    virtual void message(const QString& text) = 0;
    // A message dialog with an icon and an OK button ("На складе нет нужного...").
    virtual void messageDialog(const QString& text, Icon icon, const QString& caption = {}) = 0;
    // A confirmation with Yes and No, captioned with the application title.
    virtual bool confirm(const QString& text) = 0;
    // A question box: caption "Вопрос", the question icon, Yes and No.
    virtual bool question(const QString& text) = 0;
    // A message dialog with an icon and the buttons Yes and No ("Имеется неотправленный
    // заказ..."); windows that have no such dialog ask with confirm().
    virtual bool messageQuestion(const QString& text, Icon /*icon*/) { return confirm(text); }

    // The main window's status bar.
    virtual void setStatusText(Panel panel, const QString& text) = 0;

    // Around a run of the transfer tool: the client gets out of the way and comes back.
    virtual void minimizeApplication() {}
    virtual void restoreApplication() {}

    // The price receipt. While it walks the whole list the price window's grid is detached
    // from the price view and hidden, so it does not repaint on every row, then attached and
    // shown again.
    virtual void detachPriceGrid() {}
    virtual void attachPriceGrid() {}
    // The export dialog in its automatic mode, modal: it exports with the saved settings.
    virtual void showAutoExport() {}
    // After a new list replaced another: how many items changed and of which kinds
    // (PriceChanges::summary and details).
    virtual void showPriceChanges(const QString& /*summary*/, const QString& /*details*/) {}
    // Before an order is sent, what deserves a second look (never empty): true for
    // "Отправить", false for "Вернуться".
    virtual bool reviewOrder(const std::vector<SendFlag>& /*flags*/) { return true; }
    // Closes an open news window and shows a new one for what the fetch brought: 0 no news,
    // 1 the common news, 2 the personal news.
    virtual void showNewsWindow(int /*newsKind*/) {}
    // Asks the main window to close, which runs its exit sequence with the exit question.
    virtual void closeMainWindow() {}

    // The price window. `priceWindowOpen` tells whether one exists. `showPriceWindow` creates
    // and shows it when none exists; otherwise it brings the existing one to the front and
    // resets its group selector to the entry that stands for all groups.
    virtual bool priceWindowOpen() const { return false; }
    // What the price window sends with an order, read only while it is open: the address
    // selector's text (empty when no address is chosen) and the lines of the message box.
    virtual QString priceWindowAddress() const { return {}; }
    virtual QStringList priceWindowMessageLines() const { return {}; }
    virtual void showPriceWindow() {}
    // Removes the checks of the main window's filter menu items (only new items, expiring
    // shelf life) when the price view goes back to its unfiltered state.
    virtual void uncheckFilterItems() {}

    // The unsent-order prompt, modal. At start-up its keep button reads "Работать с ним" and
    // has no glyph; on closing the price window it reads "Сохранить". The dialog runs its
    // buttons' effects itself; the caller does not look at the result.
    enum class UnsentOrderPrompt { Closing, StartUp };
    virtual void showUnsentOrderPrompt(UnsentOrderPrompt) {}

    // The main window's actions the engine triggers at start-up: `GetPrice` (fetch and install
    // a new price list) is run, `SendOrder` is enabled.
    virtual void runGetPrice() {}
    virtual void enableSendOrder() {}
};

} // namespace pharm::engine
