// The news reader against rich text written by independent programs (LibreOffice, Pandoc, a
// WordPad-style file written by hand, the demo wholesaler), against the format's rules one by
// one, and against damaged input.
#include "rtf/rtfreader.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

using namespace pharm;

namespace {

QString fixture(const QString& name) {
    return test::sourceDir() + "/tests/fixtures/rtf/" + name;
}

// A line break inside a paragraph stays within its block as U+2028. An empty document still has
// one empty block, so the list is not empty even then.
QStringList blocks(const QTextDocument& doc) {
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

// The block holding `text`, or an invalid one.
QTextBlock blockWith(const QTextDocument& doc, const QString& text) {
    // The first match wins, so a test must pass text that does not occur in an earlier block.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.text().contains(text))
            return b;
    return {};
}

// The format of the fragment holding the first character of `text`.
std::optional<QTextCharFormat> formatOf(const QTextDocument& doc, const QString& text) {
    const QTextBlock b = blockWith(doc, text);
    if (!b.isValid())
        return std::nullopt;
    // Fragments give their positions within the whole document, so the offset in the block is
    // added to the block's own position.
    const int at = b.position() + int(b.text().indexOf(text));
    for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        // The end is exclusive. A text that runs over several formats is judged by its first
        // character alone.
        if (at >= f.position() && at < f.position() + f.length())
            return f.charFormat();
    }
    return std::nullopt;
}

// Blocks are joined with a bar, so an empty paragraph shows as two bars in a row: a||b. The report
// is copied out only for callers that ask for it.
QString readText(const QByteArray& rtf, rtf::ReadReport* report = nullptr) {
    QTextDocument doc;
    const rtf::ReadReport r = rtf::read(rtf, doc);
    if (report)
        *report = r;
    return blocks(doc).join(QLatin1Char('|'));
}

// A run the file must show: its text and how it looks. No colour: the automatic one.
struct RunCase {
    const char* text;
    // Flags left out are checked as well: a run listed with only its text must be neither bold,
    // italic nor underlined.
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // An invalid QColor, the same value expectFile uses for a run without a foreground of its own.
    QColor colour = {};
};

struct FileCase {
    // Names the fixture to load and also labels the failures, so cases that are not read from a
    // file can carry a free description.
    const char* name;
    QStringList paragraphs; // in order, each a whole block; other blocks may come between
    std::vector<RunCase> runs;
    // Only the listed blocks have their alignment checked, and an empty list checks none.
    std::vector<std::pair<const char*, Qt::Alignment>> alignments;
};

// The news page each program wrote: a centred bold heading, bold and coloured words, an
// italic and underlined line, a table, letters Ё and ё.
QStringList newsParagraphs(const QString& colour, const QString& sales) {
    // The parameters are the two paragraphs in which the writers differ. Table rows come out as
    // one block each, with the cells separated by tabs.
    return {QStringLiteral("Новости склада"),
            QStringLiteral("Поступили новые препараты: в прайс-листе они выделены ") + colour,
            sales,
            QStringLiteral("Препарат\tЦена\tОстаток"),
            QStringLiteral("Аспирин\t10,50\t120"),
            QStringLiteral("Цитрамон\t25,00\t40"),
            QStringLiteral("Ёжик и щётка — последний абзац.")};
}

// pandoc.rtf is expected without colours or alignments, so it lists none. wordpad.rtf has two more
// paragraphs between the sales line and the table: mid(0, 3) takes the first three of the common
// list, and mid(3) of a second list, made with empty arguments, supplies the table and the last
// paragraph.
std::vector<FileCase> fileCases() {
    return {
        {"libreoffice.rtf",
         newsParagraphs(QStringLiteral("красным цветом."),
                        QStringLiteral("Отдел продаж, телефон (495) 000-00-00.")),
         {{"Новости склада", true},
          {"Поступили", false},
          {"новые препараты", true},
          {"красным цветом", false, false, false, QColor(192, 0, 0)},
          {"Отдел продаж", false, true},
          {"телефон", false, false, true}},
         {{"Новости склада", Qt::AlignHCenter},
          {"Отдел продаж", Qt::AlignRight},
          {"Поступили", Qt::AlignLeft}}},
        {"pandoc.rtf",
         newsParagraphs(QStringLiteral("цветом."),
                        QStringLiteral("Отдел продаж, телефон (495) 000-00-00.")),
         {{"Новости склада", true},
          {"Поступили", false},
          {"новые препараты", true},
          {"Отдел продаж", false, true}},
         {}},
        {"wordpad.rtf",
         newsParagraphs(QStringLiteral("красным цветом."),
                        QStringLiteral("Отдел продаж, телефон (495) 000-00-00\u2028факс\t(495) "
                                       "000-00-01"))
                 .mid(0, 3) +
             QStringList{QStringLiteral("Цена в €, знак ✓ и номер № 5"),
                         QStringLiteral("Почта: sales@example.ru и картинка.")} +
             newsParagraphs({}, {}).mid(3),
         {{"Новости склада", true},
          {"новые препараты", true},
          {"красным цветом", false, false, false, QColor(255, 0, 0)},
          {"Отдел продаж", false, true},
          {"телефон", false, false, true},
          {"sales@example.ru", false, false, true, QColor(0, 77, 187)},
          {"Препарат", true},
          {"40", false, false, false, QColor(0, 128, 0)}},
         {{"Новости склада", Qt::AlignHCenter}, {"Цена в", Qt::AlignRight}}},
    };
}

void expectFile(const QTextDocument& doc, const FileCase& c) {
    const QStringList got = blocks(doc);
    // Each search starts just past the previous match. That enforces the order of the paragraphs
    // and lets two equal ones match two different blocks.
    qsizetype from = 0;
    for (const QString& p : c.paragraphs) {
        const qsizetype at = got.indexOf(p, from);
        EXPECT_GE(at, 0) << c.name << ": no paragraph \"" << p.toStdString() << "\" after block "
                         << from << " in\n"
                         << got.join('\n').toStdString();
        // A missing paragraph leaves the starting point where it was, so the ones after it are
        // still looked for and one loss does not bring a row of false failures.
        if (at >= 0)
            from = at + 1;
    }
    for (const RunCase& r : c.runs) {
        const auto f = formatOf(doc, QString::fromUtf8(r.text));
        // The fatal check guards the dereferences below. It leaves only this function, and the
        // calling test goes on with its next file.
        ASSERT_TRUE(f) << c.name << ": no run " << r.text;
        EXPECT_EQ(f->fontWeight() >= QFont::Bold, r.bold) << c.name << ": " << r.text;
        EXPECT_EQ(f->fontItalic(), r.italic) << c.name << ": " << r.text;
        EXPECT_EQ(f->fontUnderline(), r.underline) << c.name << ": " << r.text;
        // A format without a foreground still answers black when asked for its colour. Asking for
        // the property first keeps the automatic colour apart from black set by the file.
        const QColor colour =
            f->hasProperty(QTextFormat::ForegroundBrush) ? f->foreground().color() : QColor();
        EXPECT_EQ(colour, r.colour)
            << c.name << ": " << r.text << " " << colour.name().toStdString();
    }
    for (const auto& [text, alignment] : c.alignments) {
        const QTextBlock b = blockWith(doc, QString::fromUtf8(text));
        ASSERT_TRUE(b.isValid()) << c.name << ": " << text;
        // The mask removes vertical flags before the comparison. A block with no alignment set
        // answers AlignLeft, so the left case also covers paragraphs that say nothing about
        // alignment.
        EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, alignment)
            << c.name << ": " << text;
    }
}

} // namespace

