// The option model without a window: value types against the settings file, the control kinds'
// values, the password mask, registrations by path, controls that do not exist; the dialog's
// registrations, number ranges and update mode.
#include "pharm/cp1251.h"
#include "pharm/engine/options.h"
#include "pharm/engine/transfer.h"
#include "pharm/inifile.h"
#include "pharm/scramble.h"
#include "testsupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <map>

namespace pharm::test {
namespace {

using engine::ControlKind;
using engine::kPasswordMask;

// Named controls holding what a window would show, of a fixed kind each.
class FakeForm : public engine::OptionForm {
public:
    struct Control {
        QString name;
        ControlKind kind;
        QVariant value;
    };
    // The position in this vector is the component index. AddOption looks the index up when it
    // registers an option, so a test has to fill the controls first and leave their order alone.
    std::vector<Control> controls;

    int componentIndex(const QString& name) const override {
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].name == name)
                return int(i);
        return -1;
    }
    std::optional<ControlKind> kind(int index) const override {
        return controls[size_t(index)].kind;
    }
    QVariant value(int index) const override { return controls[size_t(index)].value; }
    void setValue(int index, const QVariant& value) override {
        controls[size_t(index)].value = value;
    }
    // The name must exist: the index -1 of an unknown one would reach outside the vector. A
    // reference comes back, so tests use it both to read a control and to type into it.
    QVariant& operator[](const QString& name) {
        return controls[size_t(componentIndex(name))].value;
    }
};

// The options member points to ini and form but owns neither. As the last member it is destroyed
// first, while both still exist, and file stands after dir because its initializer calls dir.
struct Model {
    explicit Model(const QString& body) {
        // A line ahead of the first section is in the file from the start; saving must leave it in
        // place, as the test of registrations by path checks.
        writeFile(file, cp1251::encode(QString("Настройки\r\n") + body));
        ini = std::make_unique<IniFile>(file);
        options.IniFile = ini.get();
        options.Form = &form;
    }
    QString text() const { return cp1251::decode(readFile(file)); }

    TempDir dir;
    QString file = dir.file("Options.ini");
    std::unique_ptr<IniFile> ini;
    FakeForm form;
    engine::TAppOptions options;
};

TEST(OptionModel, TypesAndKindsBetweenTheFileAndTheControls) {
    // The float and date cases need the decimal comma of 2,5 and dates written as day.month.year,
    // whatever locale the machine has. The setting stays in force for tests that run later in this
    // process.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    struct Case {
        const char* type;
        ControlKind kind;
        QString stored; // "<none>": no such key
        QVariant def;
        QVariant shown;  // what the control gets
        QVariant typed;  // what the user leaves in it
        QString written; // "<none>": nothing written
    };
    // A spin box trades in doubles: a stored 42 is shown as 42.0 and a typed 7.0 is written as 7.
    // A default that the user leaves alone is written too, so the missing key ends up as 100. Memo
    // lines become one comma-separated value, with quotes around a line that has a space and a
    // comma in it. Currency is no type the model handles, so the control is not set and the stored
    // text stays.
    const Case cases[] = {
        {"Boolean", ControlKind::CheckBox, "1", false, true, false, "0"},
        {"Boolean", ControlKind::CheckBox, "<none>", true, true, true, "1"},
        {"Boolean", ControlKind::CheckBox, "yes", true, true, false, "0"}, // not a number: default
        {"Integer", ControlKind::SpinEdit, "42", 0, 42.0, 7.0, "7"},
        {"Integer", ControlKind::SpinEdit, "<none>", 100, 100.0, 100.0, "100"},
        {"Integer", ControlKind::Edit, "12", 0, "12", "13", "13"},
        {"String", ControlKind::Edit, "Аптека", "", "Аптека", " с пробелом ", " с пробелом "},
        {"String", ControlKind::FilenameEdit, "<none>", "help.html", "help.html", "", ""},
        {"String", ControlKind::ComboBox, "Site", "", "Site", "", ""},
        {"String", ControlKind::SpinEdit, "5", "", 5.0, 6.0, "6"},
        {"String", ControlKind::Memo, "а,\"б, в\"", "", QStringList{"а", "б, в"},
         QStringList{"одна строка", "вторая, с запятой"}, "\"одна строка\",\"вторая, с запятой\""},
        {"String", ControlKind::Memo, "<none>", "", QStringList{}, QStringList{}, ""},
        {"Float", ControlKind::Edit, "2,5", 0.0, "2,5", "3,75", "3,75"},
        {"Date", ControlKind::Edit, "01.02.2025", QDate(), "01.02.2025", "28.02.2026",
         "28.02.2026"},
        {"Currency", ControlKind::Edit, "keep", "", "<untouched>", "changed", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.stored.toStdString());
        Model m(c.stored == "<none>" ? QString("[S]\r\n") : "[S]\r\nK=" + c.stored + "\r\n");
        m.form.controls = {{"Box", c.kind, "<untouched>"}};
        m.options.AddOption("K", "Box", "S", c.type, c.def);
        m.options.LoadOptions();
        EXPECT_EQ(m.form["Box"], c.shown);
        m.form["Box"] = c.typed;
        m.options.SaveOptions();
        // A new IniFile reads what reached the disk, and the default passed here tells a missing
        // key from an empty value. Where nothing is to be written, the text from before has to be
        // there, or still no key.
        EXPECT_EQ(IniFile(m.file).readString("S", "K", "<none>"),
                  c.written == "<none>" ? (c.stored == "<none>" ? "<none>" : c.stored) : c.written);
    }
}

