/*
 * Reads an RTF or plain Windows-1251 file into a QTextDocument. load() fetches the bytes within a
 * size limit and hands them to read(), which runs a Reader if they open as RTF and otherwise sets
 * them as plain text. The Reader goes through the input once, with a stack of groups holding the
 * formatting and the destination of text. Bytes collect in bytes_, are decoded into runs_ and
 * reach the document as one block per paragraph. Pending bytes must be flushed before anything
 * changes font, code page or group, because they are decoded with the state in force at the flush.
 */
#include "rtf/rtfreader.h"

#include "pharm/cp1251.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pharm::rtf {
namespace {

// Bytes 0x80..0x9F of Windows-1252; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The code page of a font's \fcharset; 0 means the document's own.
int charsetCodePage(int charset) {
    switch (charset) {
    case 77:
        // Not a Windows code page name: Decoders::decode() asks for this one as "macintosh".
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    case 255:
        return 850;
    default:
        // ANSI (0) and "default" (1) are the document's code page: Russian files often pair
        // \ansicpg1251 with fonts marked ANSI and mean Cyrillic. Symbol fonts have no code page.
        return 0;
    }
}

// Decoders of code pages other than 1251 and 1252, made once each; a code page the platform
// does not know reads as Windows-1252.
class Decoders {
public:
    // Code page 1251 goes to the shared decoder, 1252 to the table above, and others to a cached
    // QStringDecoder, with the table as the fallback.
    QString decode(int codePage, QByteArrayView bytes) {
        if (codePage == 1251)
            return cp1251::decode(bytes);
        if (codePage != 1252) {
            auto it = decoders_.find(codePage);
            if (it == decoders_.end()) {
                // Builds the decoder's name from the number: 437 gives "IBM437" and 1250 gives
                // "windows-1250".
                const QByteArray name = codePage == 10000 ? QByteArray("macintosh")
                                        : codePage < 1000
                                            ? "IBM" + QByteArray::number(codePage)
                                            : "windows-" + QByteArray::number(codePage);
                auto d = std::make_unique<QStringDecoder>(name.constData());
                // An unknown code page is remembered as a null entry, so later calls go straight
                // to the fallback without trying to create the decoder again.
                it = decoders_.emplace(codePage, d->isValid() ? std::move(d) : nullptr).first;
            }
            if (it->second) {
                QString s = it->second->decode(bytes);
                // Each call stands alone: half of a double-byte character left at the end must not
                // join the first byte of the next, unrelated text.
                it->second->resetState();
                return s;
            }
        }
        QString s;
        s.reserve(bytes.size());
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            // Byte 0x93 takes entry 0x13 and becomes U+201C; bytes outside 0x80..0x9F keep their
            // value as the character code.
            s.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
        }
        return s;
    }

private:
    std::map<int, std::unique_ptr<QStringDecoder>> decoders_;
};

// Twips to the document's pixels (96 per inch).
qreal px(int twips) {
    // An inch is 1440 twips and 96 pixels, so 15 twips make a pixel: 720 twips become 48.
    return twips / 15.0;
}

constexpr int kMaxTwips = 31680; // 22 inches, wider than any page
// Bounds the font table and the colour table, so memory stays limited whatever the input declares.
constexpr std::size_t kMaxTableEntries = 4096;
// Limit on the cell edges remembered for one table row; further \cellx words are ignored.
constexpr int kMaxCells = 64;

// Character formatting of a group, copied into nested groups and into runs. The defaulted
// comparison decides whether new text joins the last run, so a field added here also splits runs.
struct CharState {
    int font = -1; // -1: the default font
    // Font size in half points, so 24 is 12 points.
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    int vertical = 0;    // 1 superscript, -1 subscript
    int foreground = -1; // colour table index; -1 none
    int background = -1;
    bool operator==(const CharState&) const = default;
};

// Paragraph formatting in the file's units; blockFormat() converts it. Resetting it with \pard
// also leaves the table, as inTable is part of it.
struct ParaState {
    Qt::Alignment alignment = Qt::AlignLeft;
    int left = 0, right = 0, first = 0, before = 0, after = 0; // twips
    bool inTable = false;
};

// What becomes of text and control words in a group. Nested groups inherit it, so everything
// inside a skipped group is skipped too, unless a word changes the destination.
enum class Dest {
    Text,
    FontTable,
    ColourTable,
    Skip,
    Object, // skipped except its \result
};

