#pragma once
// A scripted stand-in for the client's windows: it records every call the engine makes, in
// order, and answers questions from a list given by the test. A question nobody scripted an
// answer for fails the test (and is answered No), so an unexpected dialog never goes unnoticed.

#include "pharm/engine/userdialogs.h"
#include "qtprinters.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace pharm::test {

class ScriptedDialogs : public engine::UserDialogs {
public:
    // "message: text", "dialog: text", "confirm: text", "question: text", "ask: text [icon]",
    // "show price window", "uncheck filters", "unsent order prompt (start-up)",
    // "unsent order prompt (closing)", "get price", "enable send order", "minimize", "restore".
    // Status panel changes are not logged; they are kept in `status`.
    QStringList log;
    // Answers for confirm() and question(), taken from the front.
    std::deque<bool> answers;
    QString status[3];
    int statusWrites[3] = {0, 0, 0};

    bool priceWindow = false; // whether a price window "exists"
    int groupSelectorResets = 0;
    // What the price window sends with an order: the chosen address and the message lines.
    QString address;
    QStringList messageLines;

    // Run when the corresponding window call happens, to act as the real window would.
    std::function<void(UnsentOrderPrompt)> onUnsentOrderPrompt;
    std::function<void()> onGetPrice;
    // Run when the application is restored after the transfer tool ended.
    std::function<void()> onRestore;

    QString statusText(Panel p) const { return status[int(p)]; }
    // The log entries that start with `prefix`.
    QStringList calls(const QString& prefix) const;

    void message(const QString& text) override;
    void messageDialog(const QString& text, Icon icon, const QString& caption = {}) override;
    bool confirm(const QString& text) override;
    bool question(const QString& text) override;
    bool messageQuestion(const QString& text, Icon icon) override;
    void setStatusText(Panel panel, const QString& text) override;
    void minimizeApplication() override;
    void restoreApplication() override;
    bool priceWindowOpen() const override { return priceWindow; }
    QString priceWindowAddress() const override { return address; }
    QStringList priceWindowMessageLines() const override { return messageLines; }
    void showPriceWindow() override;
    void uncheckFilterItems() override;
    void showUnsentOrderPrompt(UnsentOrderPrompt kind) override;
    void runGetPrice() override;
    void enableSendOrder() override;

private:
    bool answer(const QString& entry);
};

// Windows that show nothing and answer No to every question, for tests that look only at what
// was written or sent.
class QuietDialogs : public engine::UserDialogs {
public:
    void message(const QString&) override {}
    void messageDialog(const QString&, Icon, const QString& = {}) override {}
    bool confirm(const QString&) override { return false; }
    bool question(const QString&) override { return false; }
    void setStatusText(Panel, const QString&) override {}
};

} // namespace pharm::test