TEST(RtfReader, FilesOfIndependentWritersShowTheirTextRunsAndParagraphs) {
    for (const FileCase& c : fileCases()) {
        QTextDocument doc;
        const Result<> r = rtf::load(fixture(QString::fromUtf8(c.name)), doc);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.message.toStdString();
        expectFile(doc, c);
        // Skipped groups leave nothing: no style names, font names, field code, picture data.
        const QString all = doc.toPlainText();
        for (const char* absent : {"Normal", "Heading", "Calibri", "Times New Roman", "HYPERLINK",
                                   "0100090000", "Riched20", "LibreOffice", "?"})
            EXPECT_FALSE(all.contains(QString::fromUtf8(absent)))
                << c.name << " shows " << absent << ":\n"
                << all.toStdString();
    }
}

TEST(RtfReader, TableCellsStartAtTheirColumnsEdges) {
    QTextDocument doc;
    ASSERT_TRUE(rtf::load(fixture("wordpad.rtf"), doc).ok());
    const QTextBlock row = blockWith(doc, QStringLiteral("Аспирин"));
    ASSERT_TRUE(row.isValid());
    const QList<QTextOption::Tab> tabs = row.blockFormat().tabPositions();
    // A row of three cells needs two stops, since the first cell starts at the left edge. The
    // check is fatal because both stops are indexed below.
    ASSERT_EQ(tabs.size(), 2);
    // \cellx2000 and \cellx3500 twips, 15 twips to the pixel.
    EXPECT_NEAR(tabs[0].position, 2000 / 15.0, 5);
    EXPECT_NEAR(tabs[1].position, 3500 / 15.0, 5);
    // Indents and paragraph spacing of the hand-written file: \li720 \ri360 \fi-360 \sa200.
    const QTextBlockFormat f = blockWith(doc, QStringLiteral("Отдел продаж")).blockFormat();
    // The values follow from 15 twips to the pixel: 720 / 15 = 48, 360 / 15 = 24 and -360 / 15 =
    // -24. The spacing, 200 / 15 = 13.33, is not a whole number and is therefore compared with a
    // tolerance.
    EXPECT_DOUBLE_EQ(f.leftMargin(), 48);
    EXPECT_DOUBLE_EQ(f.rightMargin(), 24);
    EXPECT_DOUBLE_EQ(f.textIndent(), -24);
    EXPECT_NEAR(f.bottomMargin(), 200 / 15.0, 0.01);
}