TEST(OptionModel, PasswordsShowTheMaskAndAreStoredScrambled) {
    const QString stored = ScramblePassword("старый");
    // An emptied control clears the password: the key stays in the file with an empty value.
    const struct {
        QString typed;
        QString written;
    } cases[] = {
        {kPasswordMask, stored}, // left alone: nothing written
        {"новый", ScramblePassword("новый")},
        {"", ""},
    };
    for (const auto& c : cases) {
        Model m("[S]\r\nPass=" + stored + "\r\n");
        const QByteArray before = readFile(m.file);
        m.form.controls = {{"PassEdit", ControlKind::Edit, {}}};
        m.options.AddOption("Pass", "PassEdit", "S", "String", "", true);
        m.options.LoadOptions();
        EXPECT_EQ(m.form["PassEdit"].toString(), kPasswordMask);
        EXPECT_EQ(m.options.find("Pass\\S")->Value.toString(), stored);
        m.form["PassEdit"] = c.typed;
        m.options.SaveOptions();
        EXPECT_EQ(IniFile(m.file).readString("S", "Pass", "<none>"), c.written);
        // With the mask left in place the whole file must stay the same byte for byte; if the mask
        // itself were saved, the real password would be lost.
        if (c.typed == kPasswordMask) {
            EXPECT_EQ(readFile(m.file), before);
        }
    }
}

TEST(OptionModel, RegistrationsByPathAndControlsThatDoNotExist) {
    Model m("[S]\r\nName=Первое\r\nLost=прочитано\r\n");
    m.form.controls = {{"NameEdit", ControlKind::Edit, {}}, {"OtherEdit", ControlKind::Edit, {}}};
    // NAME in s and Name in S are the same path, as case doesn't count there. The later
    // registration replaces the earlier in its place, so four calls make three options and
    // OtherEdit is never filled.
    m.options.AddOption("NAME", "OtherEdit", "s", "String", "");
    m.options.AddOption("Name", "NameEdit", "S", "String", "");
    m.options.AddOption("Lost", "NoSuchEdit", "S", "String", "");
    m.options.AddOption("Case", "nameedit", "S", "String", "по умолчанию"); // names keep their case
    ASSERT_EQ(m.options.count(), 3);
    EXPECT_EQ(m.options.option(0).ComponentName, "NameEdit"); // the second took the first's place
    EXPECT_EQ(m.options.option(0).Path, "Name\\S");
    EXPECT_EQ(m.options.find("lost\\s")->ComponentIndex, -1);
    EXPECT_EQ(m.options.find("Case\\S")->ComponentIndex, -1);
    m.options.LoadOptions();
    EXPECT_EQ(m.form["NameEdit"].toString(), "Первое");
    EXPECT_FALSE(m.form["OtherEdit"].isValid());
    EXPECT_EQ(m.options.find("Lost\\S")->Value.toString(), "прочитано");
    EXPECT_EQ(m.options.find("Case\\S")->Value.toString(), "по умолчанию");
    m.form["NameEdit"] = "Второе";
    m.options.SaveOptions();
    // Only the option with a control is written. Lost keeps its line, and Case, which has just a
    // default, gets no key.
    EXPECT_EQ(m.text(), "Настройки\r\n[S]\r\nName=Второе\r\nLost=прочитано\r\n");
}

