/*
 * Reads and writes an INI-style settings file while keeping its other lines, line endings and
 * encoding as they were. The file is held as raw byte lines; the first is a title and is not
 * searched for sections. Each lookup first compares the file's size, time and inode with the stamp
 * of the last load and reloads when they differ, so line indexes hold only until the next refresh.
 * Writes edit the lines in memory, then replace the whole file through a temporary one, and a
 * failed save puts the old lines back. Failures to read at construction or to write are thrown as
 * IniError.
 */
#include "pharm/inifile.h"

#include "pharm/cp1251.h"
#include "pharm/format.h"
#include "pharm/result.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharm {
namespace {

const char* verb(IniError::Kind kind) {
    switch (kind) {
    case IniError::Kind::Open:
        return "open";
    case IniError::Kind::Read:
        return "read";
    case IniError::Kind::Write:
        break;
    }
    return "write";
}

[[noreturn]] void fail(const QString& fileName, IniError::Kind kind, int err) {
    throw IniError(kind, fileName, err);
}

// Reads the whole file and fills st from the same descriptor, so the stamp that load builds
// describes the file the bytes came from, even if the path is replaced meanwhile.
QByteArray readAll(const QString& fileName, struct stat* st) {
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(fileName, IniError::Kind::Open, errno);
    if (::fstat(fd, st) != 0) {
        // errno is saved before close, which may overwrite it.
        const int err = errno;
        ::close(fd);
        fail(fileName, IniError::Kind::Read, err);
    }
    // Opening a directory read-only succeeds, so it is turned away here with a clear error.
    if (S_ISDIR(st->st_mode)) {
        ::close(fd);
        fail(fileName, IniError::Kind::Read, EISDIR);
    }
    QByteArray data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            fail(fileName, IniError::Kind::Read, err);
        }
        if (n == 0)
            break;
        data.append(buf, n);
    }
    ::close(fd);
    return data;
}

// A file saved as UTF-8 by an editor is read and written as UTF-8, so that it never holds two
// encodings: a byte-order mark, or Cyrillic that decodes as UTF-8 (Windows-1251 Cyrillic
// letters are lead bytes without their continuation bytes, so they never do).
bool looksUtf8(QByteArrayView data) {
    if (data.startsWith("\xEF\xBB\xBF"))
        return true;
    // Stateless, so a sequence cut off at the end of the data isn't held over for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(data);
    if (utf8.hasError())
        return false;
    for (QChar c : text)
        if (c.unicode() >= 0x400 && c.unicode() <= 0x4ff)
            return true;
    // Pure ASCII ends up here and counts as Windows-1251, so Cyrillic later written to such a file
    // is stored in that encoding.
    return false;
}

// The byte-order mark stays in the stored bytes of the first line, so that saving keeps it, and is
// removed only from the decoded text.
QString decodeText(QByteArrayView bytes, bool utf8) {
    if (!utf8)
        return cp1251::decode(bytes);
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text;
}

QByteArray encodeText(const QString& text, bool utf8) {
    return utf8 ? text.toUtf8() : cp1251::encode(text);
}

// Compares decoded text rather than bytes, so Cyrillic names match without regard to case too.
bool nameMatches(const QByteArray& raw, const QString& name, bool utf8) {
    return decodeText(raw, utf8).compare(name, Qt::CaseInsensitive) == 0;
}

QByteArray singleLine(const QString& value, bool utf8) {
    // A line break inside a value would cut the file's structure apart.
    QByteArray bytes = encodeText(value, utf8);
    bytes.replace('\r', ' ').replace('\n', ' ');
    return bytes;
}

bool edgeNeedsQuotes(char c) {
    // Blanks and control characters, which the reader trims, and quotes.
    return static_cast<unsigned char>(c) <= ' ' || c == '"';
}

// A value as the line holds it. Blanks around it go, then one pair of enclosing double quotes,
// as the Windows reader does; so a value written quoted keeps its own blanks and quotes.
QByteArray unquoted(const QByteArray& raw) {
    QByteArray t = raw.trimmed();
    // The length check keeps a lone quote from serving as both ends of a pair.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        return t.mid(1, t.size() - 2);
    return t;
}