TEST(RtfReader, TheDemoWholesalersNewsRead) {
    // The wholesaler's own writer makes the files it puts into the price archive.
    const QString script = test::sourceDir() + "/tools/wholesaler/wholesaler";
    QProcess p;
    // The script has no .py extension, so an ordinary import would not find it and a source loader
    // is given its path, which is argv[1] under -c. Both news texts go to standard output with a
    // zero byte between them.
    p.start(QStringLiteral("/usr/bin/python3"),
            {"-c",
             "import importlib.machinery, importlib.util, sys\n"
             "loader = importlib.machinery.SourceFileLoader('wholesaler', sys.argv[1])\n"
             "m = importlib.util.module_from_spec(importlib.util.spec_from_loader('wholesaler', "
             "loader))\n"
             "loader.exec_module(m)\n"
             "sys.stdout.buffer.write(m.common_news('20.12.2026') + b'\\0' + "
             "m.personal_news('1001', 'Аптека № 1'))\n",
             script});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QByteArray> files = p.readAllStandardOutput().split('\0');
    // Exactly two parts also shows that neither text has a zero byte of its own, which would have
    // split it.
    ASSERT_EQ(files.size(), 2);
    // The date passed to the script comes back in the first paragraph here, and the code and the
    // customer's name in the second paragraph of the personal news.
    const FileCase common{
        "common news",
        {QStringLiteral("Новости склада на 20.12.2026"),
         QStringLiteral("Поступили новые препараты: в прайс-листе они выделены цветом."),
         QStringLiteral("Заявки на завтра принимаются до 15:00."),
         QStringLiteral("Телефон отдела продаж: (495) 000-00-00.")},
        {{"Новости склада", true, false, false, QColor(160, 0, 0)},
         {"новые препараты", true},
         {"до 15:00", true, false, false, QColor(200, 0, 0)},
         {"(495)", false, false, false, QColor(0, 0, 192)},
         {"Телефон", false}},
        {}};
    const FileCase personal{
        "personal news",
        {QStringLiteral("Специально для Вас"), QStringLiteral("Уважаемая Аптека № 1 (код 1001)!")},
        {{"Ирина Петровна", false, false, false, QColor(0, 0, 192)}},
        {}};
    for (const auto& [bytes, c] : {std::pair{files[0], common}, std::pair{files[1], personal}}) {
        QTextDocument doc;
        const rtf::ReadReport r = rtf::read(bytes, doc);
        // Text alone is not enough: the writer's files must also be read to the end without a
        // reported problem.
        EXPECT_TRUE(r.complete) << c.name << ": " << r.problem.toStdString();
        expectFile(doc, c);
        const auto title = formatOf(doc, c.paragraphs.front());
        ASSERT_TRUE(title) << c.name;
        // \fs counts half points, so 32 is 16 points.
        EXPECT_EQ(title->fontPointSize(), 16) << c.name << ": \\fs32";
    }
}

