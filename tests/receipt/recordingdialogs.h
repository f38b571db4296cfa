/*
 * Replaces the program's windows with an object that shows nothing and appends a prefixed text to
 * one log. The three kinds of question go through answer(), which takes the next value from the
 * front of the queue, so a test must queue its answers in the order the questions come. Showing
 * the price window also makes priceWindowOpen() true, and a test can hook onAutoExport to act
 * while that window is being shown.
 */
#pragma once
// The windows as the receipt tests see them: every call in order, questions answered from a
// list. A question nobody answered fails the test.

#include "pharm/engine/userdialogs.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace pharm::test {

class RecordingDialogs : public engine::UserDialogs {
public:
    QStringList log;
    std::deque<bool> answers;
    std::function<void()> onAutoExport;
    bool priceWindow = false; // whether a price window exists

    void message(const QString& text) override { log << "message: " + text; }
    void messageDialog(const QString& text, Icon, const QString& = {}) override {
        log << "dialog: " + text;
    }
    bool confirm(const QString& text) override { return answer("confirm: " + text); }
    bool question(const QString& text) override { return answer("question: " + text); }
    bool messageQuestion(const QString& text, Icon) override { return answer("ask: " + text); }
    // Leaves no entry, so a log compared as a whole does not depend on status texts.
    void setStatusText(Panel, const QString&) override {}
    bool priceWindowOpen() const override { return priceWindow; }
    void showPriceWindow() override {
        log << "show price window";
        priceWindow = true;
    }
    void detachPriceGrid() override { log << "detach grid"; }
    void attachPriceGrid() override { log << "attach grid"; }
    void showAutoExport() override {
        log << "auto export";
        if (onAutoExport)
            onAutoExport();
    }
    void showNewsWindow(int kind) override { log << QStringLiteral("news window %1").arg(kind); }
    void closeMainWindow() override { log << "close main window"; }

    // The entries that start with `prefix`.
    QStringList calls(const QString& prefix) const {
        QStringList out;
        for (const QString& e : log)
            if (e.startsWith(prefix))
                out << e;
        return out;
    }

private:
    bool answer(const QString& entry) {
        log << entry;
        // With no answer left the question counts as refused, and the code under test runs on
        // after the recorded failure.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected " << entry.toStdString();
            return false;
        }
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace pharm::test