// A value that begins or ends with a blank or a quote goes inside double quotes, or the reader
// would change it (a scrambled password may well end with a blank).
QByteArray valueText(const QString& value, bool utf8) {
    const QByteArray bytes = singleLine(value, utf8);
    // Only the outer pair is removed on reading, so inner quotes need no escaping: the value "x"
    // with its quotes is stored as ""x"" and comes back as "x". An empty value is written bare.
    if (!bytes.isEmpty() && (edgeNeedsQuotes(bytes.front()) || edgeNeedsQuotes(bytes.back())))
        return '"' + bytes + '"';
    return bytes;
}

// Accepts decimal, or hexadecimal after 0x or $: both 0x1F and $1F give 31. Text that isn't a
// number or doesn't fit an int returns false and leaves *out alone.
bool parseInteger(const QByteArray& value, int* out) {
    bool ok = false;
    const QByteArray t = value.trimmed();
    int v = 0;
    if (t.startsWith("0x") || t.startsWith("0X") || t.startsWith('$'))
        v = t.mid(t.startsWith('$') ? 1 : 2).toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    if (ok)
        *out = v;
    return ok;
}

} // namespace

// Builds the English text for what(); userMessage makes the Russian one from the same kind, file
// and error number.
IniError::IniError(Kind kind, const QString& file, int err)
    : std::runtime_error(QStringLiteral("%1: cannot %2 the settings file: %3")
                             .arg(file, QLatin1String(verb(kind)), systemDetail(err))
                             .toStdString())
    , kind_(kind)
    , file_(file)
    , err_(err) {}

QString IniError::userMessage() const {
    QString action;
    switch (kind_) {
    case Kind::Open:
        action = QStringLiteral("открыть");
        break;
    case Kind::Read:
        action = QStringLiteral("прочитать");
        break;
    case Kind::Write:
        action = QStringLiteral("записать");
        break;
    }
    return QStringLiteral("Не удалось %1 файл настроек %2: %3.")
        .arg(action, QDir::toNativeSeparators(file_), systemCause(err_));
}

IniFile::IniFile(QString fileName)
    : fileName_(std::move(fileName)) {
    load();
}

// Gets the title without building an IniFile. The whole file is read all the same, because the
// encoding is judged from all of its bytes and the title alone may be plain ASCII.
QString IniFile::readTitle(const QString& fileName) {
    struct stat st {};
    const QByteArray data = readAll(fileName, &st);
    qsizetype end = 0;
    while (end < data.size() && data[end] != '\r' && data[end] != '\n')
        ++end;
    return decodeText(QByteArrayView(data.constData(), end), looksUtf8(data));
}

QString IniFile::title() const {
    refresh();
    return lines_.empty() ? QString() : decodeText(lines_.front().text, utf8_);
}

