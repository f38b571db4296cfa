/*
 * Writes and reads the job file for transfers: one connection line, then one line per download or
 * upload, as encoded field lists in Windows-1251. No field names the kind of job; the reader
 * infers it from the URL and from whether the URL or the local file comes first. The field order
 * in the two fieldsOf functions is therefore the file format, and classifyJobLine,
 * readConnectionLine and readJobs must agree with it. A JobFileReader has to open a file before
 * its lines can be read.
 */
#include "pharm/jobfile.h"

#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/inifile.h"
#include "pharm/result.h"
#include "pharm/scramble.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharm::jobfile {
namespace {

// readConnectionLine takes these fields back by position, so a change of order must be made in
// both.
QStringList fieldsOf(const ConnectionLine& c) {
    return {c.host, c.port, c.user, c.scrambledPassword, c.entry};
}

QStringList fieldsOf(const JobLine& j) {
    // Source first, destination second: an upload starts with the local file, a download with the
    // URL. This order is what tells the two FTP kinds apart on reading.
    if (j.kind == JobKind::FtpSend)
        return {j.localFile, j.remoteUrl, j.description};
    return {j.remoteUrl, j.localFile, j.description};
}

// Carries two texts, a Russian message for the user and a plainer detail with the path and system
// error.
[[noreturn]] void fail(const QString& path, int err) {
    throw JobFileError(QStringLiteral("Не удалось записать файл заданий %1: %2.")
                           .arg(QDir::toNativeSeparators(path), systemCause(err)),
                       QStringLiteral("%1: %2").arg(path, systemDetail(err)));
}

} // namespace

// Returns 0 for anything that is not a port from 1 to 65535, and 21 for an empty field. So "0",
// "70000" and "21a" all give 0.
int ConnectionLine::portNumber() const {
    if (port.isEmpty())
        return 21;
    // toInt would also take a sign or surrounding blanks, such as "+21", so anything but digits is
    // refused first.
    for (QChar ch : port)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return 0;
    bool ok = false;
    const int n = port.toInt(&ok, 10);
    return ok && n >= 1 && n <= 65535 ? n : 0;
}

// Worked out on each call; the structure itself holds only the scrambled text.
QString ConnectionLine::password() const {
    return ScramblePassword(scrambledPassword);
}

// The password is copied in its scrambled form and goes into the job file that way. The default
// port covers a missing key; an empty one passes through and portNumber reads it as 21.
ConnectionLine connectionFromSettings(const IniFile& ini) {
    const QString ftp = QStringLiteral("FTP");
    return {ini.readString(ftp, QStringLiteral("Host"), {}),
            ini.readString(ftp, QStringLiteral("Port"), QStringLiteral("21")),
            ini.readString(ftp, QStringLiteral("User"), {}),
            ini.readString(ftp, QStringLiteral("Pass"), {}),
            ini.readString(QStringLiteral("Dial"), QStringLiteral("Entry"), {})};
}

JobLine downloadLine(const QString& url, const QString& localFile, const QString& description) {
    const JobKind kind =
        url.startsWith(QLatin1String("ftp://")) ? JobKind::FtpGet : JobKind::HttpGet;
    return {kind, url, localFile, description};
}

JobLine uploadLine(const QString& localFile, const QString& url, const QString& description) {
    return {JobKind::FtpSend, url, localFile, description};
}

JobKind classifyJobLine(const QString& line) {
    if (line.contains(QLatin1String("ftp://"))) {
        const QStringList fields = decodeFieldList(line);
        const QString first = fields.value(0);
        return first.indexOf(QLatin1String("//")) == 4 ? JobKind::FtpGet : JobKind::FtpSend;
    }
    if (line.contains(QLatin1String("http://")) || line.contains(QLatin1String("https://")))
        return JobKind::HttpGet;
    // Lines without an address, blank ones among them, are skipped by readJobs rather than
    // reported.
    return JobKind::Ignored;
}

FtpUrl splitFtpUrl(const QString& url) {
    const qsizetype slashes = url.indexOf(QLatin1String("//"));
    const QString rest = slashes < 0 ? url : url.mid(slashes + 2);
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return {QString(), rest};
    return {rest.left(slash), rest.mid(slash + 1)};
}

QByteArray encode(const ConnectionLine& connection, const QList<JobLine>& jobs) {
    QByteArray data = cp1251::encode(encodeFieldList(fieldsOf(connection))) + "\r\n";
    for (const JobLine& job : jobs)
        data += cp1251::encode(encodeFieldList(fieldsOf(job))) + "\r\n";
    return data;
}

void write(const QString& path, const ConnectionLine& connection, const QList<JobLine>& jobs) {
    const QByteArray data = encode(connection, jobs);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path, errno);
    ::fchmod(fd, 0600); // an older file may have been readable by others
    const char* p = data.constData();
    qsizetype left = data.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure too, or the loop might never end.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // Saved before close can change it; it is used only when a write failed.
    const int err = errno;
    ::close(fd);
    if (!ok)
        fail(path, err);
}

bool JobFileReader::open(const QString& path) {
    path_ = path;
    // Cleared first, so a failed open doesn't leave the lines of an earlier file behind.
    lines_.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    // CR LF as written; a bare LF or CR ends a line too.
    QString text = cp1251::decode(data);
    // CR LF has to go first; replacing CR alone would turn each pair into two line ends and put an
    // empty line after every real one.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    lines_ = text.split('\n');
    // The final line end makes split return one empty string too many.
    if (text.endsWith('\n'))
        lines_.removeLast();
    return true;
}

ConnectionLine JobFileReader::readConnectionLine() const {
    const QStringList f = decodeFieldList(lines_.value(0));
    // value(0) gives an empty string when there are no lines, so decoding ahead of this check is
    // harmless. Fields past the fifth are ignored.
    if (lines_.isEmpty() || f.size() < 5)
        throw JobFileError(
            QStringLiteral("Ошибка в файле заданий: в первой строке %1 из пяти полей")
                .arg(lines_.isEmpty() ? 0 : f.size()));
    ConnectionLine c{f[0], f[1], f[2], f[3], f[4]};
    // Checked here, so a caller that gets a connection line can rely on portNumber being from 1 to
    // 65535.
    if (c.portNumber() == 0)
        throw JobFileError(
            QStringLiteral("Ошибка в файле заданий: порт \"%1\" не является номером порта")
                .arg(c.port));
    return c;
}

// Returns all jobs or throws at the first one with fewer than three fields.
QList<JobLine> JobFileReader::readJobs() const {
    QList<JobLine> jobs;
    for (qsizetype i = 1; i < lines_.size(); ++i) {
        const QString& line = lines_[i];
        const JobKind kind = classifyJobLine(line);
        if (kind == JobKind::Ignored)
            continue;
        const QStringList f = decodeFieldList(line);
        if (f.size() < 3)
            throw JobFileError(
                QStringLiteral("Ошибка в файле заданий: в строке %1 меньше трёх полей").arg(i + 1));
        // Undoes the order fieldsOf wrote: an upload has the local file in field 0 and the URL in
        // field 1.
        if (kind == JobKind::FtpSend)
            jobs << JobLine{kind, f[1], f[0], f[2]};
        else
            jobs << JobLine{kind, f[0], f[1], f[2]};
    }
    return jobs;
}

} // namespace pharm::jobfile