TEST(RtfReader, FormatRules) {
    struct Case {
        const char* what;
        // Backslashes are doubled for C++, so the reader sees \\'cf as one backslash, an
        // apostrophe and two hex digits.
        QByteArray rtf;
        QString text; // blocks joined by '|'
    };
    const Case cases[] = {
        {"code page 1251 from \\ansicpg",
         "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", QStringLiteral("Привет")},
        {"Windows-1252 without \\ansicpg", "{\\rtf1\\ansi caf\\'e9 \\'80}",
         QStringLiteral("café €")},
        {"the font's character set over the document's",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 A;}{\\f1\\fcharset204 B;}}\\f1\\'c0\\f0\\'c0}",
         QStringLiteral("АÀ")},
        {"ANSI fonts in a Cyrillic document read Cyrillic",
         "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0\\'c0}",
         QStringLiteral("А")},
        {"another code page from a font's character set",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset238 A;}}\\f0 \\'b9}", QStringLiteral("ą")},
        {"font table without inner groups",
         "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fcharset204 Arial;}\\f1\\'c0}",
         QStringLiteral("А")},
        {"\\u with its fallback (\\uc1 by default)", "{\\rtf1 a\\u1071?b}", QStringLiteral("aЯb")},
        {"\\uc2 skips two, \\'hh counts as one", "{\\rtf1\\uc2 \\u1071\\'3f\\'3fb}",
         QStringLiteral("Яb")},
        {"\\uc0 skips nothing", "{\\rtf1\\uc0\\u1071 b}", QStringLiteral("Яb")},
        {"negative \\u", "{\\rtf1\\u-4064?}", QString(QChar(0xF020))},
        {"a surrogate pair", "{\\rtf1\\u-10179?\\u-8704?}", QStringLiteral("\U0001F600")},
        {"a lone surrogate", "{\\rtf1 a\\u-10179?b}", QStringLiteral("a\uFFFDb")},
        {"\\uc is the group's", "{\\rtf1{\\uc3 x}\\u1071?b}", QStringLiteral("xЯb")},
        {"braces end a fallback", "{\\rtf1\\uc3\\u1071{\\b x}}", QStringLiteral("Яx")},
        {"paragraphs, breaks and tabs", "{\\rtf1 one\\par two\\line three\\tab four\\par}",
         QStringLiteral("one|two\u2028three\tfour")},
        {"an empty paragraph", "{\\rtf1 a\\par\\par b}", QStringLiteral("a||b")},
        {"a backslash before a line end is a paragraph", "{\\rtf1 a\\\nb}", QStringLiteral("a|b")},
        {"line ends in text are nothing", "{\\rtf1 a\r\nb}", QStringLiteral("ab")},
        {"escaped and special characters",
         "{\\rtf1 \\\\\\{\\}\\~\\_\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         QStringLiteral("\\{}\u00A0\u2011—–•‘’“”")},
        {"one blank after a word is its end", "{\\rtf1\\b  x}", QStringLiteral(" x")},
        {"\\* groups are skipped", "{\\rtf1 a{\\*\\unknown secret}b}", QStringLiteral("ab")},
        {"unknown words are ignored, their text kept", "{\\rtf1 a{\\madeup b}c\\zzz d}",
         QStringLiteral("abcd")},
        {"a field shows its result",
         "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt shown}}}",
         QStringLiteral("shown")},
        {"a field instruction without \\*", "{\\rtf1{\\field{\\fldinst PAGE}{\\fldrslt 7}}}",
         QStringLiteral("7")},
        {"an object shows its result",
         "{\\rtf1{\\object\\objemb{\\*\\objdata 0102}{\\result seen}}}", QStringLiteral("seen")},
        {"pictures, headers, footnotes, information",
         "{\\rtf1{\\info{\\title T}}{\\header H}a{\\pict\\pngblip 89504e47}b{\\footnote F}c}",
         QStringLiteral("abc")},
        {"binary data is skipped, braces in it too",
         QByteArray("{\\rtf1 a{\\pict\\bin4 ") + QByteArray("}{\\b", 4) + "}c}",
         QStringLiteral("ac")},
        {"hidden text", "{\\rtf1 a{\\v hidden}b}", QStringLiteral("ab")},
        {"list bullets written as text are shown", "{\\rtf1{\\listtext\\'b7\\tab}item}",
         QStringLiteral("·\titem")},
        {"control characters from \\u are dropped", "{\\rtf1 a\\u10 ?\\u0 ?b}",
         QStringLiteral("ab")},
        {"text before the document's group", "  \r\n{\\rtf1 a}", QStringLiteral("a")},
        {"not rich text: plain Windows-1251", QByteArray("\xcf\xf0\xe8\r\n\xe2\xe5\xf2"),
         QStringLiteral("При|вет")},
        {"empty input", QByteArray(), QString()},
    };
    for (const Case& c : cases) {
        rtf::ReadReport r;
        EXPECT_EQ(readText(c.rtf, &r), c.text) << c.what;
        // Skipped groups, unknown words and even plain or empty input count as complete. Only
        // damage clears the flag, as the test of damaged input shows.
        EXPECT_TRUE(r.complete) << c.what << ": " << r.problem.toStdString();
    }
}

