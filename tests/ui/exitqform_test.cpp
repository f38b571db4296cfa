// The unsent-order prompt: its face at start-up and on closing the price window, and what each
// way out of it does to the order.
#include "exitqform.h"
#include "framefixture.h"
#include "mainform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

// Row 1 holds the whole order: 3 of it at 2,20 make the total of 6,60 that the cases below expect
// when the order is kept.
std::vector<PriceRow> ordered() {
    std::vector<PriceRow> rows = sampleRows();
    rows[1].order = 3;
    // A shelf life far ahead: the checks before sending find nothing to show.
    rows[1].bestBefore = "12.30";
    return rows;
}

// Plain values copied out of the prompt while it is on screen, so the tests can compare them after
// the dialog has gone.
struct Face {
    QString caption;
    QString heading;
    QStringList buttons;
    bool keepHasGlyph = false;
    bool sendIsDefault = false;
};

// The captions are collected in a fixed order of accessors, not by position on the form, so the
// expected lists follow this order and say nothing of the layout. The heading is the first label
// findChild meets.
Face faceOf(ui::TExitQForm* p) {
    Face face;
    face.caption = p->windowTitle();
    face.heading = p->findChild<QLabel*>()->text();
    for (QPushButton* b :
         {p->sendButton(), p->keepButton(), p->deleteButton(), p->putAsideButton()})
        face.buttons << b->text();
    face.keepHasGlyph = !p->keepButton()->icon().isNull();
    face.sendIsDefault = p->sendButton()->isDefault();
    return face;
}

TEST(ExitQForm, AtStartUpTheKeepButtonReadsWorkWithIt) {
    ClientFolder folder(todaysPriceIni(), ordered());
    Face face;
    // Made before start(), because the prompt comes up within that call and needs its answer
    // there.
    DialogScript script({"Работать с ним"});
    script.onDialog = [&face](QWidget* w) {
        if (auto* p = qobject_cast<ui::TExitQForm*>(w)) {
            face = faceOf(p);
            saveArtifact(p, "unsent-order-prompt-startup.png");
        }
    };
    ui::TMainForm& f = folder.start();
    EXPECT_EQ(script.log, QStringList{"prompt: Работать с ним"});
    EXPECT_EQ(face.caption, "Электронный заказ");
    EXPECT_EQ(face.heading, "Имеется не отправленный заказ");
    EXPECT_EQ(face.buttons, QStringList({"Отправить", "Работать с ним", "Удалить",
                                         "Поместить в неотрпавленные"}));
    EXPECT_FALSE(face.keepHasGlyph);
    EXPECT_TRUE(face.sendIsDefault);
    // The order stays and the user works on with it in the price window.
    EXPECT_TRUE(f.priceWindowOpen());
    EXPECT_TRUE(f.dm().Price().HasOrder());
    EXPECT_EQ(folder.orders().at("Аскорбиновая кислота"), 3);
}

TEST(ExitQForm, ClosingThePriceWindow) {
    struct Case {
        const char* what;
        bool order;
        QString answer;
        QStringList log;
        int left;
        int archived;
        QString total;
    };
    // The log names the prompt by its keep button, not by the answer given: the case that presses
    // "Удалить" still logs "prompt: Сохранить".
    const QString prompt = "prompt: Сохранить";
    // Deleting and putting aside both leave 0 in the price list and a total of 0,00; the archive
    // count tells them apart. Both ways of dismissing the prompt must equal keeping: 3 left,
    // nothing archived.
    const Case cases[] = {
        {"no order: no prompt", false, "", {}, 0, 0, "Сумма : 0,00"},
        {"Сохранить", true, "Сохранить", {prompt}, 3, 0, "Сумма : 6,60"},
        {"Удалить", true, "Удалить", {prompt}, 0, 0, "Сумма : 0,00"},
        {"Поместить в неотрпавленные",
         true,
         "Поместить в неотрпавленные",
         {prompt},
         0,
         1,
         "Сумма : 0,00"},
        {"the close box keeps", true, "<close>", {prompt}, 3, 0, "Сумма : 6,60"},
        {"Escape keeps", true, "<escape>", {prompt}, 3, 0, "Сумма : 6,60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientFolder folder(todaysPriceIni(), c.order ? ordered() : sampleRows());
        // This script answers the start-up prompt and is destroyed before the next one is made, so
        // that two scripts do not compete for a dialog. Without an order its answer stays unused.
        auto start = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
        ui::TMainForm& f = folder.start();
        start.reset();
        ASSERT_TRUE(f.priceWindowOpen());
        Face face;
        // An empty answer must give an empty queue; a queue holding one empty string would be an
        // answer waiting for a dialog.
        DialogScript script(c.answer.isEmpty() ? std::deque<QString>{}
                                               : std::deque<QString>{c.answer});
        script.onDialog = [&face](QWidget* w) {
            if (auto* p = qobject_cast<ui::TExitQForm*>(w)) {
                face = faceOf(p);
                saveArtifact(p, "unsent-order-prompt.png");
            }
        };
        // The prompt runs inside close(), so log and face are complete when it returns. The window
        // itself may go later, hence the polling below.
        f.mdiChild(f.FindMDIChild("PriceForm"))->close();
        EXPECT_EQ(script.log, c.log);
        if (c.order) {
            EXPECT_EQ(face.buttons, QStringList({"Отправить", "Сохранить", "Удалить",
                                                 "Поместить в неотрпавленные"}));
            EXPECT_TRUE(face.keepHasGlyph);
        }
        QTRY_VERIFY(!f.priceWindowOpen());
        EXPECT_EQ(f.statusText(Panel::Total), c.total);
        const QStringList archive = folder.archive();
        ASSERT_EQ(archive.size(), c.archived);
        if (c.archived) {
            EXPECT_TRUE(archive[0].endsWith(" unsent")) << archive[0].toStdString();
        }
        EXPECT_EQ(folder.orders().at("Аскорбиновая кислота"), c.left);
    }
}

// A failed transfer must lose nothing: the price window still closes, the order of 3 stays in the
// price list and no archive entry is made.
TEST(ExitQForm, SendWithAFailingTransferKeepsTheOrder) {
    ClientFolder folder(todaysPriceIni(), ordered());
    auto start = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
    ui::TMainForm& f = folder.start();
    start.reset();
    // The second answer is for the message box that reports the failure.
    DialogScript script({"Отправить", "OK"});
    f.mdiChild(f.FindMDIChild("PriceForm"))->close();
    EXPECT_EQ(script.log,
              QStringList({"prompt: Сохранить", "Электронный заказ: Заявка не отправлена..."}));
    QTRY_VERIFY(!f.priceWindowOpen());
    EXPECT_TRUE(folder.archive().isEmpty());
    EXPECT_EQ(folder.orders().at("Аскорбиновая кислота"), 3);
}

} // namespace
} // namespace pharm::test
