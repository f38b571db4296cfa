#pragma once
// The typed option model: each setting a form edits is registered once (key, section, value
// type, default, the name of the control that shows it, whether it is a password) and then all
// of them are loaded from the settings file into their controls with one call and saved back
// with another.
//
// Value types and the file: "Boolean" is written "1"/"0", "Integer" in decimal, "Float" and
// "Date" in the user's locale formats, "String" as it is; any other type name is neither read
// nor written. Control kinds and what they carry: a spin edit a number, an edit and a file-name
// edit text, a check box its state, a combo box text (a list-only one selects the item equal to
// it, none when no item is), a memo lines, stored in one key as a field list (fieldlist.h).
// A password control never shows the stored value but the mask; a mask left standing is not
// written, anything else typed is stored scrambled.
//
// No widget here: the form is reached through OptionForm, which the window side implements.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

// What a password control shows instead of the password.
inline const QString kPasswordMask = QStringLiteral("******************");

enum class ControlKind { SpinEdit, FilenameEdit, Edit, CheckBox, ComboBox, Memo };

// The form whose controls the options are bound to. Values cross as their kind carries them:
// SpinEdit a number, Edit/FilenameEdit/ComboBox a QString, CheckBox a bool, Memo a QStringList.
class OptionForm {
public:
    virtual ~OptionForm() = default;
    // The index of the first component whose name is exactly `name`; -1 when there is none.
    virtual int componentIndex(const QString& name) const = 0;
    // Nullopt for a component of no kind the model knows: it is then neither shown nor read.
    virtual std::optional<ControlKind> kind(int index) const = 0;
    virtual QVariant value(int index) const = 0;
    virtual void setValue(int index, const QVariant& value) = 0;
};

struct TOption {
    QString Path; // Key + "\" + Section
    QString Key;
    QVariant Value;
    QString ComponentName;
    int ComponentIndex = -1; // -1: no component has that name
    QString Section;
    QString TypeName; // "Boolean", "String", "Integer", "Float" or "Date"
    QVariant Default;
    bool IsPassword = false;
};

class TAppOptions {
public:
    pharm::IniFile* IniFile = nullptr;
    OptionForm* Form = nullptr;

    void AddOption(const QString& key, const QString& componentName, const QString& section,
                   const QString& typeName, const QVariant& def, bool isPassword = false);
    // Replaces the option of the entry with that path (letter case aside), or appends one.
    void PutOption(const QString& path, const TOption& option);
    // Throws IniError when the file cannot be read.
    void LoadOptions();
    // Throws IniError naming the file when it cannot be written; every write is whole, so the
    // file holds either a key's old value or its new one.
    void SaveOptions();

    int count() const { return int(entries_.size()); }
    const TOption& option(int i) const { return entries_[size_t(i)]; }
    // The option registered under `path` (letter case aside); nullptr when there is none.
    const TOption* find(const QString& path) const;

private:
    int indexOf(const QString& path) const;
    std::vector<TOption> entries_;
};

// --- The settings dialog ------------------------------------------------------------------

// Registers the dialog's options in its order: customer, message, connection, dial-up, proxy,
// export columns, FTP server, order numbering, help file.
void RegisterSettingsOptions(TAppOptions& options);
// The ordering aids' settings on the same pages, registered after those: [Settings]
// LayoutSearch (the name search retried in the other keyboard layout, on by default).
void RegisterAidOptions(TAppOptions& options);

// [Update] Type.
enum class UpdateMode { Automatic, Never, Ask };
// The stored mode (default automatic); nullopt for a value that is none of the three.
std::optional<UpdateMode> ReadUpdateMode(const IniFile& ini);
void WriteUpdateMode(IniFile& ini, UpdateMode mode);

// The whole numbers the dialog's fields must hold.
struct SettingsRange {
    QString control; // the bound control's name
    QString caption; // the field as the user knows it
    int min;
    int max;
    bool emptyAllowed; // an empty field leaves the reader its own default
};
const std::vector<SettingsRange>& SettingsRanges();
// Empty when `text` is a whole number within the range (or empty where allowed); otherwise the
// message naming the field and the numbers it takes.
QString CheckSettingsRange(const SettingsRange& range, const QString& text);

// The FTP proxy kinds a settings file may name, in the order the dialog lists them.
const QStringList& ProxyTypeNames();

} // namespace pharm::engine
