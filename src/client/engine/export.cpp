#include "pharm/engine/export.h"

#include "pharm/cp1251.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/result.h"
#include "pharm/table/types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pharm::engine {
namespace {

using Kind = ExportColumnInfo::Kind;

bool needsQuotes(QByteArrayView value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 32 || b == '"' || b == ',')
            return true;
    }
    return false;
}

// Gathers the pieces of a line and hands them to the output in one: each append to a
// QByteArray is a call that checks and grows it, and a line has some thirty pieces.
class LineWriter {
public:
    explicit LineWriter(QByteArray& out)
        : out_(out) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    ~LineWriter() { flush(); }

    void put(char c) {
        if (used_ == kSize)
            flush();
        buf_[used_++] = c;
    }
    void put(QByteArrayView v) {
        if (used_ + v.size() > kSize) {
            flush();
            if (v.size() > kSize) {
                out_.append(v);
                return;
            }
        }
        std::memcpy(buf_ + used_, v.data(), std::size_t(v.size()));
        used_ += v.size();
    }
    void flush() {
        if (used_ > 0)
            out_.append(buf_, used_);
        used_ = 0;
    }

private:
    static constexpr qsizetype kSize = 2048;
    QByteArray& out_;
    char buf_[kSize];
    qsizetype used_ = 0;
};

void appendValue(LineWriter& line, QByteArrayView value) {
    if (!needsQuotes(value)) {
        line.put(value);
        return;
    }
    line.put('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '"') {
            line.put(value.sliced(from, i + 1 - from));
            line.put('"');
            from = i + 1;
        }
    }
    line.put(value.sliced(from));
    line.put('"');
}

// The general form of the numbers a price list holds (up to six decimals, below 10^9) without
// a round trip through 21 printed digits; false for every other value, which then takes the
// long road. Both give the same text: such a value has at most 15 significant digits, so
// rounding to 15 keeps every one of them.
// The text of such a number in `text`, its length returned; 0 for every other value.
int shortDecimal(long double value, QByteArrayView point, char (&text)[64]) {
    constexpr int kDecimals = 6;
    const long double scaled = value * 1e6L;
    if (!(std::fabs(scaled) < 1e15L))
        return 0;
    // Rounded to the nearest whole number; a tie is no short decimal anyway.
    const auto n = static_cast<long long>(scaled + std::copysign(0.5L, scaled));
    const auto whole = static_cast<long double>(n);
    // Far below half a unit of the 15th digit, far above the error of the multiplication.
    if (std::fabs(scaled - whole) > std::max(std::fabs(whole), 1.0L) * 1e-17L)
        return 0;
    if (n == 0) {
        // Tiny values are written in exponent form, and -0 keeps its sign there.
        if (value != 0 || std::signbit(value))
            return 0;
        text[0] = '0';
        return 1;
    }
    unsigned long long u = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
    // Below 0.0001 the general form is the exponent form.
    if (u < 100)
        return 0;
    // The digits from the right, at least one before the decimal point.
    char digits[24];
    int len = 0;
    while (u > 0 || len <= kDecimals) {
        digits[sizeof digits - 1 - len++] = char('0' + u % 10);
        u /= 10;
    }
    const char* first = digits + sizeof digits - len;
    const int intDigits = len - kDecimals;
    int fracEnd = len;
    while (fracEnd > intDigits && first[fracEnd - 1] == '0')
        --fracEnd;
    int at = 0;
    if (n < 0)
        text[at++] = '-';
    std::memcpy(text + at, first, std::size_t(intDigits));
    at += intDigits;
    if (fracEnd > intDigits) {
        if (point.size() > 8)
            return 0;
        std::memcpy(text + at, point.data(), std::size_t(point.size()));
        at += int(point.size());
        std::memcpy(text + at, first + intDigits, std::size_t(fracEnd - intDigits));
        at += fracEnd - intDigits;
    }
    return at;
}

// Builds the comma-separated lines; one per walk, so the locale is looked at once.
class CsvFormatter {
public:
    CsvFormatter()
        : point_(cp1251::encode(locale_.decimalPoint())) {}

    void appendLine(QByteArray& out, ExportRows& rows, const std::vector<ExportColumn>& columns) {
        const qsizetype start = out.size();
        bool empty = true;
        {
            LineWriter line(out);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const ExportColumnInfo& info = ExportColumnOf(columns[i]);
                if (i > 0)
                    line.put(',');
                if (info.kind == Kind::Text) {
                    const QByteArrayView value = rows.text(info.column);
                    empty = empty && value.isEmpty();
                    appendValue(line, value);
                } else if (const std::optional<long double> v = rows.number(info.column)) {
                    empty = false;
                    char text[64];
                    int n = 0;
                    if (info.kind == Kind::Whole) {
                        number_.setNum(static_cast<qlonglong>(*v));
                        appendValue(line, number_);
                    } else if ((n = shortDecimal(*v, point_, text)) > 0) {
                        appendValue(line, QByteArrayView(text, n));
                    } else {
                        number_ = cp1251::encode(formatGeneral(*v, 15, locale_));
                        appendValue(line, number_);
                    }
                }
            }
        }
        // A lone empty value would otherwise be an empty line, which reads as no value at all.
        if (columns.size() == 1 && empty) {
            out.truncate(start);
            out += "\"\"";
        }
    }

