// The settings dialog over the real main window: the defaults of an empty settings file, the
// page rules, the passwords behind their mask, the fixed proxy list, the order message as a
// field list, the administrator's login, the number fields' ranges, the address grid on its
// table, the file after "Ok" byte for byte, a file that cannot be written; and the option
// model's control kinds on plain widgets.
#include "framefixture.h"
#include "modal.h"

#include "models/addressmodel.h"
#include "models/pricemodel.h"
#include "options/logindialog.h"
#include "options/optioncontrols.h"
#include "options/optionsform.h"
#include "pharm/admincredentials.h"
#include "pharm/cp1251.h"
#include "pharm/dialup/scripteddialup.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/options.h"
#include "pharm/engine/price.h"
#include "pharm/engine/transfer.h"
#include "pharm/inifile.h"
#include "pharm/scramble.h"
#include "price/priceform.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pharm::test {
namespace {

using engine::kPasswordMask;
using ui::TOptionsForm;

// Passed only by the byte-for-byte test, which builds its program folder by hand instead of
// through Fixture.
const QString kTitle = QStringLiteral("Электронный заказ");

// The main window on a program folder with `ini`, and the settings dialog opened on it, shown
// as the user sees it but not modal, so the test drives it; the dialogs it opens in turn are
// modal and answered by the test.
struct Fixture {
    // `ini` is appended to the text of todaysPriceIni(), so a caller starts it with a section
    // header of its own. Keys put before a header would land in whatever section that text ends
    // with.
    explicit Fixture(const QString& ini = {})
        : folder(todaysPriceIni() + ini) {
        // As the programs leave it: a file with passwords that others may read is a notice.
        ::chmod(QFile::encodeName(folder.exe() + "/Options.ini").constData(), 0600);
        // The mode has to be set before the main window starts on the folder, or the notice about
        // a readable file could come up in the middle of a test.
        folder.start();
        open();
    }
    // The dialog was built on the main window and the scripted line, so it goes while both still
    // exist.
    ~Fixture() { dialog.reset(); }

