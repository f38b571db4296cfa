/*
 * Moves settings between the ini file and the controls of a dialog. Options are registered in a
 * list first; LoadOptions then reads each typed value and shows it, and SaveOptions collects the
 * controls and writes them back. Two conversions meet on the way: one by the type stored in the
 * file, one by the kind of control, with QVariant carrying the value between them. Passwords are
 * shown as a mask and scrambled on saving. The update mode, the allowed ranges and the proxy type
 * names stand apart from that list.
 */
#include "pharm/engine/options.h"

#include "pharm/engine/transfer.h"

#include "pharm/fieldlist.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/scramble.h"

#include <QDate>

namespace pharm::engine {
namespace {

enum class Type { Boolean, String, Integer, Float, Date };

// The match is exact, including case; an unknown name gives no type, and loading and saving then
// pass over the option.
std::optional<Type> typeOf(const QString& name) {
    static const struct {
        const char* name;
        Type type;
    } types[] = {{"Boolean", Type::Boolean},
                 {"String", Type::String},
                 {"Integer", Type::Integer},
                 {"Float", Type::Float},
                 {"Date", Type::Date}};
    for (const auto& t : types)
        if (name == QLatin1String(t.name))
            return t.type;
    return std::nullopt;
}

// The option's default is converted to the same type as the value, so a null default reads as an
// empty string for String and as 0 for Integer.
QVariant readValue(const IniFile& ini, Type type, const TOption& o) {
    switch (type) {
    case Type::Boolean:
        return ini.readBool(o.Section, o.Key, o.Default.toBool());
    case Type::Integer:
        return ini.readInteger(o.Section, o.Key, o.Default.toInt());
    case Type::Float:
        return ini.readFloat(o.Section, o.Key, o.Default.toDouble());
    case Type::Date:
        return ini.readDate(o.Section, o.Key, o.Default.toDate());
    case Type::String:
        break;
    }
    return ini.readString(o.Section, o.Key, o.Default.toString());
}

// A value as text, in the forms the file uses for it.
QString asText(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double:
        return formatFloat(v.toDouble());
    case QMetaType::QDate:
        return formatShortDate(v.toDate());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return v.toString();
    }
}

// The variant's own type need not match the option's: an edit box yields text even for an Integer
// option, so text is parsed here for the typed forms.
void writeValue(IniFile& ini, Type type, const TOption& o) {
    const QVariant& v = o.Value;
    switch (type) {
    case Type::Boolean:
        // Text counts as true when it is a nonzero whole number: " 1 " is true, while "true" does
        // not parse, gives 0 and is false.
        ini.writeBool(o.Section, o.Key,
                      v.typeId() == QMetaType::QString ? v.toString().trimmed().toInt() != 0
                                                       : v.toBool());
        return;
    case Type::Integer:
        // Text that is not a whole number is written as 0. Other values pass through double and
        // lose their fraction, so 7.9 is written as 7.
        ini.writeInteger(o.Section, o.Key,
                         v.typeId() == QMetaType::QString ? v.toString().trimmed().toInt()
                                                          : int(v.toDouble()));
        return;
    case Type::Float: {
        double d = 0;
        // Text goes through parseFloat first; when that refuses it, QVariant's own conversion
        // decides, and it gives 0 for text it cannot read.
        if (v.typeId() != QMetaType::QString || !parseFloat(v.toString(), &d))
            d = v.toDouble();
        ini.writeFloat(o.Section, o.Key, d);
        return;
    }
    case Type::Date:
        ini.writeDate(o.Section, o.Key,
                      v.typeId() == QMetaType::QString ? parseShortDate(v.toString()) : v.toDate());
        return;
    case Type::String:
        break;
    }
    ini.writeString(o.Section, o.Key, asText(v));
}

// Gives a value the form its control expects: a double for a spin box, a bool for a check box, a
// list of lines for a memo and text for the rest. fromControl is the way back.
QVariant toControl(ControlKind kind, const QVariant& value) {
    switch (kind) {
    case ControlKind::SpinEdit:
        return value.typeId() == QMetaType::QString ? QVariant(value.toString().toDouble())
                                                    : QVariant(value.toDouble());
    case ControlKind::CheckBox:
        return value.toBool();
    case ControlKind::Memo:
        return decodeFieldList(asText(value));
    case ControlKind::FilenameEdit:
    case ControlKind::Edit:
    case ControlKind::ComboBox:
        break;
    }
    return asText(value);
}

QVariant fromControl(ControlKind kind, const QVariant& shown) {
    switch (kind) {
    case ControlKind::SpinEdit: {
        // Whole numbers stay whole, so that a String option keeps "5" rather than "5.0".
        const double d = shown.toDouble();
        // 5.0 equals its whole part and is returned as the integer 5, while 2.5 differs from 2 and
        // stays a double.
        if (d == double(qint64(d)))
            return QVariant(qint64(d));
        return d;
    }
    case ControlKind::CheckBox:
        return shown.toBool();
    case ControlKind::Memo:
        return encodeFieldList(shown.toStringList());
    case ControlKind::FilenameEdit:
    case ControlKind::Edit:
    case ControlKind::ComboBox:
        break;
    }
    return shown.toString();
}

} // namespace