private:
    QLocale locale_;
    QByteArray point_;
    QByteArray number_;
};

// The file could not be written: `cause` in Russian (empty when only the detail knows it),
// `detail` in the system's or the library's words.
void setFailed(ExportResult& r, const QString& fileName, const QString& cause,
               const QString& detail = {}) {
    const QString file = QDir::toNativeSeparators(fileName);
    r.kind = Fault::Failed;
    r.message = cause.isEmpty()
                    ? QStringLiteral("Не удалось записать файл %1.").arg(file)
                    : QStringLiteral("Не удалось записать файл %1: %2").arg(file, cause);
    r.detail = detail;
}

void setSystemFailed(ExportResult& r, const QString& fileName, int err) {
    setFailed(r, fileName, systemCause(err) + QLatin1Char('.'), systemDetail(err));
}

void report(const ExportProgress& progress, qint64 done, qint64 total) {
    if (progress)
        progress(done, total);
}

// A name beside `target` that nobody uses, created empty so that no one else takes it.
QString reserveTempName(const QString& target) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            info.absolutePath() +
            QStringLiteral("/.%1.%2-%3.tmp").arg(info.fileName()).arg(::getpid()).arg(attempt);
        const int fd = ::open(QFile::encodeName(name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

template <typename Check>
void writeRow(lxw_worksheet* sheet, lxw_row_t row, ExportRows& rows,
              const std::vector<ExportColumn>& columns, Check& check) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ExportColumnInfo& info = ExportColumnOf(columns[i]);
        const auto col = lxw_col_t(i);
        if (info.kind == Kind::Text) {
            const QByteArrayView text = rows.text(info.column);
            if (!text.isEmpty())
                check(worksheet_write_string(sheet, row, col,
                                             cp1251::decode(text).toUtf8().constData(), nullptr));
        } else if (const std::optional<long double> v = rows.number(info.column)) {
            if (info.kind == Kind::Number)
                check(worksheet_write_number(sheet, row, col, double(*v), nullptr));
            else
                check(worksheet_write_string(
                    sheet, row, col, QByteArray::number(qlonglong(*v)).constData(), nullptr));
        }
    }
}

} // namespace

const std::array<ExportColumnInfo, 10>& ExportColumns() {
    using C = ExportColumn;
    static const std::array<ExportColumnInfo, 10> columns{{
        {C::Code, QStringLiteral("Код"), QStringLiteral("MedicCode"), QStringLiteral("Код"), 6,
         Kind::Text},
        {C::Name, QStringLiteral("Наименование"), QStringLiteral("Name"),
         QStringLiteral("Наименование"), 40, Kind::Text},
        {C::FGroup, QStringLiteral("Фармгруппа"), QStringLiteral("FGroup"),
         QStringLiteral("Фармгруппа"), 30, Kind::Text},
        {C::Mader, QStringLiteral("Производитель"), QStringLiteral("Mader"),
         QStringLiteral("Производитель"), 40, Kind::Text},
        {C::Box, QStringLiteral("Заводская упаковка"), QStringLiteral("Box"),
         QStringLiteral("В коробке"), 0, Kind::Text},
        {C::Price, QStringLiteral("Цена"), QStringLiteral("Price"), QStringLiteral("Цена"), 0,
         Kind::Number},
        {C::ReestrPr, QStringLiteral("Цена реестра"), QStringLiteral("ReestrPr"),
         QStringLiteral("Реестр"), 0, Kind::Number},
        {C::VAT, QStringLiteral("Ставка НДС"), QStringLiteral("VAT"), QStringLiteral("НДС"), 0,
         Kind::Whole},
        {C::BestBefore, QStringLiteral("Срок годности"), QStringLiteral("BestBefore"),
         QStringLiteral("Срок годности"), 0, Kind::Text},
        {C::Q, QStringLiteral("Остаток"), QStringLiteral("Q"), QStringLiteral("Остаток"), 0,
         Kind::Number},
    }};
    return columns;
}

const ExportColumnInfo& ExportColumnOf(ExportColumn column) {
    return ExportColumns()[static_cast<std::size_t>(column)];
}

std::vector<ExportColumn> ReadExportSelection(const IniFile& ini) {
    std::vector<ExportColumn> out;
    for (const ExportColumnInfo& c : ExportColumns())
        if (ini.readBool(QStringLiteral("Export"), c.key, true))
            out.push_back(c.column);
    return out;
}

QByteArray CsvLine(ExportRows& rows, const std::vector<ExportColumn>& columns) {
    QByteArray line;
    CsvFormatter().appendLine(line, rows, columns);
    return line;
}