// State that ends with its closing brace. Popping the stack is all it takes to restore the
// formatting in force before the group.
struct Group {
    CharState ch;
    ParaState para;
    Dest dest = Dest::Text;
    int uc = 1;
    bool starred = false; // \* seen: an unknown destination is skipped
    bool fresh = true;    // no control word or text seen in this group yet
};

struct Font {
    QString name;
    int codePage = 0;
};

// Text of one paragraph that shares the same formatting.
struct TextRun {
    QString text;
    CharState ch;
};

// ASCII letters only, whatever the locale, so a byte from 0x80 up ends a control word instead of
// becoming part of its name.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Destinations skipped whole even without \*: what they hold is no text of the document.
bool skippedDestination(QByteArrayView w) {
    // Looked up only for a word that opens its group or follows \*; the same word later in a group
    // does not redirect the text. The comparison is case-sensitive.
    static const char* const names[] = {
        "stylesheet",   "info",      "pict",      "header",     "headerl",   "headerr",
        "headerf",      "footer",    "footerl",   "footerr",    "footerf",   "footnote",
        "annotation",   "fldinst",   "datafield", "themedata",  "listtable", "listoverridetable",
        "revtbl",       "rsidtbl",   "generator", "filetbl",    "pgdsctbl",  "xmlnstbl",
        "shp",          "shpinst",   "shprslt",   "nonshppict", "template",  "docvar",
        "xe",           "tc",        "txe",       "rxe",        "pn",        "colorschememapping",
        "latentstyles", "datastore", "mmathPr",   "atnid",      "atnauthor", "atndate",
        "atnref",       "bkmkstart", "bkmkend",   "ftnsep",     "ftnsepc",   "aftnsep",
        "aftnsepc",     "userprops", "objdata",   "objclass",   "objname",   "falt",
        "panose",       "fname",     "keycode"};
    for (const char* n : names)
        if (w == QByteArrayView(n))
            return true;
    return false;
}

// Works through one input once: run() is called a single time on a fresh object. The input is held
// as a view, so its bytes must outlive the Reader.
class Reader {
public:
    Reader(QByteArrayView data, QTextDocument& doc)
        : in_(data)
        , cursor_(&doc) {}

    // Even after a failed parse the pending bytes and the open paragraph are written, so a damaged
    // document shows the text up to the damage. That also writes a last paragraph that has no
    // \par.
    ReadReport run() {
        // One edit: the document is laid out once, not after every piece of text.
        cursor_.beginEditBlock();
        parse();
        flushBytes();
        endParagraph(false);
        cursor_.endEditBlock();
        if (report_.complete && depth() > 0)
            fail(QStringLiteral("the input ends inside %1 open groups").arg(depth()));
        return report_;
    }

private:
    int depth() const { return int(stack_.size()); }
    // Needs a non-empty stack; code that can run outside every group checks for that first.
    Group& g() { return stack_.back(); }

    // Keeps the first problem, as later ones are often its consequences.
    void fail(const QString& problem) {
        if (report_.complete) {
            report_.complete = false;
            report_.problem = problem;
        }
    }