TEST(SettingsDialog, RegistersItsThirtySevenOptionsInOrder) {
    Model m("");
    engine::RegisterSettingsOptions(m.options);
    ASSERT_EQ(m.options.count(), 37);
    EXPECT_EQ(m.options.option(0).Path, "Name\\Settings");
    EXPECT_EQ(m.options.option(2).ComponentName, "edHTTPPass");
    EXPECT_TRUE(m.options.option(2).IsPassword);
    EXPECT_EQ(m.options.option(17).Default.toString(), "Http proxy with ftp");
    EXPECT_EQ(m.options.option(33).Path, "url\\Price");
    EXPECT_EQ(m.options.option(33).Default.toString(), engine::defaultPriceUrl());
    EXPECT_EQ(m.options.option(36).Path, "File\\Help");
    int masked = 0;
    for (int i = 0; i < m.options.count(); ++i)
        masked += m.options.option(i).IsPassword;
    EXPECT_EQ(masked, 4);
}

TEST(SettingsDialog, NumberRangesNameTheirField) {
    std::map<QString, engine::SettingsRange> byControl;
    for (const auto& r : engine::SettingsRanges())
        byControl.emplace(r.control, r);
    // Blanks around the number are allowed, as in " 3128 ", but a letter l in place of a digit is
    // not. An empty text passes for PortEdit and fails for DialAttCountEdit. 65536 is one past the
    // highest port, and a letter count may be 10 but not 11.
    const struct {
        const char* control;
        QString text;
        bool ok;
    } cases[] = {
        {"PortEdit", "", true},
        {"PortEdit", "21", true},
        {"PortEdit", "0", false},
        {"PortEdit", "65536", false},
        {"PortEdit", "2l", false},
        {"ProxyPort", " 3128 ", true},
        {"DialAttCountEdit", "1", true},
        {"DialAttCountEdit", "0", false},
        {"DialAttCountEdit", "", false},
        {"PauseAfterDialEdit", "0", true},
        {"PauseAfterDialEdit", "-5", false},
        {"LetterCountEdit", "10", true},
        {"LetterCountEdit", "11", false},
    };
    for (const auto& c : cases) {
        const engine::SettingsRange& r = byControl.at(c.control);
        const QString fault = engine::CheckSettingsRange(r, c.text);
        EXPECT_EQ(fault.isEmpty(), c.ok) << c.control << " " << c.text.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(fault.contains("«" + r.caption + "»")) << fault.toStdString();
        }
    }
}

TEST(SettingsDialog, UpdateModeKeepsItsThreeValues) {
    // Only the exact text counts, including its capital letter. A missing key means Automatic, but
    // a key with an empty or unknown text gives no mode at all, so a caller can tell the two
    // apart.
    const struct {
        QString stored;
        std::optional<engine::UpdateMode> mode;
    } cases[] = {
        {"<none>", engine::UpdateMode::Automatic},
        {"Автоматически", engine::UpdateMode::Automatic},
        {"Не обновлять", engine::UpdateMode::Never},
        {"Спрашивать", engine::UpdateMode::Ask},
        {"спрашивать", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Model m(c.stored == "<none>" ? QString() : "[Update]\r\nType=" + c.stored + "\r\n");
        EXPECT_EQ(engine::ReadUpdateMode(*m.ini), c.mode) << c.stored.toStdString();
    }
    Model m("");
    engine::WriteUpdateMode(*m.ini, engine::UpdateMode::Ask);
    EXPECT_EQ(m.ini->readString("Update", "Type", {}), "Спрашивать");
}

} // namespace
} // namespace pharm::test