TEST(RtfReader, EveryByteOfEveryCharacterSetIsTextNoControlCharacter) {
    // Some code pages decode the bytes they lack to control characters, which would end
    // paragraphs in the middle of a word.
    for (int charset : {0, 2, 77, 128, 129, 130, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222,
                        238, 254, 255}) {
        // The font carries the character set, so the same 256 bytes are decoded differently on
        // each round.
        QByteArray rtf =
            "{\\rtf1{\\fonttbl{\\f0\\fcharset" + QByteArray::number(charset) + " A;}}\\f0 ";
        // An escape needs exactly two hex digits, so 10 is padded from a to 0a. Without the
        // padding the reader would take the next character as the second digit.
        for (int b = 0; b < 256; ++b)
            rtf += "\\'" + QByteArray::number(b, 16).rightJustified(2, '0');
        QTextDocument doc;
        rtf::read(rtf + "}", doc);
        // The raw text is needed here: toPlainText turns paragraph and line separators into \n,
        // which the loop below would report as a control character.
        const QString text = doc.toRawText();
        // Guards against an empty pass, since the loop below would find nothing wrong in a
        // document that had lost its text.
        EXPECT_GE(text.size(), 32) << charset;
        for (QChar c : text)
            EXPECT_FALSE(c.unicode() < 0x20 && c != QLatin1Char('\t'))
                << "\\fcharset" << charset << ": U+" << int(c.unicode());
    }
}

