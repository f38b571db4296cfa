/*
 * Turns the engine's window calls into text lines of `log`, which a test then compares with what
 * it expects. The three yes/no calls go through answer(), which also uses up the front of
 * `answers`. Status texts bypass the log and land in slots indexed by panel. Where a test has set
 * a hook, the call is logged before the hook runs, so whatever the hook sets off stands after it.
 */
#include "scripteddialogs.h"

#include <gtest/gtest.h>

namespace pharm::test {

QStringList ScriptedDialogs::calls(const QString& prefix) const {
    QStringList out;
    for (const QString& entry : log)
        if (entry.startsWith(prefix))
            out << entry;
    return out;
}

bool ScriptedDialogs::answer(const QString& entry) {
    log << entry;
    // The entry is already in the log here, and ADD_FAILURE() does not end the test, so the engine
    // goes on with a No.
    if (answers.empty()) {
        ADD_FAILURE() << "unscripted " << entry.toStdString();
        return false;
    }
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
}

void ScriptedDialogs::message(const QString& text) {
    log << "message: " + text;
}

void ScriptedDialogs::messageDialog(const QString& text, Icon icon, const QString& caption) {
    // Text "A" with the Information icon and caption "B" gives "dialog: A [information] [B]";
    // other icons leave no mark.
    QString entry = "dialog: " + text;
    if (icon == Icon::Information)
        entry += " [information]";
    if (!caption.isEmpty())
        entry += " [" + caption + "]";
    log << entry;
}

bool ScriptedDialogs::confirm(const QString& text) {
    return answer("confirm: " + text);
}
bool ScriptedDialogs::question(const QString& text) {
    return answer("question: " + text);
}

bool ScriptedDialogs::messageQuestion(const QString& text, Icon icon) {
    return answer("ask: " + text + (icon == Icon::Information ? " [information]" : ""));
}

void ScriptedDialogs::setStatusText(Panel panel, const QString& text) {
    status[int(panel)] = text;
    // Counts writes of an unchanged text too.
    ++statusWrites[int(panel)];
}

void ScriptedDialogs::minimizeApplication() {
    log << "minimize";
}
void ScriptedDialogs::restoreApplication() {
    log << "restore";
    if (onRestore)
        onRestore();
}

void ScriptedDialogs::showPriceWindow() {
    log << "show price window";
    // Only a call that finds the window already there counts as a reset.
    if (priceWindow)
        ++groupSelectorResets;
    priceWindow = true;
}

void ScriptedDialogs::uncheckFilterItems() {
    log << "uncheck filters";
}

void ScriptedDialogs::showUnsentOrderPrompt(UnsentOrderPrompt kind) {
    log << (kind == UnsentOrderPrompt::StartUp ? "unsent order prompt (start-up)"
                                               : "unsent order prompt (closing)");
    if (onUnsentOrderPrompt)
        onUnsentOrderPrompt(kind);
}

void ScriptedDialogs::runGetPrice() {
    log << "get price";
    if (onGetPrice)
        onGetPrice();
}

void ScriptedDialogs::enableSendOrder() {
    log << "enable send order";
}

} // namespace pharm::test
