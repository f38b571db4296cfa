/*
 * Makes a message box from the start text and from the text of each outcome, and checks that they
 * share one caption, icon, button and text format. The boxes are never shown; only their
 * properties are read.
 */
#include "messages.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace pharm::update;

TEST(Messages, EveryBoxIsOfTheOneKind) {
    const QString texts[] = {
        startText(),
        outcomeText({Outcome::Installed, {}}),
        outcomeText({Outcome::NotFound, {}}),
        outcomeText(
            {Outcome::Rejected, QStringLiteral("Нет файла подписи Data/Download/client.sig")}),
        outcomeText({Outcome::Failed, QStringLiteral("<b>client</b> & co")}),
    };
    for (const QString& text : texts) {
        const auto box = makeBox(text);
        EXPECT_EQ(box->parent(), nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Компания Norvel"));
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->text(), text);
        // Details quote file names, which must never be taken for markup.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
    }
    // Index 3 is the rejected outcome: its detail must stand unchanged at the very end of the
    // text.
    EXPECT_TRUE(texts[3].endsWith("Нет файла подписи Data/Download/client.sig"));
}