TEST(RtfReader, CharacterAndParagraphFormats) {
    QTextDocument doc;
    // Three paragraphs with one subject each: every format set at once and then reset by \plain,
    // formats that end with their group or carry over to the next paragraph, and numbers out of
    // range. The first entry of the colour table is empty and stands for the automatic colour, so
    // \cf1 is 10, 20, 30 and \highlight2 is 200, 0, 0.
    rtf::read("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}"
              "{\\colortbl;\\red10\\green20\\blue30;\\red200\\green0\\blue0;}"
              "\\pard\\qr\\li300\\ri150\\fi-150\\sb45\\sa90 "
              "\\f1\\fs36\\b\\i\\ul\\strike\\cf1\\highlight2 "
              "all\\plain plain\\par"
              "\\qc{\\b x}y\\super 2\\nosupersub\\sub 3\\par"
              "\\pard\\fs99999999999999 big\\fs1 small\\li-99999999999 \\cf99 q\\cf0 r\\par}",
              doc);
    // Fatal, because the checks further down look runs up by these texts and several dereference
    // the result without testing it.
    ASSERT_EQ(blocks(doc), (QStringList{"allplain", "xy23", "bigsmallqr"}));

    const auto all = formatOf(doc, "all");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->fontFamilies().toStringList(), QStringList{"Courier New"});
    EXPECT_EQ(all->fontPointSize(), 18);
    EXPECT_EQ(all->fontWeight(), QFont::Bold);
    EXPECT_TRUE(all->fontItalic());
    EXPECT_TRUE(all->fontUnderline());
    EXPECT_TRUE(all->fontStrikeOut());
    EXPECT_EQ(all->foreground().color(), QColor(10, 20, 30));
    EXPECT_EQ(all->background().color(), QColor(200, 0, 0));
    const auto plain = formatOf(doc, "plain");
    ASSERT_TRUE(plain);
    // The text has no \deff, so after \plain the font is number 0 of the table, and the size is 12
    // points.
    EXPECT_EQ(plain->fontFamilies().toStringList(), QStringList{"Arial"}) << "\\deff0";
    EXPECT_EQ(plain->fontPointSize(), 12);
    EXPECT_NE(plain->fontWeight(), QFont::Bold);
    // The properties must be absent altogether. A brush explicitly set to black would look the
    // same on paper but would not be the automatic colour.
    EXPECT_FALSE(plain->hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(plain->hasProperty(QTextFormat::BackgroundBrush));

    const QTextBlockFormat first = doc.begin().blockFormat();
    EXPECT_EQ(first.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // In twips the paragraph has 300, 150, -150, 45 and 90, which divided by 15 give 20, 10, -10,
    // 3 and 6 pixels.
    EXPECT_DOUBLE_EQ(first.leftMargin(), 20);
    EXPECT_DOUBLE_EQ(first.rightMargin(), 10);
    EXPECT_DOUBLE_EQ(first.textIndent(), -10);
    EXPECT_DOUBLE_EQ(first.topMargin(), 3);
    EXPECT_DOUBLE_EQ(first.bottomMargin(), 6);
    // Paragraph formats last until \pard, character formats until the group ends.
    const QTextBlock second = doc.begin().next();
    // \qc replaces the \qr of the paragraph before, with no \pard in between.
    EXPECT_EQ(second.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(formatOf(doc, "x")->fontWeight(), QFont::Bold);
    EXPECT_NE(formatOf(doc, "y")->fontWeight(), QFont::Bold);
    EXPECT_EQ(formatOf(doc, "2")->verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(formatOf(doc, "3")->verticalAlignment(), QTextCharFormat::AlignSubScript);

    // Numbers beyond reason are held to what a page can show; colours beyond the table are none.
    const QTextBlock third = second.next();
    // \pard has put the alignment back to left. Without it this paragraph would still be centred
    // from the one before.
    EXPECT_EQ(third.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    // The size is held between 1 and 400 points. \fs1 would be half a point and is raised to 1,
    // and the huge number, too large for 32 bits, must end at the upper limit and not wrap round.
    EXPECT_EQ(formatOf(doc, "big")->fontPointSize(), 400);
    EXPECT_EQ(formatOf(doc, "small")->fontPointSize(), 1);
    // A left indent far below zero is held at zero, so the text does not leave the page.
    EXPECT_EQ(third.blockFormat().leftMargin(), 0);
    EXPECT_FALSE(formatOf(doc, "q")->hasProperty(QTextFormat::ForegroundBrush));
}

TEST(RtfReader, DamagedInputGivesWhatCameBefore) {
    struct Case {
        const char* what;
        QByteArray rtf;
        QString text;
        const char* problem; // a word of the report
    };
    // One hundred thousand open groups, closed again correctly, so depth is the only thing wrong
    // with the text. A reader that called itself for each brace would risk running out of stack.
    // Reading stops inside the nest, so b is not shown.
    const QByteArray deep =
        "{\\rtf1 a" + QByteArray(100000, '{') + "b" + QByteArray(100000, '}') + "}";
    // What was read before the damage is kept to the last character: a \' escape cut after its
    // first digit leaves that digit as text, hence ac. A \bin longer than the file takes
    // everything after it as data, so b is not shown, and text after the document's closing brace
    // is dropped.
    const Case cases[] = {
        {"a group closed too often", "{\\rtf1 a}}b", "a", "after the end"},
        {"the file ends inside groups", "{\\rtf1 a{\\b b\\par c", "ab|c", "inside"},
        {"cut inside a control word", "{\\rtf1 a\\pa", "a", "inside"},
        {"cut inside \\'hh", "{\\rtf1 a\\'c", "ac", "inside"},
        {"cut after a backslash", "{\\rtf1 a\\", "a", "inside"},
        {"groups nested beyond reason", deep, "a", "nested"},
        {"\\bin longer than the file", "{\\rtf1 a\\bin99999999999999999999 b}", "a", "inside"},
        {"a font table never closed", "{\\rtf1{\\fonttbl{\\f0 Arial", "", "inside"},
    };
    for (const Case& c : cases) {
        rtf::ReadReport r;
        EXPECT_EQ(readText(c.rtf, &r), c.text) << c.what;
        // Damage is told only through the report, and the text read so far is still in the
        // document.
        EXPECT_FALSE(r.complete) << c.what;
        EXPECT_TRUE(r.problem.contains(QLatin1String(c.problem)))
            << c.what << ": " << r.problem.toStdString();
    }
}

TEST(RtfReader, EveryCutOfARealFileReadsTheTextBeforeTheCut) {
    for (const char* name : {"wordpad.rtf", "libreoffice.rtf", "pandoc.rtf"}) {
        const QByteArray whole = test::readFile(fixture(QString::fromUtf8(name)));
        // With an empty file the loop over the cuts would not run once and the test would pass
        // without checking anything.
        ASSERT_FALSE(whole.isEmpty()) << name;
        QTextDocument full;
        // The whole file has to be read as complete, since its text is the measure for all the
        // cuts.
        ASSERT_TRUE(rtf::read(whole, full).complete) << name;
        const QString fullText = full.toPlainText();
        // Every byte of the short file, a spread of cuts through the longer ones.
        const qsizetype step = whole.size() < 3000 ? 1 : 7;
        // Shorter than "{\\rtf" the text is no rich text yet and is shown as it is.
        for (qsizetype n = 5; n < whole.size(); n += step) {
            // A new document for each cut, so nothing from a longer or shorter reading can be left
            // in it.
            QTextDocument doc;
            rtf::read(whole.left(n), doc);
            // The cut may fall inside the character it was writing (\u12 of \u1234).
            const QString part = doc.toPlainText();
            // The last character is taken off before the comparison, and the rest must be a prefix
            // of the full text. chopped() must not be given more than the length, so min() turns
            // the 1 into 0 when a cut has produced no text yet.
            ASSERT_TRUE(fullText.startsWith(part.chopped(std::min<qsizetype>(part.size(), 1))))
                << name << " cut at " << n << ":\n"
                << part.toStdString();
        }
    }
}

TEST(RtfReader, LoadingFiles) {
    test::TempDir tmp;
    // A refusal must do three things: name the path, give the cause, and leave the document's
    // earlier text alone, so that a window keeps what it was showing.
    const auto expectRefused = [](const QString& path, const char* cause) {
        QTextDocument doc;
        doc.setPlainText(QStringLiteral("прежний текст"));
        const Result<> r = rtf::load(path, doc);
        EXPECT_FALSE(r.ok()) << path.toStdString();
        EXPECT_TRUE(r.message.contains(path)) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(cause))) << r.message.toStdString();
        EXPECT_EQ(doc.toPlainText(), QStringLiteral("прежний текст")) << path.toStdString();
    };
    expectRefused(tmp.file("missing.rtf"), "нет такого файла");
    // A folder exists and so gets a different message from a missing file.
    expectRefused(tmp.path(), "это не файл");
    // A pipe of that name must not hold the reader.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.file("pipe.rtf")).constData(), 0600), 0);
    // Opening a pipe for reading normally waits until someone opens it for writing. If the reader
    // did not look at the kind of file first, this call would hang and not fail.
    expectRefused(tmp.file("pipe.rtf"), "это не файл");
    // A sparse file one byte over the limit takes no disk.
    const QString huge = tmp.file("huge.rtf");
    test::writeFile(huge, "{\\rtf1 x}");
    // truncate lengthens the file with zero bytes, so it still starts with valid rich text and its
    // size is the only ground for refusing it.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), rtf::kMaxFileSize + 1), 0);
    expectRefused(huge, "больше 32 МБ");

    // A damaged file is no failure: what it holds before the damage is shown.
    test::writeFile(tmp.file("cut.rtf"), "{\\rtf1 \\b first\\b0\\par sec");
    QTextDocument doc;
    // load() fails only when the file cannot be taken at all. Here it succeeds, although the text
    // ends inside its group and read() would report it as incomplete.
    EXPECT_TRUE(rtf::load(tmp.file("cut.rtf"), doc).ok());
    EXPECT_EQ(blocks(doc), (QStringList{"first", "sec"}));
    // Shortened by one byte to exactly the limit, which shows that the limit itself is still
    // allowed.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), rtf::kMaxFileSize), 0);
    EXPECT_TRUE(rtf::load(huge, doc).ok()) << "a file of the largest size is read";
    // The document held the text of cut.rtf until now, so starting with x also shows that loading
    // replaces the old text and does not add to it.
    EXPECT_TRUE(doc.toPlainText().startsWith('x'));
}
