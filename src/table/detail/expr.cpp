/*
 * Compiles a filter text once into a flat array of nodes, then tests raw record bytes against it
 * without looking up field names again. The constructor runs the Parser: advance() keeps one token
 * ready, and parseOr(), parseAnd(), parseNot(), parseCompare() and parseOperand() call each other
 * from the loosest binding to the tightest, each returning the index of a node. Operands are added
 * before the node that uses them. Evaluation starts at the root, and a comparison picks
 * evalBool(), evalNumber() or evalText() by the operand type stored in it.
 */
#include "expr.h"

#include "dbf.h"
#include "pharm/cp1251.h"

#include <algorithm>
#include <cstring>

namespace pharm::table::detail {

namespace {

// A fresh Token is of type End, which advance() relies on when only blanks are left.
struct Token {
    enum Type { End, Name, Number, Text, True, False, And, Or, Not, Op, LParen, RParen } type = End;
    QString value; // name, text, operator
    double number = 0;
    // Index of the token's first character, counted from 0; fail() adds 1 for the message.
    int pos = 0;
};

bool isNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

struct Expression::Parser {
    // Parsing and evaluation recurse: bounded so that no expression runs out of stack.
    static constexpr int kMaxNesting = 200; // parentheses and .NOT.s around a term
    // A comparison has height 2, its operands 1, and each further .OR. in a chain puts one node on
    // top: two comparisons joined give 3, so 999 of them reach the limit. Such a chain is parsed
    // in a loop and never raises `nesting`, hence the separate bound.
    static constexpr int kMaxHeight = 1000; // levels of the compiled tree, chains of .OR. too

    Expression& e;
    const std::vector<FieldDef>& fields;
    const QString& s;
    int pos = 0;
    Token tok;
    int nesting = 0;
    std::vector<int> height; // of every node so far

    // Counts one level for as long as it lives, so every way out of a parse method, a throw
    // included, gives the level back. Level 200 is accepted, level 201 fails.
    struct Nested {
        Parser& p;
        explicit Nested(Parser& parser)
            : p(parser) {
            if (++p.nesting > kMaxNesting)
                p.fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxNesting), p.tok.pos);
        }
        ~Nested() { --p.nesting; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
    };

    // Being noreturn, it lets the parse methods end a branch with it and return nothing after.
    [[noreturn]] void fail(const QString& what, int at) const {
        throw Error(Error::Kind::Usage, QString(),
                    QStringLiteral("filter \"%1\": %2 at position %3").arg(s, what).arg(at + 1));
    }