ExportResult WriteCsv(ExportRows& rows, const std::vector<ExportColumn>& columns,
                      const QString& fileName, const ExportProgress& progress) {
    ExportResult result;
    QSaveFile file(fileName);
    // Where only the file itself may be written, write it in place rather than fail.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        setFailed(result, fileName, {}, file.errorString());
        return result;
    }
    const qint64 total = rows.count();
    report(progress, 0, total);
    CsvFormatter csv;
    QByteArray buffer;
    constexpr qsizetype kChunk = 1 << 20;
    buffer.reserve(kChunk + 4096);
    bool written = true;
    try {
        for (bool more = rows.first(); more; more = rows.next()) {
            csv.appendLine(buffer, rows, columns);
            buffer += "\r\n";
            ++result.rows;
            if (buffer.size() >= kChunk) {
                written = file.write(buffer) == buffer.size();
                buffer.clear();
                if (!written)
                    break;
            }
            report(progress, result.rows, total);
        }
        rows.first();
    } catch (const table::Error& e) {
        file.cancelWriting();
        setFailed(result, fileName, e.userMessage(), e.message());
        return result;
    } catch (const ExportCancelled&) {
        file.cancelWriting();
        setFailed(result, fileName, QStringLiteral("выгрузка прервана."));
        return result;
    }
    if (written && !buffer.isEmpty())
        written = file.write(buffer) == buffer.size();
    if (!written || !file.commit()) {
        setFailed(result, fileName, {}, file.errorString());
        file.cancelWriting();
    }
    return result;
}

ExportResult WriteWorkbook(ExportRows& rows, const std::vector<ExportColumn>& columns,
                           const QString& priceDate, const QString& fileName,
                           const ExportProgress& progress) {
    ExportResult result;
    auto fail = [&](const QString& cause, const QString& detail = {}) {
        setFailed(result, fileName, cause, detail);
        return result;
    };
    auto failSystem = [&](int err) {
        setSystemFailed(result, fileName, err);
        return result;
    };

    // The workbook is put together in a file beside the target and renamed over it when
    // complete, so a failure never leaves half a workbook under the user's name.
    const QString temp = reserveTempName(fileName);
    if (temp.isEmpty())
        return failSystem(errno);
    const QByteArray tempName = QFile::encodeName(temp);
    const QByteArray tmpDir = QFile::encodeName(QDir::tempPath());

    lxw_workbook_options options{};
    // Rows go to disk as they are written: memory stays flat for any length of list.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpDir.constData());
    lxw_workbook* book = workbook_new_opt(tempName.constData(), &options);
    lxw_worksheet* sheet = book ? workbook_add_worksheet(book, nullptr) : nullptr;
    if (!sheet) {
        if (book)
            workbook_close(book);
        QFile::remove(temp);
        return fail(QStringLiteral("недостаточно памяти."));
    }

    constexpr double kMargin = 10.0 / 72.0; // 10 points in inches
    worksheet_set_margins(sheet, kMargin, kMargin, kMargin, kMargin);
    // The library's setter refuses 0 for these two; the sheet writes them as they stand.
    sheet->margin_header = 0;
    sheet->margin_footer = 0;

    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ExportColumnInfo& info = ExportColumnOf(columns[i]);
        if (info.width > 0)
            worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), info.width, nullptr);
    }

    lxw_error err = LXW_NO_ERROR;
    auto check = [&](lxw_error e) {
        if (e != LXW_NO_ERROR && err == LXW_NO_ERROR)
            err = e;
    };
    check(worksheet_write_string(
        sheet, 1, 0, (QStringLiteral("Прайс лист от ") + priceDate).toUtf8().constData(), nullptr));
    for (std::size_t i = 0; i < columns.size(); ++i)
        check(worksheet_write_string(sheet, 3, lxw_col_t(i),
                                     ExportColumnOf(columns[i]).caption.toUtf8().constData(),
                                     nullptr));

    lxw_row_t row = 4;
    bool tooLong = false;
    try {
        const qint64 total = rows.count();
        report(progress, 0, total);
        for (bool more = rows.first(); more && err == LXW_NO_ERROR; more = rows.next()) {
            if (row >= LXW_ROW_MAX) {
                tooLong = true;
                break;
            }
            writeRow(sheet, row, rows, columns, check);
            ++row;
            ++result.rows;
            report(progress, result.rows, total);
        }
        rows.first();
    } catch (const table::Error& e) {
        workbook_close(book);
        QFile::remove(temp);
        return fail(e.userMessage(), e.message());
    } catch (const ExportCancelled&) {
        workbook_close(book);
        QFile::remove(temp);
        return fail(QStringLiteral("выгрузка прервана."), {});
    }

    const lxw_error closed = workbook_close(book);
    if (tooLong || err != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        QFile::remove(temp);
        if (tooLong)
            return fail(
                QStringLiteral("на листе помещается не больше %1 строк.").arg(LXW_ROW_MAX - 4));
        return fail({}, QString::fromUtf8(lxw_strerror(err != LXW_NO_ERROR ? err : closed)));
    }
    if (::rename(tempName.constData(), QFile::encodeName(fileName).constData()) != 0) {
        const int e = errno;
        QFile::remove(temp);
        return failSystem(e);
    }
    return result;
}

} // namespace pharm::engine