// Splits the file into lines that each keep their own ending, so that joining them again gives the
// same bytes. readAll comes first: if it throws, the earlier lines, encoding and stamp are still
// in place.
void IniFile::load() const {
    struct stat st {};
    const QByteArray data = readAll(fileName_, &st);
    utf8_ = looksUtf8(data);
    lines_.clear();
    qsizetype start = 0;
    const qsizetype n = data.size();
    while (start < n) {
        qsizetype i = start;
        while (i < n && data[i] != '\r' && data[i] != '\n')
            ++i;
        Line line;
        line.text = data.mid(start, i - start);
        if (i < n) {
            // CR LF counts as one ending, a lone CR or LF as one too. A last line without an
            // ending keeps an empty one.
            const qsizetype endLen = (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
            line.end = data.mid(i, endLen);
            i += endLen;
        }
        lines_.push_back(std::move(line));
        start = i;
    }
    // Must be built from the same fields as in refresh and save, or each lookup would reload the
    // file.
    stamp_ = {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
              quint64(st.st_ino)};
}

void IniFile::refresh() const {
    struct stat st {};
    const QByteArray native = QFile::encodeName(fileName_);
    if (::stat(native.constData(), &st) != 0)
        return; // keep what was read; the next write reports the failure
    const Stamp now{qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    quint64(st.st_ino)};
    if (!(now == stamp_)) {
        try {
            load();
        } catch (const IniError&) {
            // Keep what was read, as for a file that is gone; the next write reports it.
        }
    }
}

int IniFile::findSection(const QString& section) const {
    for (size_t i = 1; i < lines_.size(); ++i) {
        const QByteArray t = lines_[i].text.trimmed();
        if (!t.startsWith('['))
            continue;
        const qsizetype close = t.indexOf(']');
        if (close < 0)
            continue;
        if (nameMatches(t.mid(1, close - 1).trimmed(), section, utf8_))
            return int(i);
    }
    return -1;
}

// Searches from the line after the header to the next line that starts with '['. The first
// matching key wins, and value may be null when only the position matters.
int IniFile::findKey(int sectionLine, const QString& key, QByteArray* value) const {
    for (size_t i = size_t(sectionLine) + 1; i < lines_.size(); ++i) {
        const QByteArray& text = lines_[i].text;
        const QByteArray t = text.trimmed();
        if (t.startsWith('['))
            break;
        if (t.startsWith(';'))
            continue;
        // The first '=' splits the line, so a value may hold more of them: a=b=c is key a with
        // value b=c.
        const qsizetype eq = text.indexOf('=');
        if (eq < 0)
            continue;
        if (nameMatches(text.left(eq).trimmed(), key, utf8_)) {
            if (value)
                *value = unquoted(text.mid(eq + 1));
            return int(i);
        }
    }
    return -1;
}

bool IniFile::lookup(const QString& section, const QString& key, QByteArray* value) const {
    // Has to come before findSection, since a reload can shift every index.
    refresh();
    const int s = findSection(section);
    return s >= 0 && findKey(s, key, value) >= 0;
}

// Takes the first ending found in the file, so added lines match the others; a file without one
// gets CR LF.
QByteArray IniFile::newline() const {
    for (const Line& l : lines_)
        if (!l.end.isEmpty())
            return l.end;
    return QByteArrayLiteral("\r\n");
}

// The default stands in only for a missing key; a key with nothing after '=' gives an empty
// string.
QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    QByteArray value;
    return lookup(section, key, &value) ? decodeText(value, utf8_) : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    QByteArray value;
    int v = def;
    if (lookup(section, key, &value) && parseInteger(value, &v))
        return v;
    return def;
}

// Goes through the integer reader, so any non-zero number is true, while a word such as "yes" is
// not a number and gives the default.
bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::readFloat(const QString& section, const QString& key, double def) const {
    QByteArray value;
    if (!lookup(section, key, &value))
        return def;
    bool ok = false;
    const double v = QLocale().toDouble(decodeText(value, utf8_), &ok);
    return ok ? v : def;
}

QDate IniFile::readDate(const QString& section, const QString& key, const QDate& def) const {
    QByteArray value;
    if (!lookup(section, key, &value))
        return def;
    const QDate d = parseShortDate(decodeText(value, utf8_));
    return d.isValid() ? d : def;
}

bool IniFile::sectionExists(const QString& section) const {
    refresh();
    return findSection(section) >= 0;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    return lookup(section, key, nullptr);
}