    // Replaces `tok` with the next token and leaves `pos` just behind it. Whoever needs the old
    // token, for a message or its value, must copy it before the call.
    void advance() {
        while (pos < s.size() && s[pos].isSpace())
            ++pos;
        tok = Token{};
        tok.pos = pos;
        if (pos >= s.size())
            return;
        const QChar c = s[pos];
        // Only the quote that opened the text closes it: "it's" needs no doubling, while 'it''s'
        // does.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString text;
            ++pos;
            for (;;) {
                if (pos >= s.size())
                    fail(QStringLiteral("unterminated text"), tok.pos);
                if (s[pos] == c) {
                    if (pos + 1 < s.size() && s[pos + 1] == c) { // a doubled quote stands for one
                        text += c;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                text += s[pos++];
            }
            tok.type = Token::Text;
            tok.value = text;
            return;
        }
        if (c == QLatin1Char('.')) {
            // .T. .F. .AND. ... or a number like .5
            if (pos + 1 < s.size() && s[pos + 1].isDigit()) {
                readNumber();
                return;
            }
            // The word runs up to the next point and is compared in upper case, so .and. works
            // too. Blanks inside the points are not skipped and make the word unknown.
            const int close = s.indexOf(QLatin1Char('.'), pos + 1);
            if (close < 0)
                fail(QStringLiteral("unexpected '.'"), pos);
            const QString word = s.mid(pos + 1, close - pos - 1).toUpper();
            pos = close + 1;
            if (word == QLatin1String("T") || word == QLatin1String("Y"))
                tok.type = Token::True;
            else if (word == QLatin1String("F") || word == QLatin1String("N"))
                tok.type = Token::False;
            else if (word == QLatin1String("AND"))
                tok.type = Token::And;
            else if (word == QLatin1String("OR"))
                tok.type = Token::Or;
            else if (word == QLatin1String("NOT"))
                tok.type = Token::Not;
            else
                fail(QStringLiteral("unknown word .%1.").arg(word), tok.pos);
            return;
        }
        if (c.isDigit()) {
            readNumber();
            return;
        }
        if (isNameStart(c)) {
            const int start = pos;
            while (pos < s.size() && isNameChar(s[pos]))
                ++pos;
            tok.type = Token::Name;
            tok.value = s.mid(start, pos - start);
            return;
        }
        if (c == QLatin1Char('(')) {
            tok.type = Token::LParen;
            ++pos;
            return;
        }
        if (c == QLatin1Char(')')) {
            tok.type = Token::RParen;
            ++pos;
            return;
        }
        // Tried in order, so the two-character operators must stay ahead of their first
        // characters: with "<" before "<=", the text "<=" would come out as "<" and "=".
        static const char* const ops[] = {"==", "<>", "!=", "<=", ">=", "=",
                                          "#",  "<",  ">",  "$",  "!",  "-"};
        for (const char* op : ops) {
            const QLatin1String l(op);
            if (QStringView(s).mid(pos).startsWith(l)) {
                tok.type = Token::Op;
                tok.value = l;
                pos += int(l.size());
                return;
            }
        }
        fail(QStringLiteral("unexpected '%1'").arg(c), pos);
    }

    // A point belongs to the number only when a digit follows and no point came before. So "1.5"
    // is one number, while in "A=1.AND.B=2" the number ends at 1 and .AND. is read next. There is
    // no sign here; parseOperand() handles '-'.
    void readNumber() {
        const int start = pos;
        bool point = false;
        while (pos < s.size() &&
               (s[pos].isDigit() || (s[pos] == QLatin1Char('.') && !point && pos + 1 < s.size() &&
                                     s[pos + 1].isDigit()))) {
            if (s[pos] == QLatin1Char('.'))
                point = true;
            ++pos;
        }
        tok.type = Token::Number;
        const QByteArray digits = s.mid(start, pos - start).toLatin1();
        tok.number = leadingNumber(digits.constData(), int(digits.size()));
    }

    // Appends a node and returns its index. Operands must have been added already, as their
    // heights are looked up here; `height` and `nodes_` grow together and share indexes. Nodes are
    // linked by index because push_back() may move them in memory.
    int add(Node n) {
        const int h = 1 + std::max(n.a < 0 ? 0 : height[std::size_t(n.a)],
                                   n.b < 0 ? 0 : height[std::size_t(n.b)]);
        if (h > kMaxHeight)
            fail(QStringLiteral("nested deeper than %1 levels").arg(kMaxHeight), tok.pos);
        height.push_back(h);
        e.nodes_.push_back(std::move(n));
        return int(e.nodes_.size()) - 1;
    }

    // The type follows from the node's kind alone; the type stored in a node counts only for a
    // comparison, where it is that of the operands.
    Type typeOf(int n) const {
        switch (e.nodes_[std::size_t(n)].kind) {
        case Kind::TextField:
        case Kind::TextConst:
            return Type::Text;
        case Kind::NumField:
        case Kind::CharNumField:
        case Kind::NumConst:
        case Kind::IntField:
        case Kind::DoubleField:
        case Kind::CurrencyField:
            return Type::Number;
        default:
            return Type::Bool;
        }
    }

    // A text operand read as a number.
    int asNumber(int n) {
        // Changes the node where it stands, which is possible because a node has only one user. A
        // constant is converted here once, a field for each record: a text field holding "12 mg"
        // compares as 12. A node that is a number already stays as it is.
        Node& node = e.nodes_[std::size_t(n)];
        if (node.kind == Kind::TextField) {
            node.kind = Kind::CharNumField;
        } else if (node.kind == Kind::TextConst) {
            node.number = leadingNumber(node.text.data(), int(node.text.size()));
            node.kind = Kind::NumConst;
        }
        return n;
    }

    // .OR. binds loosest, so A .OR. B .AND. C is A .OR. (B .AND. C). Chains lean to the left: the
    // result so far becomes the left operand of the next node.
    int parseOr() {
        int left = parseAnd();
        while (tok.type == Token::Or) {
            advance();
            const int right = parseAnd();
            left = add(Node{Kind::Or, Cmp::Eq, Type::Bool, left, right});
        }
        return left;
    }

    int parseAnd() {
        int left = parseNot();
        while (tok.type == Token::And) {
            advance();
            const int right = parseNot();
            left = add(Node{Kind::And, Cmp::Eq, Type::Bool, left, right});
        }
        return left;
    }

    // Binds looser than a comparison: .NOT. A = 1 means .NOT. (A = 1). Repeated .NOT.s recurse, so
    // each one counts as a nesting level.
    int parseNot() {
        if (tok.type == Token::Not || (tok.type == Token::Op && tok.value == QLatin1String("!"))) {
            const int at = tok.pos;
            const Nested guard(*this);
            advance();
            const int inner = parseNot();
            if (typeOf(inner) != Type::Bool)
                fail(QStringLiteral(".NOT. needs a logical value"), at);
            return add(Node{Kind::Not, Cmp::Eq, Type::Bool, inner});
        }
        return parseCompare();
    }

    // Takes at most one operator. In A = B = C the second "=" is left in `tok`, and the caller
    // reports it. "!" and "-" do not join two operands and are left in the same way. "=" and "=="
    // mean the same.
    int parseCompare() {
        const int leftPos = tok.pos;
        int left = parseOperand();
        if (tok.type != Token::Op || tok.value == QLatin1String("!") ||
            tok.value == QLatin1String("-"))
            return left;
        const QString op = tok.value;
        const int opPos = tok.pos;
        advance();
        int right = parseOperand();
        Cmp cmp;
        if (op == QLatin1String("=") || op == QLatin1String("=="))
            cmp = Cmp::Eq;
        else if (op == QLatin1String("<>") || op == QLatin1String("#") || op == QLatin1String("!="))
            cmp = Cmp::Ne;
        else if (op == QLatin1String("<"))
            cmp = Cmp::Lt;
        else if (op == QLatin1String(">"))
            cmp = Cmp::Gt;
        else if (op == QLatin1String("<="))
            cmp = Cmp::Le;
        else if (op == QLatin1String(">="))
            cmp = Cmp::Ge;
        else
            cmp = Cmp::Contains;
        // Logical values go only with logical values and only for equality, and $ takes only
        // texts. Any other mixed pair is one text and one number and is compared as numbers: a C
        // field holding "007" equals 7.
        Type lt = typeOf(left), rt = typeOf(right);
        if (cmp == Cmp::Contains) {
            if (lt != Type::Text || rt != Type::Text)
                fail(QStringLiteral("$ needs two texts"), opPos);
        } else if (lt == Type::Bool || rt == Type::Bool) {
            if (lt != rt)
                fail(QStringLiteral("a logical value compared with another type"), leftPos);
            if (cmp != Cmp::Eq && cmp != Cmp::Ne)
                fail(QStringLiteral("logical values can only be tested for equality"), opPos);
        } else if (lt != rt) {
            left = asNumber(left);
            right = asNumber(right);
            lt = rt = Type::Number;
        }
        return add(Node{Kind::Compare, cmp, lt, left, right});
    }

    int parseOperand() {
        // A copy, since advance() overwrites `tok` while the value and position are still needed.
        const Token t = tok;
        switch (t.type) {
        case Token::LParen: {
            // Parentheses add no node: the inner index is passed on, so a comparison in
            // parentheses can itself be an operand, as in (A = 1) = .F.
            const Nested guard(*this);
            advance();
            const int inner = parseOr();
            if (tok.type != Token::RParen)
                fail(QStringLiteral("')' expected"), tok.pos);
            advance();
            return inner;
        }
        case Token::Number:
            advance();
            return add(Node{Kind::NumConst, Cmp::Eq, Type::Bool, -1, -1, 0, 0, t.number});
        case Token::Op:
            // A minus is accepted only before a number, blanks between them allowed; -5 becomes
            // the constant -5, while a minus before a field name fails.
            if (t.value == QLatin1String("-")) {
                advance();
                if (tok.type != Token::Number)
                    fail(QStringLiteral("a number expected after '-'"), tok.pos);
                const double v = tok.number;
                advance();
                return add(Node{Kind::NumConst, Cmp::Eq, Type::Bool, -1, -1, 0, 0, -v});
            }
            fail(QStringLiteral("unexpected '%1'").arg(t.value), t.pos);
        case Token::Text: {
            advance();
            Node n{Kind::TextConst};
            bool lossless = true;
            // Encoded to Windows-1251 here, so that evaluation compares bytes with bytes. Trailing
            // blanks go, as evalText() removes them from fields too: 'AB  ' and a field padded to
            // ten characters both end up as "AB".
            const QByteArray bytes = cp1251::encode(t.value, &lossless);
            n.text.assign(bytes.constData(),
                          std::size_t(trimmedLength(bytes.constData(), int(bytes.size()))));
            if (!lossless)
                n.text.assign(1, '\0'); // matches no field: no stored text holds a NUL
            return add(std::move(n));
        }
        case Token::True:
        case Token::False:
            advance();
            return add(Node{Kind::BoolConst, Cmp::Eq, Type::Bool, -1, -1, 0, 0,
                            t.type == Token::True ? 1.0 : 0.0});
        case Token::Name: {
            advance();
            const FieldDef* f = nullptr;
            // Names match in any case, and system fields stay unknown to a filter.
            for (const FieldDef& fd : fields)
                if (!fd.system && fd.name.compare(t.value, Qt::CaseInsensitive) == 0) {
                    f = &fd;
                    break;
                }
            if (!f)
                fail(QStringLiteral("unknown field %1").arg(t.value), t.pos);
            Node n{Kind::TextField};
            // Offset and width are copied into the node, so evaluation does not need the field
            // list.
            n.offset = f->offset;
            n.width = f->width;
            // A date is compared as its text: with YYYYMMDD the byte order is the order in time,
            // "20240131" before "20240201". Against a number it is read as 20240131. Types not
            // listed, memos among them, are refused.
            switch (f->type) {
            case 'C':
            case 'D':
            case 'V':
                n.kind = Kind::TextField;
                break;
            case 'N':
            case 'F':
                n.kind = Kind::NumField;
                break;
            case 'I':
                n.kind = Kind::IntField;
                break;
            case 'B':
                n.kind = Kind::DoubleField;
                break;
            case 'Y':
                n.kind = Kind::CurrencyField;
                break;
            case 'L':
                n.kind = Kind::BoolField;
                break;
            default:
                fail(QStringLiteral("field %1 of type %2 cannot be compared")
                         .arg(f->name)
                         .arg(QChar(f->type)),
                     t.pos);
            }
            return add(std::move(n));
        }
        case Token::End:
            fail(QStringLiteral("a value expected"), t.pos);
        default:
            fail(QStringLiteral("a value expected"), t.pos);
        }
    }
};

// The parser refers to `text_`, the stored copy, and to `fields` only while the constructor runs.
// One token must be read before parseOr(), as the parse methods expect theirs in `tok`.
Expression::Expression(const QString& text, const std::vector<FieldDef>& fields)
    : text_(text) {
    Parser p{*this, fields, text_};
    p.advance();
    if (p.tok.type == Token::End)
        p.fail(QStringLiteral("empty expression"), 0);
    root_ = p.parseOr();
    // parseOr() stops at the first token it cannot use, so leftovers such as a stray ")" show up
    // only here.
    if (p.tok.type != Token::End)
        p.fail(QStringLiteral("unexpected text"), p.tok.pos);
    if (p.typeOf(root_) != Type::Bool)
        p.fail(QStringLiteral("the expression is not a logical value"), 0);
}

// Recursion goes no deeper than kMaxHeight, which add() has enforced. .OR. and .AND. skip the
// right side when the left one decides.
bool Expression::evalBool(int n, const char* rec) const {
    const Node& node = nodes_[std::size_t(n)];
    switch (node.kind) {
    case Kind::Or:
        return evalBool(node.a, rec) || evalBool(node.b, rec);
    case Kind::And:
        return evalBool(node.a, rec) && evalBool(node.b, rec);
    case Kind::Not:
        return !evalBool(node.a, rec);
    case Kind::BoolConst:
        return node.number != 0;
    case Kind::BoolField:
        // A blank or '?' counts as false, so .NOT. on such a field is true.
        return parseLogical(rec[node.offset]) == 1;
    case Kind::Compare:
        break;
    default:
        return false;
    }
    int c;
    // Each operand type is brought down to one sign in `c`, negative, zero or positive, so the
    // operators are decided in one place below. For logical values true against false gives 1 - 0
    // = 1.
    if (node.operands == Type::Bool) {
        c = int(evalBool(node.a, rec)) - int(evalBool(node.b, rec));
    } else if (node.operands == Type::Number) {
        const double x = evalNumber(node.a, rec), y = evalNumber(node.b, rec);
        c = x < y ? -1 : x > y ? 1 : 0;
    } else {
        const std::string_view x = evalText(node.a, rec), y = evalText(node.b, rec);
        // The left text is looked for inside the right one, case included. A left field that is
        // all blanks is trimmed to nothing and is found in any text.
        if (node.cmp == Cmp::Contains)
            return y.find(x) != std::string_view::npos;
        c = x.compare(y);
    }
    switch (node.cmp) {
    case Cmp::Eq:
        return c == 0;
    case Cmp::Ne:
        return c != 0;
    case Cmp::Lt:
        return c < 0;
    case Cmp::Gt:
        return c > 0;
    case Cmp::Le:
        return c <= 0;
    case Cmp::Ge:
        return c >= 0;
    case Cmp::Contains:
        break;
    }
    return false;
}

// A blank N or F field reads as 0, so it passes a test for = 0. CharNumField is a text field
// compared with a number and takes the leading number instead.
double Expression::evalNumber(int n, const char* rec) const {
    const Node& node = nodes_[std::size_t(n)];
    switch (node.kind) {
    case Kind::NumConst:
        return node.number;
    case Kind::NumField:
        return decimalValue(rec + node.offset, node.width);
    case Kind::CharNumField:
        return leadingNumber(rec + node.offset, node.width);
    case Kind::IntField:
        return readInt32(rec + node.offset);
    case Kind::DoubleField:
        return readDouble(rec + node.offset);
    case Kind::CurrencyField:
        // Stored as a count of 1/10000: 125000 gives 12.5.
        return double(readInt64(rec + node.offset)) / 10000.0;
    default:
        return 0;
    }
}

// The view points into the node or into `rec`, so it must not outlive the record buffer.
std::string_view Expression::evalText(int n, const char* rec) const {
    const Node& node = nodes_[std::size_t(n)];
    if (node.kind == Kind::TextConst)
        return node.text;
    const char* p = rec + node.offset;
    // Unsigned byte order: compare() on char is signed, so map through unsigned views.
    return std::string_view(p, std::size_t(trimmedLength(p, node.width)));
}

} // namespace pharm::table::detail