// The control is looked up by name at this moment, so Form must be set before options are added.
// Without a form, the index is -1: LoadOptions still reads the value, but SaveOptions does not
// write it.
void TAppOptions::AddOption(const QString& key, const QString& componentName,
                            const QString& section, const QString& typeName, const QVariant& def,
                            bool isPassword) {
    TOption o;
    // The section is part of the path, so one key may appear in two sections: "Name" in "Settings"
    // is listed as "Name\Settings".
    o.Path = key + QLatin1Char('\\') + section;
    o.Key = key;
    o.ComponentName = componentName;
    o.Section = section;
    o.TypeName = typeName;
    o.Default = def;
    o.IsPassword = isPassword;
    o.ComponentIndex = Form ? Form->componentIndex(componentName) : -1;
    PutOption(o.Path, o);
}

// Ignores letter case, so paths that differ in case alone name the same option.
int TAppOptions::indexOf(const QString& path) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Path.compare(path, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// A path already listed has its entry replaced in place, keeping its position; a new one is
// appended. The path argument overrides whatever path the option carries.
void TAppOptions::PutOption(const QString& path, const TOption& option) {
    TOption o = option;
    o.Path = path;
    if (const int i = indexOf(path); i >= 0)
        entries_[size_t(i)] = std::move(o);
    else
        entries_.push_back(std::move(o));
}

// The pointer leads into the vector, so it must not be kept across a later AddOption or PutOption,
// which may move the entries. An unknown path gives null.
const TOption* TAppOptions::find(const QString& path) const {
    const int i = indexOf(path);
    return i < 0 ? nullptr : &entries_[size_t(i)];
}

void TAppOptions::LoadOptions() {
    for (TOption& o : entries_) {
        const std::optional<Type> type = typeOf(o.TypeName);
        if (!type)
            continue; // a type the file has no form for
        // The value is read before the control is checked, so an option without a control can
        // still be looked up through find.
        o.Value = readValue(*IniFile, *type, o);
        if (o.ComponentIndex < 0 || !Form)
            continue;
        const std::optional<ControlKind> kind = Form->kind(o.ComponentIndex);
        if (!kind)
            continue;
        Form->setValue(o.ComponentIndex, toControl(*kind, o.Value));
        // The mask replaces what was just shown, and SaveOptions later recognises an untouched
        // password by that same text.
        if (o.IsPassword)
            Form->setValue(o.ComponentIndex, kPasswordMask);
    }
}

void TAppOptions::SaveOptions() {
    for (TOption& o : entries_) {
        const std::optional<Type> type = typeOf(o.TypeName);
        // Options without a control are skipped, so their keys in the file are left as they are.
        if (!type || o.ComponentIndex < 0 || !Form)
            continue;
        if (const std::optional<ControlKind> kind = Form->kind(o.ComponentIndex))
            o.Value = fromControl(*kind, Form->value(o.ComponentIndex));
        if (o.IsPassword) {
            const QString text = o.Value.toString();
            if (text == kPasswordMask)
                continue; // the stored password stays as it is
            // Scrambling happens only for text that differs from the mask; doing it to the mask
            // would overwrite the stored password.
            o.Value = ScramblePassword(text);
        }
        writeValue(*IniFile, *type, o);
    }
}

// --- The settings dialog ------------------------------------------------------------------

void RegisterAidOptions(TAppOptions& options) {
    // The default matches the one LayoutSearchEnabled uses for the same key, so a missing key
    // means the same to the dialog and to the search. Change both together.
    options.AddOption(QStringLiteral("LayoutSearch"), QStringLiteral("LayoutSearchChB"),
                      QStringLiteral("Settings"), QStringLiteral("Boolean"), true, false);
}

// Registers the dialog's options from one table. LoadOptions has to come afterwards, since it
// walks just the options already added.
void RegisterSettingsOptions(TAppOptions& options) {
    const QString s = QStringLiteral("String");
    const QString b = QStringLiteral("Boolean");
    const QString i = QStringLiteral("Integer");
    const QString none;
    struct Row {
        const char16_t* control;
        const char16_t* section;
        const char16_t* key;
        // A reference to one of the type names above, which outlive the table.
        const QString& type;
        QVariant def;
        // Rows that leave this out are plain options; the password rows set it to true.
        bool masked = false;
    };
    const Row rows[] = {
        {u"CustNameEdit", u"Settings", u"Name", s, none},
        {u"CustCodeEdit", u"Settings", u"Code", s, none},
        {u"edHTTPPass", u"Settings", u"Password", s, none, true},
        {u"Memo", u"Settings", u"Message", s, none},
        {u"DirectConnectChB", u"Dial", u"DirectConnect", b, false},
        {u"PassiveChB", u"FTP", u"Passive", b, true},
        {u"ProxyChB", u"FTP", u"Proxy.Use", b, false},
        {u"EntryComboBox", u"Dial", u"Entry", s, none},
        {u"ChBEntryMyParams", u"Dial", u"MyParams", b, false},
        {u"EntryUserEdit", u"Dial", u"User", s, none},
        {u"EntryPassEdit", u"Dial", u"Pass", s, none, true},
        {u"DialAttCountEdit", u"Dial", u"DialAttempsCount", i, 100},
        {u"PauseAfterDialEdit", u"Dial", u"PauseAfterDial", i, 0},
        {u"ProxyHostEdit", u"FTP", u"Proxy.Host", s, none},
        {u"ProxyPort", u"FTP", u"Proxy.Port", s, QStringLiteral("3128")},
        {u"ProxyUserEdit", u"FTP", u"Proxy.User", s, none},
        {u"ProxyPassEdit", u"FTP", u"Proxy.Pass", s, none, true},
        {u"cbProxyType", u"FTP", u"Proxy.Type", s, QStringLiteral("Http proxy with ftp")},
        {u"CodeChB", u"Export", u"Код", b, true},
        {u"NameChB", u"Export", u"Наименование", b, true},
        {u"FGroupChB", u"Export", u"Фармгруппа", b, true},
        {u"MaderChB", u"Export", u"Производитель", b, true},
        {u"BoxChB", u"Export", u"Заводская упаковка", b, true},
        {u"PriceChB", u"Export", u"Цена", b, true},
        {u"ReestrPriceChB", u"Export", u"Цена реестра", b, true},
        {u"VATChB", u"Export", u"Ставка НДС", b, true},
        {u"ExpiredChB", u"Export", u"Срок годности", b, true},
        {u"QtyChB", u"Export", u"Остаток", b, true},
        {u"AutoExport", u"Export", u"Auto", b, true},
        {u"HostEdit", u"FTP", u"Host", s, none},
        {u"PortEdit", u"FTP", u"Port", s, none},
        {u"UserEdit", u"FTP", u"User", s, none},
        {u"PassEdit", u"FTP", u"Pass", s, none, true},
        // The address the price fetch uses while the key is missing, so that confirming the
        // dialog keeps fetches working instead of storing an empty address.
        {u"UrlEdit", u"Price", u"url", s, defaultPriceUrl()},
        {u"LastLetterEdit", u"Order", u"Последний номер", s, none},
        {u"LetterCountEdit", u"Order", u"Количество букв", i, 5},
        {u"HelpFileEdit", u"Help", u"File", s, none},
    };
    // The table lists control, section, key, while AddOption takes key, control, section; all are
    // strings, so a swap would compile unnoticed.
    for (const Row& r : rows)
        options.AddOption(QString::fromUtf16(r.key), QString::fromUtf16(r.control),
                          QString::fromUtf16(r.section), r.type, r.def, r.masked);
}

namespace {
const QString kUpdate = QStringLiteral("Update");
const QString kType = QStringLiteral("Type");
// These texts are what the file holds, not just labels: changing one makes modes already stored
// under it unreadable.
const struct {
    UpdateMode mode;
    const char16_t* text;
} kUpdateModes[] = {{UpdateMode::Automatic, u"Автоматически"},
                    {UpdateMode::Never, u"Не обновлять"},
                    {UpdateMode::Ask, u"Спрашивать"}};
} // namespace

// A missing key reads as Automatic through the default text. Text that matches no mode exactly
// gives no value, leaving the choice to the caller.
std::optional<UpdateMode> ReadUpdateMode(const IniFile& ini) {
    const QString stored = ini.readString(kUpdate, kType, QStringLiteral("Автоматически"));
    for (const auto& m : kUpdateModes)
        if (stored == QStringView(m.text))
            return m.mode;
    return std::nullopt;
}

// A mode without a row in the table writes nothing, so a new mode needs its text added there.
void WriteUpdateMode(IniFile& ini, UpdateMode mode) {
    for (const auto& m : kUpdateModes)
        if (m.mode == mode)
            ini.writeString(kUpdate, kType, QString::fromUtf16(m.text));
}

// The first name in each row is that of a control registered in RegisterSettingsOptions. Nonempty
// defaults given there lie within these limits, such as 100 attempts in 1 to 999. The two ports
// may also be left empty.
const std::vector<SettingsRange>& SettingsRanges() {
    static const std::vector<SettingsRange> ranges{
        {QStringLiteral("ProxyPort"), QStringLiteral("Порт прокси-сервера"), 1, 65535, true},
        {QStringLiteral("DialAttCountEdit"), QStringLiteral("Количество попыток"), 1, 999, false},
        {QStringLiteral("PauseAfterDialEdit"), QStringLiteral("Ожидение полного соединения"), 0,
         3600, false},
        {QStringLiteral("PortEdit"), QStringLiteral("Порт FTP-сервера"), 1, 65535, true},
        {QStringLiteral("LetterCountEdit"), QStringLiteral("Количество букв в номере заявки"), 1,
         10, false},
    };
    return ranges;
}

// An empty result means the text is accepted; otherwise it is the message to show. For PortEdit ""
// and " 21 " pass, while "0" and "65536" do not.
QString CheckSettingsRange(const SettingsRange& range, const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() && range.emptyAllowed)
        return {};
    bool ok = false;
    // Conversion also fails for fractions, for numbers too large for int and for an empty field
    // that is not allowed, so these get the same message.
    const int v = t.toInt(&ok);
    if (ok && v >= range.min && v <= range.max)
        return {};
    // The typed text is inserted last: a "%2" in it would otherwise be taken for a placeholder by
    // the arg calls after it.
    return QStringLiteral("Поле «%1»: допустимо целое число от %2 до %3%4, а введено «%5».")
        .arg(range.caption)
        .arg(range.min)
        .arg(range.max)
        .arg(range.emptyAllowed ? QStringLiteral(" или пустое поле") : QString())
        .arg(t);
}

// The first name is also the default registered for cbProxyType, and the two spellings must stay
// equal for the default to be found in this list.
const QStringList& ProxyTypeNames() {
    static const QStringList names{QStringLiteral("Http proxy with ftp"),
                                   QStringLiteral("Open"),
                                   QStringLiteral("Site"),
                                   QStringLiteral("Transparent"),
                                   QStringLiteral("User pass"),
                                   QStringLiteral("User site")};
    return names;
}

} // namespace pharm::engine