// Replaces the value of an existing key, adds the key to its section, or appends a new section at
// the end, then saves at once. Throws IniError if the save fails.
void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    refresh();
    // Copied after the refresh and before any edit, so it matches the file on disk.
    std::vector<Line> before = lines_;
    const QByteArray nl = newline();
    const QByteArray bytes = valueText(value, utf8_);
    const int s = findSection(section);
    if (s < 0) {
        if (lines_.empty())
            lines_.push_back(Line{});
        if (lines_.back().end.isEmpty())
            lines_.back().end = nl;
        lines_.push_back(Line{'[' + singleLine(section, utf8_) + ']', nl});
        lines_.push_back(Line{singleLine(key, utf8_) + '=' + bytes, nl});
    } else {
        const int k = findKey(s, key, nullptr);
        if (k >= 0) {
            Line& line = lines_[size_t(k)];
            // The key keeps the spelling it has in the file; only the part after the first '='
            // changes.
            line.text = line.text.left(line.text.indexOf('=')).trimmed() + '=' + bytes;
        } else {
            // After the section's last non-blank line.
            size_t at = size_t(s) + 1;
            for (size_t i = size_t(s) + 1; i < lines_.size(); ++i) {
                const QByteArray t = lines_[i].text.trimmed();
                if (t.startsWith('['))
                    break;
                if (!t.isEmpty())
                    at = i + 1;
            }
            // This may be the last line of the file, without an ending, and the new key would run
            // on in the same line.
            if (lines_[at - 1].end.isEmpty())
                lines_[at - 1].end = nl;
            lines_.insert(lines_.begin() + qsizetype(at),
                          Line{singleLine(key, utf8_) + '=' + bytes, nl});
        }
    }
    // A write that fails leaves the lines as the file still holds them.
    struct Restore {
        std::vector<Line>& lines;
        std::vector<Line> before;
        bool saved = false;
        // Runs when save throws as well, which is why saved is set only after save has returned.
        ~Restore() {
            if (!saved)
                lines = std::move(before);
        }
    } restore{lines_, std::move(before)};
    save();
    restore.saved = true;
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::writeFloat(const QString& section, const QString& key, double value) {
    writeString(section, key, formatFloat(value));
}

// An invalid date is written as an empty value, which readDate then answers with its default.
void IniFile::writeDate(const QString& section, const QString& key, const QDate& value) {
    writeString(section, key, formatShortDate(value));
}

bool IniFile::readableByOthers() const {
    struct stat st {};
    // The mask 077 covers every permission of group and others. A file that can't be examined
    // gives false.
    return ::stat(QFile::encodeName(fileName_).constData(), &st) == 0 && (st.st_mode & 077) != 0;
}

bool IniFile::restrictToOwner(QString* error) {
    // Changing the mode leaves size, modification time and inode alone, so the stamp still fits
    // and no reload follows.
    if (::chmod(QFile::encodeName(fileName_).constData(), 0600) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// Writes a temporary file, flushes it and renames it over the old one, so a reader sees either the
// old content or the new, never a half-written file.
void IniFile::save() {
    QByteArray data;
    for (const Line& l : lines_) {
        data += l.text;
        data += l.end;
    }
    QString target = fileName_;
    const QFileInfo info(fileName_);
    // Renaming onto a symbolic link would replace the link itself, so the file it points to
    // becomes the target.
    if (info.isSymLink())
        target = info.canonicalFilePath();
    // In the target's own directory, because rename can't cross file systems.
    QByteArray tmpl = QFile::encodeName(target) + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        fail(fileName_, IniError::Kind::Write, errno);
    // Doesn't return, as fail throws. The error number is passed by value, so close and unlink
    // can't change it.
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.constData());
        fail(fileName_, IniError::Kind::Write, err);
    };
    // The file holds passwords under a scrambler anyone can undo: only its owner reads it,
    // whatever it allowed before.
    ::fchmod(fd, 0600);
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        p += n;
        left -= n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        // abandon isn't used here, since it would close the descriptor a second time.
        const int err = errno;
        ::unlink(tmpl.constData());
        fail(fileName_, IniError::Kind::Write, err);
    }
    if (::rename(tmpl.constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        fail(fileName_, IniError::Kind::Write, err);
    }
    struct stat now {};
    // Taking the new stamp keeps the next refresh from reloading what was just written. If stat
    // fails, the old stamp stays and the next refresh reloads.
    if (::stat(QFile::encodeName(fileName_).constData(), &now) == 0)
        stamp_ = {qint64(now.st_size),
                  qint64(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec,
                  quint64(now.st_ino)};
}

} // namespace pharm