    // Can be called again to see what a later opening shows: the old dialog is destroyed first,
    // and the new one takes its values from the file as it is by then. The wait for exposure lets
    // the clicks and keys that follow reach a window that is really on the screen.
    void open() {
        dialog.reset();
        dialog = std::make_unique<TOptionsForm>(folder.form(), line, &folder.form());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Controls are found by their object names, so renaming one in the dialog breaks the tests
    // that use it. A missing name or a wrong T is recorded as a failure, and the null pointer is
    // still returned to the caller.
    template <typename T = QWidget> T* get(const QString& name) const {
        T* w = dialog->findChild<T*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    // Brings the control's page to the front, as a click on its tab does.
    void showPageOf(QWidget* w) const {
        // Climbs from the control through its parents until the tab widget knows one of them as a
        // page; indexOf() gives -1 for every other widget. For a control that lies on no page the
        // loop runs out and the current page stays.
        QTabWidget* pages = dialog->pageControl();
        for (QWidget* p = w; p; p = p->parentWidget()) {
            if (pages->indexOf(p) >= 0) {
                pages->tabBar()->setCurrentIndex(pages->indexOf(p));
                return;
            }
        }
    }
    void click(const QString& name) const {
        auto* b = get<QAbstractButton>(name);
        showPageOf(b);
        // A check box answers clicks on its box and caption only, not on the rest of its row.
        const bool box = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
        // The box is drawn at the left edge, so 8 pixels in and half the height down hits it
        // however wide the layout has stretched the row. Push buttons are hit in the middle.
        QTest::mouseClick(b, Qt::LeftButton, {},
                          box ? QPoint(8, b->height() / 2) : b->rect().center());
    }
    // The keys go into the text already there, because setFocus() called from code selects
    // nothing: " № 5" typed over a stored "Аптека" extends the name. A test that wants the old
    // value gone selects it first or uses erase().
    void type(const QString& name, const QString& text) const {
        QWidget* w = get(name);
        showPageOf(w);
        w->setFocus();
        typeText(w, text);
    }
    // Clears a line edit with the keys a user presses.
    void erase(const QString& name) const {
        // Real key presses matter here: they make the line edit emit textEdited(), which a clear()
        // from code does not, so the dialog can tell a user's deletion from its own filling of the
        // box.
        auto* e = get<QLineEdit>(name);
        showPageOf(e);
        e->setFocus();
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Delete);
    }
    // If "Ok" brings up a message box, the click does not return until that box is closed. A test
    // that expects one needs a Boxes object alive before it calls this.
    void ok() { click(QStringLiteral("BtnOk")); }
    // Opens the file anew at each call, so the answer is what is on the disk and not what the
    // dialog holds. "<missing>" tells an absent key from one written empty, a difference several
    // tests check.
    QString read(const QString& section, const QString& key) const {
        return IniFile(folder.exe() + "/Options.ini").readString(section, key, "<missing>");
    }
    // The raw bytes, for tests that claim the file was not touched: a rewrite with equal values
    // but another order or other line ends would still be noticed.
    QByteArray file() const { return readFile(folder.exe() + "/Options.ini"); }
    // Asked of the dialog itself, so a test writes the credentials exactly where the login will
    // look for them.
    QString credentials() const { return dialog->credentialsFile(); }

    // The order of these members counts. `line` takes `clock`, and the dialog takes the main
    // window in `folder` and `line`, so each must be built before its user and destroyed after it.
    ClientFolder folder;
    SystemClock clock{10};
    dialup::ScriptedDialUp line{*dialup::ScriptedDialUp::parse(
                                    QStringLiteral("entry:Мегафон, entry:Beeline GPRS"), nullptr),
                                clock};
    std::unique_ptr<TOptionsForm> dialog;
};

// Answers the message boxes met, with their first button, and keeps their texts.
struct Boxes {
    // In the order met and with repeats kept, so a size of 1 means a single box and an empty list
    // means that none came up.
    QStringList seen;
    ModalAnswerer answerer{[this](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        seen << box->text();
        // button() gives null when the box has no "Yes", and then the first button is taken. With
        // "Yes" preferred, a question is agreed to whatever order its buttons have.
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QAbstractButton* b = yes ? yes : box->buttons().value(0);
        // The click is queued, not made here, so it runs in the message box's own event loop after
        // this callback has returned. With the button as context, Qt drops the click if the button
        // is gone by then.
        QTimer::singleShot(0, b, [b] { b->click(); });
        return true;
    }};
};

// The values the controls show, as text: "1"/"0" for check boxes and radio buttons.
QString shown(QWidget* w) {
    // QAbstractButton is the common base of check boxes and radio buttons, so one cast serves
    // both.
    if (auto* c = qobject_cast<QAbstractButton*>(w))
        return c->isChecked() ? "1" : "0";
    // QString::number() puts in no thousands separator, so the port reads "3128" under any locale.
    if (auto* s = qobject_cast<QSpinBox*>(w))
        return QString::number(s->value());
    // For an editable box this is the text typed, and for a fixed list with no item selected it is
    // empty.
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    // A kind of control not handled above must not pass for an empty one: "" is an expected value
    // in the defaults test, "?" is not.
    return "?";
}

// The file is empty but for the text of todaysPriceIni(), which Fixture puts in front. What the
// controls show therefore comes from the defaults of the dialog's options and not from stored
// values.
TEST(OptionsForm, AnEmptySettingsFileShowsTheDialogsDefaults) {
    Fixture f;
    const struct {
        const char* control;
        QString value;
    } cases[] = {
        {"PassiveChB", "1"},
        {"DirectConnectChB", "0"},
        {"ProxyChB", "0"},
        {"ProxyPort", "3128"},
        {"cbProxyType", "Http proxy with ftp"},
        {"DialAttCountEdit", "100"},
        {"PauseAfterDialEdit", "0"},
        {"LetterCountEdit", "5"},
        {"CodeChB", "1"},
        {"NameChB", "1"},
        {"FGroupChB", "1"},
        {"MaderChB", "1"},
        {"BoxChB", "1"},
        {"PriceChB", "1"},
        {"ReestrPriceChB", "1"},
        {"VATChB", "1"},
        {"ExpiredChB", "1"},
        {"QtyChB", "1"},
        {"AutoExport", "1"},
        {"LayoutSearchChB", "1"},
        {"AutoUpdateRBtn", "1"},
        {"DontUpdateRBtn", "0"},
        {"AskForUpdateRBtn", "0"},
        {"ChBEntryMyParams", "0"},
        {"CustNameEdit", ""},
        {"Memo", ""},
        {"FtpTlsComboBox", "нет (off)"},
        {"UrlEdit", engine::defaultPriceUrl()},
        // Every password box shows the mask, even over an empty password.
        {"edHTTPPass", kPasswordMask},
        {"EntryPassEdit", kPasswordMask},
        {"ProxyPassEdit", kPasswordMask},
        {"PassEdit", kPasswordMask},
    };
    // The control's name goes into the message, since a bare "0" against "1" would not say which
    // row failed. EXPECT lets the remaining rows run.
    for (const auto& c : cases)
        EXPECT_EQ(shown(f.get(c.control)), c.value) << c.control;

    EXPECT_EQ(f.dialog->windowTitle(), "Настройки");
    EXPECT_EQ(f.dialog->pageControl()->currentWidget()->objectName(), "Customer");
    const QStringList pages{"Customer", "DialUp", "DialUpSheet", "ProxySheet",
                            "Export",   "FTP",    "Add"};
    // Paired with `pages` by index. The proxy page is hidden because ProxyChB is off, the dial-up
    // sheet shows because DirectConnectChB is off, and "FTP" and "Add" wait for the
    // administrator's login.
    const QList<bool> visible{true, true, true, false, true, false, false};
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(f.dialog->isPageShown(pages[i]), visible[i]) << pages[i].toStdString();
    // The scripted line's phonebook, and a name can still be typed.
    auto* entries = f.get<QComboBox>("EntryComboBox");
    EXPECT_EQ(entries->count(), 2);
    EXPECT_EQ(entries->itemText(0), "Мегафон");
    EXPECT_TRUE(entries->isEditable());
    // text() returns the characters whatever the echo mode is, so the mask found above does not
    // show that typed characters are hidden; this does.
    for (const char* p : {"edHTTPPass", "EntryPassEdit", "ProxyPassEdit", "PassEdit"})
        EXPECT_EQ(f.get<QLineEdit>(p)->echoMode(), QLineEdit::Password) << p;
}

// Each rule is tried from both stored states, and the box is then clicked there and back. That
// covers the rule at opening as well as its answer to a click, before any "Ok".
TEST(OptionsForm, PageAndFieldRulesFollowTheirCheckBoxes) {
    struct Case {
        QString ini;
        const char* checkBox;
        const char* page; // shown while the rule says so; nullptr: the dial-up user fields
        bool before;
    };
    const Case cases[] = {
        {"[Dial]\r\nDirectConnect=1\r\n", "DirectConnectChB", "DialUpSheet", false},
        {"[Dial]\r\nDirectConnect=0\r\n", "DirectConnectChB", "DialUpSheet", true},
        {"[FTP]\r\nProxy.Use=0\r\n", "ProxyChB", "ProxySheet", false},
        {"[FTP]\r\nProxy.Use=1\r\n", "ProxyChB", "ProxySheet", true},
        {"[Dial]\r\nMyParams=0\r\n", "ChBEntryMyParams", nullptr, false},
        {"[Dial]\r\nMyParams=1\r\n", "ChBEntryMyParams", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        Fixture f(c.ini);
        // True while the rule's page is shown or, without a page, while both dial-up user fields
        // can be edited. The colour goes with it: a field has the dialog's own base colour exactly
        // when they are editable, so a greyed but editable field fails too.
        auto state = [&] {
            if (c.page)
                return f.dialog->isPageShown(c.page);
            auto* user = f.get<QLineEdit>("EntryUserEdit");
            auto* pass = f.get<QLineEdit>("EntryPassEdit");
            const QColor base = f.dialog->palette().color(QPalette::Base);
            const bool editable = !user->isReadOnly() && !pass->isReadOnly();
            EXPECT_EQ(user->palette().color(QPalette::Base) == base, editable);
            EXPECT_EQ(pass->palette().color(QPalette::Base) == base, editable);
            return editable;
        };
        EXPECT_EQ(state(), c.before);
        if (!c.page && !c.before) {
            // Read-only, the box takes no keys: its mask stays.
            f.type("EntryPassEdit", "x");
            EXPECT_EQ(shown(f.get("EntryPassEdit")), kPasswordMask);
        }
        f.click(c.checkBox);
        EXPECT_EQ(state(), !c.before);
        // The second click must undo the first. With Proxy.Use=0 the proxy page goes hidden,
        // shown, hidden.
        f.click(c.checkBox);
        EXPECT_EQ(state(), c.before);
    }
}

TEST(OptionsForm, PasswordsStayBehindTheMaskAndAreStoredScrambled) {
    // The expected values are computed with the same function the program stores with, so the
    // comparisons rely on equal passwords giving equal scrambled text.
    const QString stored = ScramblePassword("старый");
    struct Case {
        const char* control;
        const char* section;
        const char* key;
        QString typed; // empty: erased; "<none>": left alone
        QString expected;
    };
    // Three rows leave the mask alone and expect the old scrambled text back unchanged. Two type a
    // new password, and the last erases the box, which is stored as an empty value and not as a
    // scrambled empty password.
    const Case cases[] = {
        {"edHTTPPass", "Settings", "Password", "<none>", stored},
        {"EntryPassEdit", "Dial", "Pass", "<none>", stored},
        {"ProxyPassEdit", "FTP", "Proxy.Pass", "<none>", stored},
        {"edHTTPPass", "Settings", "Password", "Новый пароль 1",
         ScramblePassword("Новый пароль 1")},
        {"ProxyPassEdit", "FTP", "Proxy.Pass", "p@ss", ScramblePassword("p@ss")},
        {"EntryPassEdit", "Dial", "Pass", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.typed.toStdString());
        // arg() fills every %1, so all four passwords start out the same. MyParams=1 makes the
        // dial-up password editable and Proxy.Use=1 shows the proxy page; without them two of the
        // boxes could not be typed into.
        const QString ini =
            QString("[Settings]\r\nPassword=%1\r\n[Dial]\r\nMyParams=1\r\nPass=%1\r\n"
                    "[FTP]\r\nProxy.Use=1\r\nProxy.Pass=%1\r\nPass=%1\r\n")
                .arg(stored);
        Fixture f(ini);
        EXPECT_EQ(shown(f.get(c.control)), kPasswordMask);
        if (c.typed.isEmpty())
            f.erase(c.control);
        else if (c.typed != "<none>")
            f.type(c.control, c.typed); // the first key replaces the mask
        // Made before "Ok" although no box is expected: an unexpected one is then closed and
        // reported by the next check instead of stopping the run.
        Boxes boxes;
        f.ok();
        EXPECT_EQ(boxes.seen, QStringList());
        EXPECT_FALSE(f.dialog->isVisible());
        EXPECT_EQ(f.read(c.section, c.key), c.expected);
        // The FTP password's box is on a page nobody saw: its mask was never typed over.
        EXPECT_EQ(f.read("FTP", "Pass"), stored);
    }
}

// The list is fixed, so a stored value it lacks selects no item (index -1). "Ok" writes what the
// control shows, and the unknown value gives way to an empty one even though nobody touched the
// list.
TEST(OptionsForm, AProxyTypeOutsideTheListShowsNoneAndIsWrittenEmpty) {
    const struct {
        QString stored;
        int index;
        QString written;
    } cases[] = {
        {"Socks5", -1, ""},
        {"user pass", -1, ""}, // the list's items match with their letter case
        {"Site", 2, "Site"},
    };
    for (const auto& c : cases) {
        Fixture f("[FTP]\r\nProxy.Use=1\r\nProxy.Type=" + c.stored + "\r\n");
        EXPECT_EQ(f.get<QComboBox>("cbProxyType")->currentIndex(), c.index)
            << c.stored.toStdString();
        f.ok();
        EXPECT_EQ(f.read("FTP", "Proxy.Type"), c.written);
    }
}

TEST(OptionsForm, TheOrderMessageIsOneFieldListAndComesBackAsItsLines) {
    Fixture f;
    f.type("Memo", "Доставка до 12:00");
    // The memo still has the focus from type(), so Return starts its second line and the text that
    // follows goes there.
    QTest::keyClick(f.get("Memo"), Qt::Key_Return);
    typeText(f.get("Memo"), "Звонить, если нет");
    f.ok();
    // Two lines become two quoted fields with a comma between them. The quotes keep the comma
    // inside "Звонить, если нет" from splitting that line in two when it is read back.
    EXPECT_EQ(f.read("Settings", "Message"), "\"Доставка до 12:00\",\"Звонить, если нет\"");
    f.open();
    EXPECT_EQ(shown(f.get("Memo")), "Доставка до 12:00\nЗвонить, если нет");
    // Confirmed untouched, it is written as it was read.
    f.ok();
    EXPECT_EQ(f.read("Settings", "Message"), "\"Доставка до 12:00\",\"Звонить, если нет\"");
}

// Each row types one value that "Ok" must refuse: too small, too large (70000 is above the highest
// port number, 65535) or no number at all ("80a"). A refusal names the field, brings its page to
// the front, keeps the dialog open and leaves the file as it was.
TEST(OptionsForm, NumberFieldsOutsideTheirRangesAreRefusedNamingTheField) {
    const struct {
        QString ini;
        const char* control;
        QString typed;
        const char* named;
    } cases[] = {
        {"", "DialAttCountEdit", "0", "Количество попыток"},
        {"", "DialAttCountEdit", "1000", "Количество попыток"},
        {"", "PauseAfterDialEdit", "-1", "Ожидение полного соединения"},
        {"[FTP]\r\nProxy.Use=1\r\n", "ProxyPort", "70000", "Порт прокси-сервера"},
        {"[FTP]\r\nProxy.Use=1\r\n", "ProxyPort", "80a", "Порт прокси-сервера"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.typed.toStdString());
        Fixture f(c.ini);
        const QByteArray before = f.file();
        QWidget* w = f.get(c.control);
        f.showPageOf(w);
        w->setFocus();
        // The old value is selected so that the typed one replaces it. Typed behind the default
        // 100, a "0" would make 1000, and the row would test another number than it says.
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        typeText(w, c.typed);
        {
            Boxes boxes;
            f.ok();
            // ASSERT, because the next line reads the first element and would run off an empty
            // list.
            ASSERT_EQ(boxes.seen.size(), 1);
            EXPECT_TRUE(boxes.seen[0].contains(QString("«%1»").arg(c.named)))
                << boxes.seen[0].toStdString();
        }
        EXPECT_TRUE(f.dialog->isVisible());
        EXPECT_EQ(f.dialog->pageControl()->currentWidget()->objectName(),
                  QString(c.control).startsWith("Proxy") ? "ProxySheet" : "DialUpSheet");
        EXPECT_EQ(f.file(), before);
    }
    // A stored value nobody can see (the proxy page hidden) does not block "Ok".
    Fixture f("[FTP]\r\nProxy.Use=0\r\nProxy.Port=99999\r\n");
    Boxes boxes;
    f.ok();
    EXPECT_TRUE(boxes.seen.isEmpty());
    EXPECT_FALSE(f.dialog->isVisible());
    // 99999 is as far out of range as the 70000 refused above, but with the proxy page hidden it
    // is neither checked nor changed.
    EXPECT_EQ(f.read("FTP", "Proxy.Port"), "99999");
}

// The edits of the settings wait for "Ok" and are lost with "Cancel". The address grid works on
// the table itself, so a row confirmed with Return is stored at once and stays.
TEST(OptionsForm, CancelWritesNothingAndKeepsAnInsertedAddress) {
    Fixture f("[Settings]\r\nName=Аптека\r\n");
    const QByteArray before = f.file();
    f.type("CustNameEdit", " № 5");
    f.click("ProxyChB");
    f.click("InsertAddressBtn");
    QTableView* grid = f.dialog->addressGrid();
    // The grid opens an editor on the new row, and indexWidget() is null until it exists.
    // QTRY_VERIFY keeps events running while it waits.
    QTRY_VERIFY(grid->indexWidget(grid->currentIndex()));
    typeText(grid->indexWidget(grid->currentIndex()), "ул. Ленина, 1");
    QTest::keyClick(grid->indexWidget(grid->currentIndex()), Qt::Key_Return);
    QTRY_COMPARE(f.dialog->addressModel()->rowCount(), 1);
    f.click("BtnCancel");
    EXPECT_FALSE(f.dialog->isVisible());
    EXPECT_EQ(f.file(), before);
    // The table belongs to the main window's data module and not to the dialog, so this reference
    // stays good when f.open() replaces the dialog.
    table::Table& t = f.folder.form().dm().AddressesTb;
    ASSERT_EQ(t.recordNumbers().size(), 1u);
    EXPECT_EQ(t.record(t.recordNumbers()[0]).text(t.field(u"ADDRESS")).trimmed(), "ул. Ленина, 1");

    // The next opening lists it; deleting asks first, and an inserted row left empty goes.
    f.open();
    EXPECT_EQ(f.dialog->addressModel()->rowCount(), 1);
    f.click("InsertAddressBtn");
    EXPECT_EQ(f.dialog->addressModel()->rowCount(), 2);
    // Inserting made the new empty row current. The selection goes back to row 0 so that the
    // delete button removes the stored address and the empty row is left for "Cancel" to deal
    // with.
    f.dialog->addressGrid()->setCurrentIndex(f.dialog->addressModel()->index(0, 0));
    {
        Boxes boxes;
        f.click("DeleteAddressBtn");
        EXPECT_EQ(boxes.seen, QStringList{"Удалить запись?"});
    }
    f.click("BtnCancel");
    // Both rows are gone: the address by the confirmed deletion, the empty one because nothing was
    // ever typed into it.
    EXPECT_TRUE(t.recordNumbers().empty());
}

// The expected file is a whole stored file, so order, line ends, unknown keys and encoding are all
// checked at once, which reading key by key would miss.
TEST(OptionsForm, OkWritesTheFileKeepingEveryOtherLine) {
    const QString data = QStringLiteral(PHARM_OPTIONS_DATA);
    const QString date = todaysPriceIni();
    // Both the before and the after file pass through this, so the parts that change from run to
    // run, the price date and the default address, are filled in alike on both sides. The text is
    // decoded for the replacing and encoded again by the callers.
    auto fixture = [&](const QString& name) {
        QString text = cp1251::decode(readFile(data + "/" + name));
        return text.replace("%PRICE%\r\n", date).replace("%URL%", engine::defaultPriceUrl());
    };
    ClientFolder folder(QString(), sampleRows(), kTitle);
    // Replaces the settings file ClientFolder made, and must do so before start(), so that the
    // main window and the dialog read this one.
    writeFile(folder.exe() + "/Options.ini", cp1251::encode(fixture("options_before.ini")));
    folder.start();
    SystemClock clock{10};
    dialup::ScriptedDialUp line{*dialup::ScriptedDialUp::parse("entry:Дом", nullptr), clock};
    TOptionsForm dialog(folder.form(), line, &folder.form());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Brings the control's page forward, focuses the control and returns it, as Fixture's helpers
    // do for the tests that use Fixture.
    auto edit = [&](const char* name) {
        auto* w = dialog.findChild<QWidget*>(name);
        for (QWidget* p = w; p; p = p->parentWidget())
            if (dialog.pageControl()->indexOf(p) >= 0)
                dialog.pageControl()->setCurrentWidget(p);
        w->setFocus();
        return w;
    };
    auto clickBox = [](QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
    };
    QTest::keyClick(edit("CustCodeEdit"), Qt::Key_A, Qt::ControlModifier);
    // The second edit() leaves the selection made one line above alone, as the box already has the
    // focus, so "2002" replaces the old code and is not added to it.
    typeText(edit("CustCodeEdit"), "2002");
    typeText(edit("edHTTPPass"), "Пароль");
    typeText(edit("Memo"), "Утром");
    clickBox(edit("DirectConnectChB"));
    clickBox(edit("AskForUpdateRBtn"));
    clickBox(edit("QtyChB"));
    QTest::mouseClick(dialog.findChild<QPushButton*>("BtnOk"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    const QByteArray expected = cp1251::encode(fixture("options_after.ini"));
    const QByteArray written = readFile(folder.exe() + "/Options.ini");
    // Kept for comparing the two files with a tool, since a difference in line ends or encoding
    // does not show in the decoded texts printed below.
    if (written != expected)
        writeFile(binDir() + "/../artifacts/options_written.ini", written);
    EXPECT_EQ(written, expected) << "written:\n"
                                 << cp1251::decode(written).toStdString() << "\nexpected:\n"
                                 << cp1251::decode(expected).toStdString();
}

TEST(OptionsForm, ASettingsFileThatCannotBeWrittenIsReportedAndTheDialogStays) {
    Fixture f;
    f.type("CustNameEdit", "Аптека");
    const QByteArray before = f.file();
    // Declared outside the block with the size limit, so it also covers the second "Ok", where a
    // box is not expected.
    Boxes boxes;
    {
        // Every write fails as on a full disk, root's too.
        FileSizeLimit full(16);
        f.ok();
    }
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith("Не удалось записать файл настроек " +
                                         QDir::toNativeSeparators(f.folder.exe() + "/Options.ini")))
        << boxes.seen[0].toStdString();
    EXPECT_TRUE(f.dialog->isVisible());
    EXPECT_EQ(shown(f.get("CustNameEdit")), "Аптека");
    // The failed write has not cut the old file short: the settings stay whole on the disk while
    // the new ones stay in the dialog.
    EXPECT_EQ(f.file(), before);
    // With room again, the same "Ok" goes through.
    f.ok();
    EXPECT_FALSE(f.dialog->isVisible());
    EXPECT_EQ(f.read("Settings", "Name"), "Аптека");
}

TEST(OptionsForm, OkRefreshesThePriceViewSoANewDiscountShows) {
    Fixture f("[Settings]\r\nDiscount=0\r\n");
    ui::TPriceForm* price = f.folder.form().priceForm();
    ASSERT_TRUE(price);
    QAbstractItemModel* model = nullptr;
    // The price form may hold several tables, so the price list is known by the type of its model.
    for (QTableView* v : price->findChildren<QTableView*>())
        if (qobject_cast<ui::PriceModel*>(v->model()))
            model = v->model();
    ASSERT_TRUE(model);
    // Looks the product up by name and not by row number, so the order of the list does not
    // matter. A name that is not there gives "<no row>", which equals no price.
    auto priceOf = [model](const QString& name) {
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, ui::PriceModel::Name).data().toString() == name)
                return model->index(row, ui::PriceModel::Price).data().toString();
        return QString("<no row>");
    };
    EXPECT_EQ(priceOf("Аспирин упса"), "10,50");
    // The discount as the wholesaler's settings set it meanwhile.
    IniFile(f.folder.exe() + "/Options.ini").writeInteger("Settings", "Discount", 10);
    f.ok();
    EXPECT_EQ(priceOf("Аспирин упса"), "9,45");
}

// --- The administrator ------------------------------------------------------------------

// Logs in with the pairs in order, one per try, and keeps the texts of the boxes met.
struct Logins {
    explicit Logins(std::initializer_list<QPair<QString, QString>> list)
        : pairs(list) {}
    // Each try takes one pair off the front, so an empty list afterwards shows that every pair was
    // really asked for.
    QList<QPair<QString, QString>> pairs;
    int dialogs = 0;
    QStringList boxes;
    // One login dialog serves several tries and so comes to the answerer more than once. It is
    // counted in `dialogs` the first time only.
    QList<QWidget*> seenDialogs;
    ModalAnswerer answerer{[this](QWidget* w) {
        // Message boxes are told apart first, because the one about a refused login comes up over
        // the login dialog; once it is closed, the login takes the next pair.
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes << box->text();
            QAbstractButton* b = box->buttons().value(0);
            QTimer::singleShot(0, b, [b] { b->click(); });
            return true;
        }
        auto* login = qobject_cast<ui::TLoginDialog*>(w);
        if (!login)
            return false;
        if (!seenDialogs.contains(login)) {
            seenDialogs << login;
            ++dialogs;
        }
        // Out of pairs, the login is cancelled, so a dialog that asks once more than the test
        // foresaw cannot hang the run.
        if (pairs.isEmpty()) {
            QTimer::singleShot(0, login, [login] { login->reject(); });
            return true;
        }
        const auto [user, password] = pairs.takeFirst();
        // User and password are captured by copy, as the lambda runs later from the event loop,
        // when the locals of this call are gone.
        QTimer::singleShot(0, login, [login, user, password] {
            login->userEdit()->clear();
            typeText(login->userEdit(), user);
            typeText(login->passwordEdit(), password);
            QTest::mouseClick(login->okButton(), Qt::LeftButton);
        });
        return true;
    }};
};

TEST(OptionsForm, ThreeWrongLoginsLeaveTheAdministratorPagesHidden) {
    Fixture f;
    ASSERT_TRUE(admin::writeCredentials(f.credentials(), "admin", "Сложный-пароль 7"));
    {
        // Wrong in three ways: the password's letter case, the user's letter case, and nothing
        // entered.
        Logins logins({{"admin", "сложный-пароль 7"}, {"Admin", "Сложный-пароль 7"}, {"", ""}});
        f.click("EnterPassword");
        EXPECT_EQ(logins.dialogs, 1);
        // One refusal for each pair, always with the same text, so the message does not tell
        // whether the user or the password was wrong.
        EXPECT_EQ(logins.boxes, QStringList(3, ui::TLoginDialog::invalidUserText()));
        EXPECT_TRUE(logins.pairs.isEmpty());
    }
    EXPECT_FALSE(f.dialog->isPageShown("FTP"));
    EXPECT_FALSE(f.dialog->isPageShown("Add"));
    {
        // Pressed again, the login comes back; the right pair on the second try opens both.
        Logins logins({{"admin", "wrong"}, {"admin", "Сложный-пароль 7"}});
        f.click("EnterPassword");
        EXPECT_EQ(logins.boxes, QStringList{ui::TLoginDialog::invalidUserText()});
    }
    EXPECT_TRUE(f.dialog->isPageShown("FTP"));
    EXPECT_TRUE(f.dialog->isPageShown("Add"));
    // A new FTP password typed there is stored scrambled; the next opening hides them again.
    f.type("PassEdit", "ftp-секрет");
    f.ok();
    EXPECT_EQ(f.read("FTP", "Pass"), ScramblePassword("ftp-секрет"));
    // The login holds for one dialog only; the new one starts with the pages hidden.
    f.open();
    EXPECT_FALSE(f.dialog->isPageShown("FTP"));
    EXPECT_FALSE(f.dialog->isPageShown("Add"));
}

// With credentials that cannot be used the login dialog does not come up at all. A message names
// the file and what is the matter with it.
TEST(OptionsForm, WithoutUsableCredentialsNobodyLogsInAndTheMessageSaysHow) {
    const struct {
        const char* what;
        QByteArray content; // empty: no file
        mode_t mode;
        const char* says;
    } cases[] = {
        {"missing", {}, 0600, "adminpass"},
        {"readable by others", "admin\n$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n", 0644,
         "chmod 600"},
        {"not ours", "admin:secret\n", 0600, "повреждён"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (!c.content.isEmpty()) {
            writeFile(f.credentials(), c.content);
            ::chmod(QFile::encodeName(f.credentials()).constData(), c.mode);
        }
        // No try is expected. The pair is there so that a login dialog coming up by mistake is
        // answered and counted.
        Logins logins({{"admin", "secret"}});
        f.click("EnterPassword");
        EXPECT_EQ(logins.dialogs, 0);
        ASSERT_EQ(logins.boxes.size(), 1);
        EXPECT_TRUE(logins.boxes[0].contains(c.says)) << logins.boxes[0].toStdString();
        EXPECT_TRUE(logins.boxes[0].contains(QDir::toNativeSeparators(f.credentials())));
        EXPECT_FALSE(f.dialog->isPageShown("FTP"));
    }
}

// Both keys are written only when there is something to write: an untouched choice leaves the
// file's spelling, or the key's absence, as it was. Indexes 1 and 2 of the list stand for "try"
// and "require".
TEST(OptionsForm, TheFtpSecurityChoiceAndFilesOnTheAdministratorPages) {
    struct Case {
        QString ini;
        QString shownTls;
        int choose;          // index to select, -1: leave
        QString chosenCa;    // from the browse button, relative to the program folder; empty: leave
        QString tls, caFile; // in the file afterwards
    };
    const Case cases[] = {
        // Left alone, a file without the keys stays without them, and an odd spelling stays.
        {"", "нет (off)", -1, "", "<missing>", "<missing>"},
        {"[FTP]\r\nTLS=Require\r\n", "обязательно (require)", -1, "", "Require", "<missing>"},
        {"[FTP]\r\nTLS=tls1.3\r\n", "tls1.3 (неизвестное значение)", -1, "", "tls1.3", "<missing>"},
        {"", "нет (off)", 2, "certs/ca.pem", "require", "certs/ca.pem"},
        {"[FTP]\r\nTLS=require\r\nCAFile=/etc/ssl/old.pem\r\n", "обязательно (require)", 1, "",
         "try", "/etc/ssl/old.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        Fixture f(c.ini);
        ASSERT_TRUE(admin::writeCredentials(f.credentials(), "admin", "x"));
        {
            Logins logins({{"admin", "x"}});
            f.click("EnterPassword");
        }
        auto* tls = f.get<QComboBox>("FtpTlsComboBox");
        EXPECT_EQ(tls->currentText(), c.shownTls);
        if (c.choose >= 0)
            tls->setCurrentIndex(c.choose);
        if (!c.chosenCa.isEmpty()) {
            auto* ca = f.get<ui::FilenameEdit>("CAFileEdit");
            const QString full = f.folder.exe() + "/" + c.chosenCa;
            // Takes the place of the file dialog: the browse button calls this function and puts
            // the path it returns into the box.
            ca->setChooser([full](const QString&) { return full; });
            f.showPageOf(ca);
            QTest::mouseClick(ca->browseButton(), Qt::LeftButton);
            EXPECT_EQ(ca->text(), full);
        }
        f.ok();
        EXPECT_FALSE(f.dialog->isVisible());
        EXPECT_EQ(f.read("FTP", "TLS"), c.tls);
        // A chosen file inside the program folder is shown with its full path but stored relative
        // to the folder, as "certs/ca.pem". The stored path outside it, /etc/ssl/old.pem, stays
        // absolute.
        EXPECT_EQ(f.read("FTP", "CAFile"), c.caFile);
    }
    // The help file's browse button fills its box, which is written as chosen.
    Fixture f;
    ASSERT_TRUE(admin::writeCredentials(f.credentials(), "admin", "x"));
    {
        Logins logins({{"admin", "x"}});
        f.click("EnterPassword");
    }
    auto* help = f.get<ui::FilenameEdit>("HelpFileEdit");
    // The chooser is handed the box's present text. That is empty here, so the path comes out
    // exact; anything else passed in would show up in front of it.
    help->setChooser([](const QString& current) { return current + "/usr/share/doc/help.html"; });
    f.showPageOf(help);
    QTest::mouseClick(help->browseButton(), Qt::LeftButton);
    f.ok();
    EXPECT_EQ(f.read("Help", "File"), "/usr/share/doc/help.html");
}

TEST(OptionsForm, WithoutPhonebookEntriesAnEntryNameCanStillBeTyped) {
    Fixture f;
    SystemClock clock{10};
    dialup::ScriptedDialUp empty{dialup::ScriptedDialUp::Script{}, clock};
    // Replaces the dialog Fixture opened with one whose line has an empty phonebook.
    f.dialog = std::make_unique<TOptionsForm>(f.folder.form(), empty, &f.folder.form());
    f.dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.dialog.get()));
    auto* entries = f.get<QComboBox>("EntryComboBox");
    EXPECT_EQ(entries->count(), 0);
    f.type("EntryComboBox", "Мой модем");
    f.ok();
    EXPECT_EQ(f.read("Dial", "Entry"), "Мой модем");
}

TEST(OptionsForm, EscapeAndTheCloseBoxWriteNothing) {
    for (const bool escape : {true, false}) {
        Fixture f("[Settings]\r\nCode=1001\r\n");
        const QByteArray before = f.file();
        f.type("CustCodeEdit", "9");
        f.click("QtyChB");
        // The key goes to the line edit, which has no use for Escape, so it passes up to the
        // dialog and closes it as "Cancel" does.
        if (escape)
            QTest::keyClick(f.get("CustCodeEdit"), Qt::Key_Escape);
        else
            f.dialog->close();
        EXPECT_FALSE(f.dialog->isVisible());
        EXPECT_EQ(f.file(), before);
    }
}

TEST(OptionsForm, TheAdminpassToolWritesAFileOnlyItsOwnerReads) {
    TempDir t;
    QProcess p;
    // Folder and user name are arguments, while the password goes in through standard input and so
    // does not appear in the process list.
    p.start(binDir() + "/adminpass", {t.path(), "главный"});
    ASSERT_TRUE(p.waitForStarted());
    p.write("пароль 1\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QString file = admin::credentialsPath(t.path());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask cuts off the file type bits that st_mode also carries, leaving the permissions:
    // read and write for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(readFile(file).contains("пароль 1"));
    EXPECT_TRUE(admin::verifyLogin(file, "главный", "пароль 1"));
    EXPECT_EQ(admin::verifyLogin(file, "главный", "пароль 2").kind, admin::Status::Refused);
    EXPECT_EQ(admin::verifyLogin(file, "Главный", "пароль 1").kind, admin::Status::Refused);
    // Without a user name or a password nothing is written.
    p.start(binDir() + "/adminpass", {t.path() + "/sub", "x"});
    ASSERT_TRUE(p.waitForStarted());
    // Standard input ends without a line, so the tool gets no password and must report failure.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.exitCode(), 0);
}

TEST(OptionsForm, TheSettingsActionOpensTheDialogModally) {
    ClientFolder folder;
    folder.start();
    // Set before the action is triggered, since the action makes its own dial-up line and takes
    // its entries from this script.
    qputenv("PHARM_DIALUP_SCRIPT", "entry:Модем");
    QString title;
    QStringList entries;
    ModalAnswerer answerer([&](QWidget* w) {
        auto* form = qobject_cast<TOptionsForm*>(w);
        if (!form)
            return false;
        title = form->windowTitle();
        auto* box = form->findChild<QComboBox*>("EntryComboBox");
        for (int i = 0; i < box->count(); ++i)
            entries << box->itemText(i);
        QTimer::singleShot(0, form, [form] {
            QTest::mouseClick(form->findChild<QPushButton*>("BtnCancel"), Qt::LeftButton);
        });
        return true;
    });
    // Returns only when the modal dialog has closed, so title and entries, collected while it was
    // open, are complete for the checks below.
    folder.form().action(Act::ShowOptions)->trigger();
    // The tests share one process, and a variable left set would reach those that run later.
    qunsetenv("PHARM_DIALUP_SCRIPT");
    EXPECT_EQ(title, "Настройки");
    EXPECT_EQ(entries, QStringList{"Модем"});
}

TEST(OptionsForm, EveryPageAsDrawn) {
    // Proxy.Use=1 shows the proxy page, and the login below opens the administrator's two, so
    // every page gets measured and drawn.
    Fixture f(
        "[Settings]\r\nName=Аптека № 1 \"Здоровье\"\r\nCode=1001\r\n"
        "Message=\"\"Доставка до 12:00\",\"Звонить, если нет\"\"\r\n[FTP]\r\nProxy.Use=1\r\n");
    ASSERT_TRUE(admin::writeCredentials(f.credentials(), "admin", "x"));
    {
        Logins logins({{"admin", "x"}});
        f.click("EnterPassword");
    }
    f.click("InsertAddressBtn");
    QTableView* grid = f.dialog->addressGrid();
    QTRY_VERIFY(grid->indexWidget(grid->currentIndex()));
    typeText(grid->indexWidget(grid->currentIndex()), "г. Москва, ул. Тверская, д. 7, кв. 15");
    QTest::keyClick(grid->indexWidget(grid->currentIndex()), Qt::Key_Return);
    QTabWidget* pages = f.dialog->pageControl();
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        // Lets the layout of the newly shown page settle; before that the widths would be those of
        // a page not yet laid out.
        QApplication::processEvents();
        // Nothing on the page is squeezed below what it needs.
        for (QWidget* w : pages->widget(i)->findChildren<QWidget*>()) {
            // Hidden controls have no settled size, and the inner parts of a table, such as
            // headers and scroll bars, are sized by the table itself.
            if (!w->isVisibleTo(pages->widget(i)) || qobject_cast<QTableView*>(w->parentWidget()))
                continue;
            EXPECT_GE(w->width(), w->minimumSizeHint().width())
                << pages->widget(i)->objectName().toStdString() << " "
                << w->objectName().toStdString() << " " << w->metaObject()->className();
        }
        saveArtifact(f.dialog.get(), "options-" + pages->widget(i)->objectName() + ".png");
    }
}

// --- The option model on plain widgets --------------------------------------------------------

TEST(OptionModel, ControlKindsTypesAndRegistrations) {
    // Set before loading, because the file has its numbers and dates in the Russian form: "2,5"
    // and "01.02.2025".
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TempDir t;
    const QString file = t.file("Options.ini");
    // The line before the first section belongs to no option and has to come through the saving
    // untouched.
    writeFile(file,
              cp1251::encode(QString("Заголовок\r\n[S]\r\nNum=7\r\nText=abc\r\nOn=1\r\n"
                                     "Fixed=Два\r\nFree=свой\r\nLines=а,\"б, в\"\r\n"
                                     "Real=2,5\r\nDay=01.02.2025\r\nOdd=keep\r\nLost=read\r\n")));
    IniFile ini(file);
    QWidget form;
    // Makes the control a child of the form, which then owns and deletes it, and gives it the
    // object name by which the options find it.
    auto make = [&form]<typename T>(T* w, const char* name) {
        w->setParent(&form);
        w->setObjectName(name);
        return w;
    };
    auto* spin = make(new QSpinBox, "NumEdit");
    auto* text = make(new QLineEdit, "TextEdit");
    auto* file2 = make(new ui::FilenameEdit, "FileEdit");
    auto* check = make(new QCheckBox, "OnChB");
    auto* fixed = make(new QComboBox, "FixedCb");
    fixed->addItems({"Один", "Два"});
    auto* free = make(new QComboBox, "FreeCb");
    free->setEditable(true);
    auto* memo = make(new QPlainTextEdit, "LinesMemo");
    auto* real = make(new QLineEdit, "RealEdit");
    auto* day = make(new QLineEdit, "DayEdit");
    auto* odd = make(new QLineEdit, "OddEdit");
    ui::WidgetOptionForm widgets(&form);
    engine::TAppOptions o;
    // File and form are set before the first AddOption, which already looks its control up:
    // ComponentIndex is checked below before anything is loaded.
    o.IniFile = &ini;
    o.Form = &widgets;
    o.AddOption("Num", "NumEdit", "S", "Integer", 0);
    o.AddOption("Text", "TextEdit", "S", "String", "");
    o.AddOption("File", "FileEdit", "S", "String", "/default/help.html");
    o.AddOption("On", "OnChB", "S", "Boolean", false);
    o.AddOption("FIXED", "TextEdit", "s", "String", ""); // replaced by the next one
    o.AddOption("Fixed", "FixedCb", "S", "String", "");
    o.AddOption("Free", "FreeCb", "S", "String", "");
    o.AddOption("Lines", "LinesMemo", "S", "String", "");
    o.AddOption("Real", "RealEdit", "S", "Float", 0.0);
    o.AddOption("Day", "DayEdit", "S", "Date", QDate());
    o.AddOption("Odd", "OddEdit", "S", "Currency", ""); // a type the file has no form for
    o.AddOption("Lost", "NoSuchControl", "S", "String", "");
    o.AddOption("Missing", "numedit", "S", "Integer", 3); // names match with their letter case
    // Thirteen calls make twelve options: name and section are compared without letter case, so
    // "FIXED" in "s" and "Fixed" in "S" are one, and the later call wins.
    ASSERT_EQ(o.count(), 12);
    EXPECT_EQ(o.find("fixed\\S")->ComponentName, "FixedCb");
    EXPECT_EQ(o.find("Lost\\S")->ComponentIndex, -1);
    EXPECT_EQ(o.find("Missing\\S")->ComponentIndex, -1);
    o.LoadOptions();
    EXPECT_EQ(spin->value(), 7);
    EXPECT_EQ(text->text(), "abc");
    EXPECT_EQ(file2->text(), "/default/help.html");
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(fixed->currentIndex(), 1);
    EXPECT_EQ(free->currentText(), "свой");
    EXPECT_EQ(memo->toPlainText(), "а\nб, в");
    EXPECT_EQ(real->text(), "2,5");
    EXPECT_EQ(day->text(), "01.02.2025");
    // The file has Odd=keep, but an option of a type that is not read keeps its default.
    EXPECT_EQ(odd->text(), "");
    // An option without a control is still read from the file, and one whose key is absent too
    // takes its default.
    EXPECT_EQ(o.find("Lost\\S")->Value.toString(), "read");
    EXPECT_EQ(o.find("Missing\\S")->Value.toInt(), 3);

    spin->setValue(12);
    check->setChecked(false);
    fixed->setCurrentIndex(0);
    free->setEditText("другой");
    memo->setPlainText("");
    real->setText("3,75");
    day->setText("28.02.2026");
    odd->setText("changed");
    file2->setText("");
    o.SaveOptions();
    // Known keys change in place. File, which was not there, is added at the end of the section,
    // empty as its box was left. Odd keeps its text although its box was changed, and Missing,
    // with neither a control nor a key, is not written.
    EXPECT_EQ(cp1251::decode(readFile(file)),
              "Заголовок\r\n[S]\r\nNum=12\r\nText=abc\r\nOn=0\r\nFixed=Один\r\nFree=другой\r\n"
              "Lines=\r\nReal=3,75\r\nDay=28.02.2026\r\nOdd=keep\r\nLost=read\r\nFile=\r\n");
}

} // namespace
TEST(OptionsForm, TheLayoutSearchCheckBoxTurnsTheSearchInTheOtherLayoutOnAndOff) {
    Fixture f;
    auto* box = f.get<QCheckBox>("LayoutSearchChB");
    EXPECT_EQ(box->text(), "Искать и в другой раскладке клавиатуры");
    EXPECT_TRUE(f.dialog->isPageShown("Customer"));
    ui::TMainForm& main = f.folder.form();
    auto* grid = main.priceForm()->findChild<QTableView*>("MainDBGrid");
    ASSERT_NE(grid, nullptr);
    // "f" is the key of "А": found in the other layout, or dropped as any key that matches no name.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on again" : "off");
        ASSERT_EQ(box->isChecked(), !on);
        f.click("LayoutSearchChB");
        f.click("BtnOk");
        EXPECT_FALSE(f.dialog->isVisible());
        // The default handed to readBool() is the opposite of what is expected, so a key that was
        // not written fails the check.
        EXPECT_EQ(main.ini().readBool("Settings", "LayoutSearch", !on), on);
        activate(main);
        grid->setFocus();
        // A letter left from the round before would otherwise stand in front of the one typed now.
        main.dm().Price().SearchText.clear();
        typeText(grid, "f");
        EXPECT_EQ(main.statusText(Panel::Search), on ? "Поиск : А" : "Поиск : ");
        f.open();
        // open() has destroyed the old dialog and its controls with it, so the pointer must be
        // fetched again before the next round uses it.
        box = f.get<QCheckBox>("LayoutSearchChB");
    }
}

} // namespace pharm::test
