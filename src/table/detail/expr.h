#pragma once
// Filter expressions: a dBase subset compiled once into a small tree that is evaluated on raw
// record bytes without allocating.
//
//   expr    := or
//   or      := and { .OR. and }
//   and     := not { .AND. not }
//   not     := ( .NOT. | ! ) not | compare
//   compare := operand [ ( = | == | <> | # | != | < | > | <= | >= | $ ) operand ]
//   operand := [-] number | 'text' | "text" | .T. | .F. | .Y. | .N. | field | ( expr )
//
// Types: texts (C fields, D fields as their YYYYMMDD digits, literals), numbers (N F I B Y
// fields, literals) and logicals (L fields, .T. .F., comparisons). A text compared with a
// number is read as its leading number (dBase VAL()). Texts compare byte by byte after
// removing trailing blanks; `a $ b` holds when a occurs in b.

#include "pharm/table/types.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace pharm::table::detail {

class Expression {
public:
    // Throws Error(Usage) with an empty file name; the caller adds it.
    Expression(const QString& text, const std::vector<FieldDef>& fields);

    const QString& text() const { return text_; }
    // Whether the record (its deletion flag at byte 0) satisfies the expression.
    bool test(const char* record) const { return evalBool(root_, record); }

private:
    enum class Kind : unsigned char {
        Or,
        And,
        Not,
        Compare, // logical
        BoolField,
        BoolConst, // logical leaves
        TextField,
        TextConst, // texts
        NumField,
        CharNumField,
        NumConst,
        IntField,
        DoubleField,
        CurrencyField // numbers
    };
    enum class Type : unsigned char { Bool, Text, Number };
    enum class Cmp : unsigned char { Eq, Ne, Lt, Gt, Le, Ge, Contains };
    struct Node {
        Kind kind;
        Cmp cmp = Cmp::Eq;
        Type operands = Type::Bool; // of a Compare
        int a = -1, b = -1;         // children
        int offset = 0, width = 0;  // field leaves
        double number = 0;          // NumConst; BoolConst as 0/1
        std::string text;           // TextConst (Windows-1251, trailing blanks removed)
    };

    struct Parser;

    bool evalBool(int n, const char* rec) const;
    double evalNumber(int n, const char* rec) const;
    std::string_view evalText(int n, const char* rec) const;

    QString text_;
    std::vector<Node> nodes_;
    int root_ = -1;
};

} // namespace pharm::table::detail
