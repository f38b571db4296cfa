// mkprice: writes a realistic price list in the layout the client reads price.dbf in, as the
// table itself or packed as the wholesaler sends it.
//
//   mkprice [--rows N] [--seed S] [--week W] [--news] [--personal CODE] --out FILE.dbf|FILE.rar
//
// N rows (default 20000) made from seed S (default 1): the same seed gives the same rows. With
// --week W the list is the one W weeks later: some items gone, some dearer or cheaper, some out
// of stock or back, some new (PriceListReviser). A .rar
// holds price.dbf, stored, and with --news the common news news.rtf, with --personal the news
// CODE.rtf for one customer. The output appears whole or not at all.

#include "pharm/cp1251.h"
#include "pharm/fixture/pricegen.h"
#include "pharm/fixture/pricelist.h"
#include "pharm/rar5writer.h"
#include "pharm/table/types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

int usage() {
    std::fputs("usage: mkprice [--rows N] [--seed S] [--week W] [--news] [--personal CODE] "
               "--out FILE.dbf|FILE.rar\n",
               stderr);
    return 2;
}

int fail(const QString& message) {
    std::fprintf(stderr, "mkprice: %s\n", qPrintable(message));
    return 1;
}

// A rich-text news file in Windows-1251, as the wholesaler's editor saves it.
QByteArray newsRtf(const QString& title, const QStringList& lines) {
    const auto escaped = [](const QString& text) {
        QByteArray out;
        for (const char c : pharm::cp1251::encode(text)) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x80)
                out += "\\'" + QByteArray::number(b, 16).rightJustified(2, '0');
            else if (c == '\\' || c == '{' || c == '}')
                out += '\\' + QByteArray(1, c);
            else
                out += c;
        }
        return out;
    };
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 "
                     "Arial;}}\r\n\\f0\\fs28\\b ";
    rtf += escaped(title) + "\\b0\\fs22\\par\r\n";
    for (const QString& line : lines)
        rtf += escaped(line) + "\\par\r\n";
    return rtf + "}\r\n";
}

bool parseNumber(const QString& text, long long min, long long max, long long& out) {
    bool ok = false;
    out = text.toLongLong(&ok);
    return ok && out >= min && out <= max;
}

} // namespace

int main(int argc, char** argv) {
    long long rows = 20000;
    long long seed = 1;
    long long week = 0;
    bool news = false;
    QString personal;
    QString out;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const bool hasValue = i + 1 < argc;
        const QString value = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (arg == "--rows" && hasValue) {
            if (!parseNumber(value, 0, 10000000, rows))
                return fail("--rows takes a number from 0 to 10000000, not \"" + value + "\"");
            ++i;
        } else if (arg == "--seed" && hasValue) {
            if (!parseNumber(value, 0, 4294967295LL, seed))
                return fail("--seed takes a number from 0 to 4294967295, not \"" + value + "\"");
            ++i;
        } else if (arg == "--week" && hasValue) {
            if (!parseNumber(value, 0, 1000, week))
                return fail("--week takes a number from 0 to 1000, not \"" + value + "\"");
            ++i;
        } else if (arg == "--out" && hasValue) {
            out = value;
            ++i;
        } else if (arg == "--news") {
            news = true;
        } else if (arg == "--personal" && hasValue) {
            personal = value;
            ++i;
        } else {
            return usage();
        }
    }
    if (out.isEmpty())
        return usage();
    const QString suffix = QFileInfo(out).suffix().toLower();
    const bool rar = suffix == "rar";
    if (!rar && suffix != "dbf")
        return fail("the output must end in .dbf or .rar: " + out);
    if (!rar && (news || !personal.isEmpty()))
        return fail("news travel only in a .rar");
    if (personal.contains('/') || personal.contains('\\') || personal == "." || personal == "..")
        return fail("--personal takes a customer code, not a path: " + personal);

    const QFileInfo target(out);
    if (target.isDir())
        return fail(out + " is a folder");
    // Everything is made in a folder beside the output and renamed into place at the end.
    QTemporaryDir work(target.absolutePath() + "/.mkprice-XXXXXX");
    if (!work.isValid())
        return fail("cannot write into " + target.absolutePath() + ": " + work.errorString());
    const QString table = work.filePath("price.dbf");
    try {
        pharm::fixture::PriceListGenerator generator(static_cast<std::uint32_t>(seed));
        pharm::fixture::PriceListReviser reviser(static_cast<std::uint32_t>(seed),
                                                 static_cast<std::uint32_t>(week));
        pharm::fixture::PriceListWriter writer(table);
        // Long lists tell how far they are when someone watches.
        const bool watched = ::isatty(STDERR_FILENO) && rows >= 200000;
        for (long long i = 0; i < rows; ++i) {
            pharm::fixture::PriceRow row = generator.next();
            if (reviser.revise(row))
                writer.add(row);
            if (watched && (i + 1) % 50000 == 0)
                std::fprintf(stderr, "\rmkprice: %lld of %lld rows", i + 1, rows);
        }
        if (watched)
            std::fputs("\n", stderr);
        for (const pharm::fixture::PriceRow& row : reviser.additions(rows))
            writer.add(row);
        writer.finish();
    } catch (const pharm::table::Error& e) {
        return fail(e.message());
    }

    QString made = table;
    if (rar) {
        made = work.filePath("price.rar");
        pharm::rar5::Writer w(made);
        bool ok = w.add({.name = "price.dbf", .sourceFile = table});
        if (ok && news)
            ok = w.add(
                {.name = "news.rtf",
                 .data = newsRtf(QStringLiteral("Новости"),
                                 {QStringLiteral("Поступили новые препараты: смотрите "
                                                 "позиции, отмеченные как новые."),
                                  QStringLiteral("Заявки на завтра принимаются до 15:00.")})});
        if (ok && !personal.isEmpty())
            ok = w.add({.name = (personal + ".rtf").toUtf8(),
                        .data = newsRtf(QStringLiteral("Специально для Вас"),
                                        {QStringLiteral("Для аптеки %1 действует скидка на "
                                                        "витамины.")
                                             .arg(personal)})});
        if (!ok || !w.finish())
            return fail(w.error());
    }
    if (std::rename(QFile::encodeName(made).constData(), QFile::encodeName(out).constData()) != 0)
        return fail("cannot write " + out + ": " + QString::fromLocal8Bit(std::strerror(errno)));
    std::printf("%s: %lld rows, seed %lld\n", qPrintable(out), rows, seed);
    return 0;
}