    // Main loop. It stops at the end of the input, at the brace closing the document, or at a
    // brace error; each path leaves the gathered text for run() to write.
    void parse() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                flushBytes();
                // Fallback skipping does not cross a brace: a group boundary ends it even if fewer
                // characters than announced were found.
                skipFallback_ = 0;
                // Checked before the push, so the stack never holds more than kMaxDepth groups.
                if (depth() >= kMaxDepth) {
                    fail(QStringLiteral("groups nested deeper than %1 at byte %2")
                             .arg(kMaxDepth)
                             .arg(pos_ - 1));
                    return;
                }
                // A new group starts as a copy of its parent, formatting and destination included;
                // just the two flags that describe its own beginning are reset.
                Group next = stack_.empty() ? Group{} : g();
                next.starred = false;
                next.fresh = true;
                stack_.push_back(next);
            } else if (c == '}') {
                ++pos_;
                // The bytes belong to the closing group, so they are decoded before its font is
                // popped.
                flushBytes();
                skipFallback_ = 0;
                if (stack_.empty()) {
                    fail(QStringLiteral("a group closed that was not open at byte %1")
                             .arg(pos_ - 1));
                    return;
                }
                closeGroup();
                if (stack_.empty()) {
                    // The document's group is closed: whatever follows is no part of it.
                    while (pos_ < in_.size() && isspace(static_cast<unsigned char>(in_[pos_])))
                        ++pos_;
                    if (pos_ < in_.size())
                        fail(QStringLiteral("data after the end of the document at byte %1")
                                 .arg(pos_));
                    return;
                }
            } else if (stack_.empty()) {
                // Only blanks may come before the document's group.
                ++pos_;
            } else if (c == '\\') {
                controlWord();
            } else {
                ++pos_;
                // A raw line break in RTF is mere layout of the file: it is no text and does not
                // count as a fallback character.
                if (c == '\r' || c == '\n')
                    continue;
                if (skipFallback_ > 0) {
                    --skipFallback_;
                    continue;
                }
                g().fresh = false;
                textByte(static_cast<unsigned char>(c));
            }
        }
    }

    // Commits table entries that lack their final semicolon. This happens before the pop, since
    // flushBytes() in commitFont() looks at the group still on top.
    void closeGroup() {
        const Group closed = stack_.back();
        if (closed.dest == Dest::FontTable)
            commitFont();
        // Only the outermost group of the colour table commits a pending colour, hence the look at
        // the parent's destination; a group nested in the table leaves it open.
        if (closed.dest == Dest::ColourTable && stack_.size() >= 2 &&
            stack_[stack_.size() - 2].dest != Dest::ColourTable && colourSet_)
            commitColour();
        stack_.pop_back();
    }

    // --- Control words -------------------------------------------------------------------------

    void controlWord() {
        ++pos_; // the backslash
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        // A backslash followed by anything but a letter is a control symbol of that single
        // character, without a parameter.
        if (!isLetter(c)) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        const qsizetype start = pos_;
        while (pos_ < in_.size() && isLetter(in_[pos_]))
            ++pos_;
        // Words longer than the format allows are still read to their end; their name is cut.
        const QByteArrayView word = in_.sliced(start, std::min<qsizetype>(pos_ - start, 32));
        bool hasParam = false;
        bool negative = false;
        std::int64_t value = 0;
        // A minus sign belongs to the parameter only when a digit follows; otherwise it is left in
        // the input as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            isDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && isDigit(in_[pos_])) {
            hasParam = true;
            // Huge numbers saturate at the range of the format's 32-bit numbers.
            value = std::min<std::int64_t>(value * 10 + (in_[pos_] - '0'), std::int64_t(1) << 32);
            ++pos_;
        }
        // One blank ends the control word and is part of it; a second blank is text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        value = negative ? -value : value;
        // Huge input stays in range: 9999999999 is held at 4294967296 by the loop and becomes
        // 2147483647 here.
        const int param = int(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));

        // Handled before the fallback check, because the raw bytes may contain braces and
        // backslashes and must be jumped over even while fallback text is being skipped. A length
        // past the end stops at the end.
        if (word == "bin") {
            // Binary data of `param` bytes follows; it is never text.
            const qsizetype n = hasParam && value > 0 ? qsizetype(value) : 0;
            pos_ = std::min(in_.size(), pos_ + n);
            return;
        }
        // Within fallback text a whole control word counts as one character and is not carried
        // out.
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        // Text before the word is decoded under the old state, before the word can change font or
        // code page.
        flushBytes();
        // Taken before the flag is cleared, because command() accepts most destinations only as
        // the first word of a group.
        const bool first = g().fresh;
        g().fresh = false;
        command(word, hasParam, param, first);
    }

    void controlSymbol(char c) {
        if (c == '\'') {
            // Two digits must remain. \'e4 gives 14 * 16 + 4 = 228, a byte in the current code
            // page and not yet a character.
            if (pos_ + 1 < in_.size()) {
                const int hi = hexValue(in_[pos_]);
                const int lo = hexValue(in_[pos_ + 1]);
                if (hi >= 0 && lo >= 0) {
                    pos_ += 2;
                    if (skipFallback_ > 0) {
                        --skipFallback_;
                        return;
                    }
                    g().fresh = false;
                    textByte(static_cast<unsigned char>(hi * 16 + lo));
                    return;
                }
            }
            return; // a broken \'xx is dropped
        }
        // Leaves fresh as it is, so the word after \* still counts as the first of its group.
        if (c == '*') {
            g().starred = true;
            return;
        }
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        g().fresh = false;
        // An escaped backslash or brace is an ordinary byte and joins the bytes around it, so it
        // needs no flush.
        if (c == '\\' || c == '{' || c == '}') {
            textByte(static_cast<unsigned char>(c));
            return;
        }
        // The symbols below are Unicode characters that bypass bytes_, so earlier bytes must be
        // written first to keep the order.
        flushBytes();
        switch (c) {
        case '~':
            textChar(QChar(0x00A0));
            break;
        case '-':
            textChar(QChar(0x00AD));
            break;
        case '_':
            textChar(QChar(0x2011));
            break;
        // A backslash at the end of a line means the same as \par.
        case '\r':
        case '\n':
            paragraph();
            break;
        case '\t':
            textChar(QLatin1Char('\t'));
            break;
        default:
            break; // \| \: and the others mean nothing here
        }
    }

    // Carries out one control word in two steps: a word opening a group may set the destination,
    // then the destination decides whether the word is ignored, feeds a table or changes
    // formatting.
    void command(QByteArrayView w, bool hasParam, int param, bool firstInGroup) {
        Group& s = g();
        // Toggles are on without a parameter and off with zero: \b starts bold, \b0 ends it.
        const bool on = !hasParam || param != 0;

        // A destination opening its group: where the group's text goes.
        if (firstInGroup || s.starred) {
            if (w == "fonttbl") {
                // A table counts only where text would; inside a skipped group or another table it
                // is skipped, so it cannot add entries.
                s.dest = s.dest == Dest::Text ? Dest::FontTable : Dest::Skip;
                return;
            }
            if (w == "colortbl") {
                if (s.dest == Dest::Text) {
                    s.dest = Dest::ColourTable;
                    colourSet_ = false;
                    red_ = green_ = blue_ = 0;
                } else {
                    s.dest = Dest::Skip;
                }
                return;
            }
            if (w == "object") {
                s.dest = s.dest == Dest::Text ? Dest::Object : Dest::Skip;
                return;
            }
            // An embedded object shows only its result group: in {\object{\*\objdata ...}{\result
            // ...}} the first inner group is skipped and the second returns to Text.
            if (w == "result" && s.dest == Dest::Object) {
                s.dest = Dest::Text;
                return;
            }
            // The group keeps its inherited destination, so a field's result is shown, while its
            // \fldinst sibling is skipped through the list.
            if (w == "fldrslt" || w == "field" || w == "listtext" || w == "pntext") {
                return; // their text is the document's
            }
            if (s.starred || skippedDestination(w)) {
                s.dest = Dest::Skip;
                return;
            }
        }
        // Comes after the destination words, since \result must still be recognised inside an
        // object.
        if (s.dest == Dest::Skip || s.dest == Dest::Object)
            return;
        if (s.dest == Dest::FontTable) {
            fontTableWord(w, hasParam, param);
            return;
        }
        if (s.dest == Dest::ColourTable) {
            colourTableWord(w, param);
            return;
        }

        CharState& ch = s.ch;
        ParaState& pa = s.para;
        // Bounds each measure before it is stored, so a wild number cannot push the text far off
        // the page.
        const int twips = std::clamp(param, -kMaxTwips, kMaxTwips);
        // Characters.
        if (w == "par") {
            paragraph();
        } else if (w == "line") {
            textChar(QChar(QChar::LineSeparator));
        } else if (w == "tab") {
            textChar(QLatin1Char('\t'));
        } else if (w == "page" || w == "sect") {
            // Ends a paragraph that has text and adds nothing otherwise, so a break right after
            // \par gives no empty line.
            if (!runs_.empty())
                paragraph();
        } else if (w == "cell" || w == "nestcell") {
            cell();
        } else if (w == "row") {
            row();
        } else if (w == "nestrow") {
            // Nested rows stay inside the block of the outer row, so they are separated by a line
            // break rather than by a new paragraph.
            textChar(QChar(QChar::LineSeparator));
        } else if (w == "emdash") {
            textChar(QChar(0x2014));
        } else if (w == "endash") {
            textChar(QChar(0x2013));
        } else if (w == "emspace") {
            textChar(QChar(0x2003));
        } else if (w == "enspace") {
            textChar(QChar(0x2002));
        } else if (w == "qmspace") {
            textChar(QChar(0x2005));
        } else if (w == "bullet") {
            textChar(QChar(0x2022));
        } else if (w == "lquote") {
            textChar(QChar(0x2018));
        } else if (w == "rquote") {
            textChar(QChar(0x2019));
        } else if (w == "ldblquote") {
            textChar(QChar(0x201C));
        } else if (w == "rdblquote") {
            textChar(QChar(0x201D));
        } else if (w == "u") {
            if (hasParam) {
                const auto unit = char16_t(param < 0 ? param + 65536 : param);
                // Control characters would break the document's paragraphs.
                if (unit >= 0x20 || unit == '\t')
                    textChar(QChar(unit));
                skipFallback_ = s.uc;
            }
        } else if (w == "uc") {
            s.uc = std::clamp(param, 0, 16);
        } else if (w == "ansicpg") {
            if (param > 0)
                codePage_ = param;
        } else if (w == "deff") {
            defaultFont_ = param;
        } else if (w == "mac") {
            codePage_ = 10000;
        } else if (w == "pc") {
            codePage_ = 437;
        } else if (w == "pca") {
            codePage_ = 850;
            // Character formats.
        } else if (w == "plain") {
            ch = CharState{};
        } else if (w == "f") {
            ch.font = param;
        } else if (w == "fs") {
            ch.halfPoints = hasParam ? std::clamp(param, 2, 800) : 24;
        } else if (w == "b") {
            ch.bold = on;
        } else if (w == "i") {
            ch.italic = on;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" ||
                   w == "uldashd" || w == "uldashdd" || w == "ulhair" || w == "ulth" ||
                   w == "ulwave" || w == "ululdbwave" || w == "ulthd" || w == "ulthdash" ||
                   w == "ulldash" || w == "ulthldash" || w == "ulthdashd" || w == "ulthdashdd") {
            ch.underline = on;
        } else if (w == "ulnone") {
            ch.underline = false;
        } else if (w == "strike" || w == "striked") {
            ch.strike = on;
        } else if (w == "v") {
            ch.hidden = on;
        } else if (w == "super") {
            ch.vertical = 1;
        } else if (w == "sub") {
            ch.vertical = -1;
        } else if (w == "nosupersub") {
            ch.vertical = 0;
        } else if (w == "cf") {
            // Index 0 is kept: it is the first table entry, usually left empty for the automatic
            // colour, and charFormat() then sets no foreground.
            ch.foreground = param >= 0 ? param : -1;
        } else if (w == "cb" || w == "highlight" || w == "chcbpat") {
            // Index 0 is the automatic colour: no background.
            ch.background = param > 0 ? param : -1;
            // Paragraph formats.
        } else if (w == "pard") {
            pa = ParaState{};
        } else if (w == "ql") {
            pa.alignment = Qt::AlignLeft;
        } else if (w == "qc") {
            pa.alignment = Qt::AlignHCenter;
        } else if (w == "qr") {
            pa.alignment = Qt::AlignRight;
        } else if (w == "qj" || w == "qd") {
            pa.alignment = Qt::AlignJustify;
        } else if (w == "li") {
            pa.left = twips;
        } else if (w == "ri") {
            pa.right = twips;
        } else if (w == "fi") {
            pa.first = twips;
        } else if (w == "sb") {
            pa.before = twips;
        } else if (w == "sa") {
            pa.after = twips;
        } else if (w == "intbl") {
            pa.inTable = true;
        } else if (w == "trowd") {
            // A new row definition drops the old edges. Without one the edges stay, so following
            // rows reuse the last definition.
            cellEdges_.clear();
        } else if (w == "cellx") {
            if (int(cellEdges_.size()) < kMaxCells)
                cellEdges_.push_back(twips);
        }
    }

    // Each \f with a number opens an entry. Committing first saves the previous entry if its
    // semicolon is missing; with nothing open the commit just clears the working fields.
    void fontTableWord(QByteArrayView w, bool hasParam, int param) {
        if (w == "f" && hasParam) {
            commitFont();
            fontId_ = param;
            fontOpen_ = true;
        } else if (w == "fcharset") {
            fontCodePage_ = charsetCodePage(param);
        } else if (w == "cpg") {
            fontCodePage_ = param > 0 ? param : 0;
        }
    }

    // Flushes first because the end of the name may still be in bytes_. A repeated font number
    // replaces the earlier entry, and does so even when the table is full.
    void commitFont() {
        flushBytes();
        if (fontOpen_ && (fonts_.size() < kMaxTableEntries || fonts_.count(fontId_)))
            fonts_[fontId_] = Font{fontName_.trimmed(), fontCodePage_};
        fontOpen_ = false;
        fontName_.clear();
        fontCodePage_ = 0;
    }

    // Words other than the three components are ignored and do not mark the colour as set, so an
    // entry holding just those stays automatic.
    void colourTableWord(QByteArrayView w, int param) {
        const int v = std::clamp(param, 0, 255);
        if (w == "red")
            red_ = v;
        else if (w == "green")
            green_ = v;
        else if (w == "blue")
            blue_ = v;
        else
            return;
        colourSet_ = true;
    }

    // An entry without components is stored as an invalid colour to keep the numbering. In
    // {\colortbl;\red255\green0\blue0;} the first semicolon fills index 0 and red becomes index 1,
    // the one \cf1 asks for.
    void commitColour() {
        if (colours_.size() < kMaxTableEntries)
            colours_.push_back(colourSet_ ? QColor(red_, green_, blue_) : QColor());
        colourSet_ = false;
        red_ = green_ = blue_ = 0;
    }

    // --- Text ----------------------------------------------------------------------------------

    void textByte(unsigned char b) {
        // Sends a byte where the group's destination wants it: text and font names gather in
        // bytes_, the colour table uses only its semicolons, and skipped groups drop it. Control
        // bytes are dropped as well, except a tab in text.
        switch (g().dest) {
        case Dest::Text:
            if (b == '\t') {
                flushBytes();
                textChar(QLatin1Char('\t'));
            } else if (b >= 0x20) {
                bytes_.append(char(b));
            }
            return;
        case Dest::FontTable:
            if (b == ';')
                commitFont();
            else if (b >= 0x20)
                bytes_.append(char(b));
            return;
        case Dest::ColourTable:
            if (b == ';')
                commitColour();
            return;
        case Dest::Skip:
        case Dest::Object:
            return;
        }
    }

    // The font's own code page comes first, then the document's. A font marked with charset 204
    // reads as 1251 in any document, while one marked 0 follows \ansicpg.
    int codePageOf(int font) const {
        if (font < 0)
            font = defaultFont_;
        const auto it = fonts_.find(font);
        if (it != fonts_.end() && it->second.codePage > 0)
            return it->second.codePage;
        return codePage_;
    }

    // Text bytes are gathered and decoded together: a character of a double-byte code page
    // may come as two \'hh.
    void flushBytes() {
        if (bytes_.isEmpty())
            return;
        // Emptied before decoding, so the same bytes cannot be written twice.
        const QByteArray b = std::exchange(bytes_, QByteArray());
        if (stack_.empty())
            return;
        if (g().dest == Dest::FontTable) {
            fontName_ +=
                printable(decoders_.decode(fontCodePage_ > 0 ? fontCodePage_ : codePage_, b));
            return;
        }
        textChar(printable(decoders_.decode(codePageOf(g().ch.font), b)));
    }

    // Some code pages decode bytes they lack to control characters.
    static QString printable(QString s) {
        // Such characters could act as paragraph or line breaks inside a run; the tab is the one
        // that has a meaning here.
        s.removeIf([](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\t'); });
        return s;
    }

    // The gate for visible text: skipped destinations, table groups and hidden text stop here, so
    // callers need not check.
    void textChar(const QString& text) {
        if (stack_.empty() || g().dest != Dest::Text || g().ch.hidden || text.isEmpty())
            return;
        // A paragraph end inside a cell becomes a blank only once more text arrives in that cell,
        // so none is left at the cell's end.
        if (cellBreak_) {
            cellBreak_ = false;
            append(QStringLiteral(" "));
        }
        append(text);
        cellHasText_ = true;
    }
    void textChar(QChar c) { textChar(QString(c)); }

    // Extends the last run or opens a new one when the formatting differs. The paragraph format is
    // taken along, so a last paragraph without \par still has one.
    void append(const QString& text) {
        const CharState& ch = g().ch;
        if (runs_.empty() || !(runs_.back().ch == ch))
            runs_.push_back(TextRun{QString(), ch});
        runs_.back().text += text;
        para_ = g().para;
    }

    void paragraph() {
        if (!stack_.empty() && g().para.inTable) {
            // A cell's paragraphs run on in the row's line.
            if (cellHasText_)
                cellBreak_ = true;
            return;
        }
        // The format at the paragraph mark wins over the one noted with the text, so \qc given
        // after the words still centres them.
        if (!stack_.empty())
            para_ = g().para;
        endParagraph(true);
    }

    void cell() {
        cellBreak_ = false;
        cellHasText_ = false;
        if (!stack_.empty())
            para_ = g().para;
        // The tab is written even into an empty cell, so later cells stay in their columns.
        const CharState ch = g().ch;
        // Appends directly instead of through textChar(), so the tab is kept in hidden text too
        // and does not count as cell text.
        if (runs_.empty() || !(runs_.back().ch == ch))
            runs_.push_back(TextRun{QString(), ch});
        runs_.back().text += QLatin1Char('\t');
    }

    // Writes the whole row as one block whose cells are separated by tabs: "A", "B" arrives as
    // "A\tB\t" and is written as "A\tB".
    void row() {
        cellBreak_ = false;
        cellHasText_ = false;
        // The row's last cell ends with a tab that separates it from nothing.
        if (!runs_.empty() && runs_.back().text.endsWith(QLatin1Char('\t')))
            runs_.back().text.chop(1);
        // Raised for this one call, so that blockFormat() gives tab stops to table rows and not to
        // ordinary paragraphs.
        tableRow_ = true;
        endParagraph(true);
        tableRow_ = false;
    }

    // Looks fonts and colours up when the paragraph is written, not when the control word is read.
    // A number missing from its table leaves that property at the document's default.
    QTextCharFormat charFormat(const CharState& ch) const {
        QTextCharFormat f;
        const int font = ch.font >= 0 ? ch.font : defaultFont_;
        if (const auto it = fonts_.find(font); it != fonts_.end() && !it->second.name.isEmpty())
            f.setFontFamilies({it->second.name});
        f.setFontPointSize(ch.halfPoints / 2.0);
        if (ch.bold)
            f.setFontWeight(QFont::Bold);
        f.setFontItalic(ch.italic);
        f.setFontUnderline(ch.underline);
        f.setFontStrikeOut(ch.strike);
        if (ch.vertical)
            f.setVerticalAlignment(ch.vertical > 0 ? QTextCharFormat::AlignSuperScript
                                                   : QTextCharFormat::AlignSubScript);
        if (ch.foreground >= 0 && ch.foreground < int(colours_.size()) &&
            colours_[ch.foreground].isValid())
            f.setForeground(colours_[ch.foreground]);
        if (ch.background > 0 && ch.background < int(colours_.size()) &&
            colours_[ch.background].isValid())
            f.setBackground(colours_[ch.background]);
        return f;
    }

    QTextBlockFormat blockFormat() const {
        QTextBlockFormat f;
        f.setAlignment(para_.alignment);
        f.setLeftMargin(px(std::max(para_.left, 0)));
        f.setRightMargin(px(std::max(para_.right, 0)));
        f.setTextIndent(px(para_.first));
        f.setTopMargin(px(std::max(para_.before, 0)));
        f.setBottomMargin(px(std::max(para_.after, 0)));
        // A single cell has no tab in its line and needs no stop.
        if (tableRow_ && cellEdges_.size() > 1) {
            // Each cell starts where the one before it ends.
            QList<QTextOption::Tab> tabs;
            int last = 0;
            // The last edge closes the row and starts no cell. Edges 2000, 4000 and 6000 give two
            // stops, near 137.3 and 270.7 pixels, each including 4 pixels of space.
            for (std::size_t i = 0; i + 1 < cellEdges_.size(); ++i) {
                // Keeps the stops strictly ascending even if the file repeats an edge or lists one
                // out of order: 3000 twice becomes 3000 and 3001.
                const int edge = std::max(cellEdges_[i], last + 1);
                tabs.append(QTextOption::Tab(px(edge) + 4, QTextOption::LeftTab));
                last = edge;
            }
            f.setTabPositions(tabs);
        }
        return f;
    }

    // Writes the gathered paragraph as a block of the document; `always` writes an empty one.
    void endParagraph(bool always) {
        if (runs_.empty() && !always)
            return;
        // The first paragraph fills the block a cleared document already has; inserting one would
        // leave an empty line at the top.
        if (blocks_ > 0)
            cursor_.insertBlock();
        cursor_.setBlockFormat(blockFormat());
        // Gives the block a character format even when there is no text.
        cursor_.setBlockCharFormat(charFormat(runs_.empty() ? CharState{} : runs_.front().ch));
        for (TextRun& r : runs_)
            cursor_.insertText(validText(r.text), charFormat(r.ch));
        runs_.clear();
        ++blocks_;
    }

    // UTF-16 from \u words may hold halves of surrogate pairs without their other half.
    static QString validText(QString& s) {
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                ++i;
            } else if (c.isSurrogate()) {
                s[i] = QChar::ReplacementCharacter;
            }
        }
        return s;
    }

    QByteArrayView in_;
    qsizetype pos_ = 0;
    QTextCursor cursor_;
    ReadReport report_;
    std::vector<Group> stack_;
    int skipFallback_ = 0;
    QByteArray bytes_;
    Decoders decoders_;
    // Used until \ansicpg, \mac, \pc or \pca names another.
    int codePage_ = 1252;
    int defaultFont_ = 0;

    // Keyed by the number the file gives, which need not be consecutive; the entry being read is
    // gathered in the fields below until commitFont().
    std::map<int, Font> fonts_;
    bool fontOpen_ = false;
    int fontId_ = 0;
    QString fontName_;
    int fontCodePage_ = 0;

    // Position is the colour's number, so entries are appended in file order and none may be left
    // out.
    std::vector<QColor> colours_;
    bool colourSet_ = false;
    int red_ = 0, green_ = 0, blue_ = 0;

    std::vector<TextRun> runs_;
    // Format the next endParagraph() applies, noted by append(), paragraph() and cell().
    ParaState para_;
    int blocks_ = 0;
    // Right edges of the row's cells in twips.
    std::vector<int> cellEdges_;
    bool tableRow_ = false;
    // A paragraph ended inside a cell that has text; the blank for it is still owed.
    bool cellBreak_ = false;
    bool cellHasText_ = false;
};

