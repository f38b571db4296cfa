#pragma once
// Types shared by the table engine's public headers: errors, field definitions, formats.

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace pharm::table {

// Every failure of the engine is thrown as an Error. Its message names the file and the fault
// ("/data/price.dbf: field NAME is C 90, the program expects C 100"). `kind` lets a caller
// choose a text of its own without parsing the message.
class Error : public std::runtime_error {
public:
    enum class Kind {
        NotFound, // the file (table, memo or index) does not exist
        InUse,    // opened exclusively elsewhere, or exclusive open refused
        Damaged,  // header, record area, memo block or index page is not valid
        Layout,   // the file's fields differ from the layout the program declares
        Value,    // a value does not fit its field, or a text is not a value of its type
        Usage,    // wrong call for the state (setter outside editing, unknown field...)
        Io,       // the system refused a read or write
    };
    // `systemError` is the errno value of an Io fault; `field` the field a Layout or Value
    // fault concerns, as the file or the program names it.
    Error(Kind kind, const QString& file, const QString& fault, int systemError = 0,
          const QString& field = {});

    Kind kind() const { return kind_; }
    // The file concerned, as the program named it; empty when none.
    const QString& file() const { return file_; }
    // The fault without the file name, in English.
    const QString& fault() const { return fault_; }
    int systemError() const { return systemError_; }
    const QString& field() const { return field_; }
    // "file: fault" (or just the fault), the text of what(): the detail for support.
    QString message() const;
    // In Russian, for the user: what went wrong with which file, and the field or the system's
    // cause where there is one ("Таблица /data/price.dbf устроена не так, как ждёт программа:
    // не подходит поле NAME."). Without the English detail.
    QString userMessage() const;

private:
    Kind kind_;
    QString file_;
    QString fault_;
    int systemError_;
    QString field_;
};

// Table formats the engine writes. Both read every dBase-family table (dBase III/IV, Clipper,
// FoxPro 2, Visual FoxPro).
enum class Format {
    FoxPro2, // version 0x03, or 0xF5 with an .FPT memo file when a memo field exists
    Clipper, // version 0x03, or 0x83 with a .DBT memo file when a memo field exists
};

// How a field's value reaches the program (the client's field kinds).
enum class ClientType {
    Text,     // C: text of the field's width, trailing blanks removed on reading
    Float,    // N or F with decimals, F, B, Y: floating point
    SmallInt, // N without decimals, width at most 4: 16-bit integer
    Integer,  // N without decimals, width 5 or more, I: 32-bit integer
    Date,     // D (and T, read as its date)
    Boolean,  // L
    Memo,     // M: text of any length
    Other,    // G, P, Q, W, V, _NullFlags... : raw bytes only
};

// One field as it stands in the file's header.
struct FieldDef {
    QString name;          // as stored (upper case in files the engine writes)
    char type = 'C';       // C N F D L M (read: also I B Y T V G P Q W 0)
    int width = 0;         // bytes in the record
    int decimals = 0;      // N and F
    int offset = 0;        // of the field in the record (the deletion flag is byte 0)
    bool nullable = false; // Visual FoxPro: the field has a bit in _NullFlags
    bool system = false;   // Visual FoxPro system column (_NullFlags): hidden from dumps

    ClientType clientType() const;
    // "NAME C 100", "PRICE1 N 10.2": for messages and dbftool.
    QString describe() const;
};

// A field entry "name;type letter;width;decimals" ("IntNumber;N;8;0", "Text;M;10;0"). Blanks
// around the parts are ignored. D, L and M take their standard widths (8, 1, 10) when the width
// is 0. Throws Error(Value) naming the entry when it is not a field the engine can create.
FieldDef parseFieldEntry(const QString& entry);
std::vector<FieldDef> parseFieldEntries(const QStringList& entries);

// A field the program relies on, checked when a table opens (Table::OpenOptions::layout):
// the field must exist (name compared without regard to case), have this client type and,
// when `width` is not 0, this width. Fields the program does not declare are allowed.
struct FieldDecl {
    QString name;
    ClientType type = ClientType::Text;
    int width = 0;
};

// The file names in an index list string: names separated by blanks, commas or semicolons; a
// name enclosed in double quotes may hold those characters. `"a b.ndx", c.ndx;d.ndx` gives
// three names. Empty entries are dropped.
QStringList parseIndexFileList(const QString& list);

} // namespace pharm::table