// Leading blanks are allowed, as in parse(). Empty or blank input gives false and is read as plain
// text.
bool opensAsRtf(QByteArrayView data) {
    qsizetype i = 0;
    while (i < data.size() && isspace(static_cast<unsigned char>(data[i])))
        ++i;
    return data.sliced(i).startsWith("{\\rtf");
}

} // namespace

ReadReport read(QByteArrayView data, QTextDocument& doc) {
    // Loading is not a step the user can undo: the history is switched off for the change, and the
    // caller's setting is put back at the end.
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    ReadReport report;
    if (opensAsRtf(data)) {
        report = Reader(data, doc).run();
    } else {
        QString text = cp1251::decode(data);
        // The pairs go first; replacing single carriage returns before them would turn each line
        // end into two.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        doc.setPlainText(text);
    }
    doc.setUndoRedoEnabled(undo);
    return report;
}

// Touches the document only in the last step, after the whole file was read, so a failure leaves
// its old content in place.
Result<> load(const QString& path, QTextDocument& doc) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto failed = [&](int err) {
        return Result<>::failure(
            Fault::Failed,
            QStringLiteral("Не удалось прочитать файл %1: %2.").arg(shown, systemCause(err)),
            QStringLiteral("%1: %2").arg(path, systemDetail(err)));
    };
    // Not blocking: a pipe of that name must not hold the window.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failed(errno);
    // Closes the descriptor on each of the returns below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // Asks about the opened descriptor rather than the path, so the checks apply to the very file
    // that is read.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return Result<>::failure(
            Fault::Failed, QStringLiteral("Не удалось прочитать файл %1: это не файл.").arg(shown),
            QStringLiteral("%1: not a regular file").arg(path));
    const auto tooLarge = [&] {
        return Result<>::failure(
            Fault::Failed,
            QStringLiteral("Не удалось прочитать файл %1: он больше %2 МБ.")
                .arg(shown)
                .arg(kMaxFileSize / (1024 * 1024)),
            QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxFileSize));
    };
    if (st.st_size > kMaxFileSize)
        return tooLarge();
    QByteArray data;
    // The extra byte leaves room for the read that finds the end: a 100-byte file fills 100 of 101
    // bytes, and the next read returns 0 without the buffer growing.
    data.resize(qsizetype(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == data.size()) {
            // The file grew while it was read.
            if (data.size() > kMaxFileSize)
                return tooLarge();
            // Doubles up to one byte over the limit, which is enough to show that the file is too
            // large without reading the rest.
            data.resize(std::min<qsizetype>(data.size() * 2, kMaxFileSize + 1));
        }
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            // A signal interrupted the read before any data came; it is repeated, not reported.
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > kMaxFileSize)
        return tooLarge();
    // Cuts off the unused tail, which would otherwise be read as part of the document.
    data.truncate(got);
    read(data, doc);
    return {};
}

} // namespace pharm::rtf
