/*
 * Reads a job file into memory and turns its lines into a connection record and a list of transfer
 * jobs. open() decodes the Windows-1251 text and splits it; readConnectionLine() and readJobs()
 * then work on the stored lines, the first line being the connection and the rest the jobs.
 * Malformed content is thrown as JobFileError, while a file that cannot be read makes open()
 * return false.
 */
#include "pharm/shuttle/jobfile.h"

#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/scramble.h"

#include <QFile>

namespace pharm::shuttle {

JobKind ClassifyJobLine(const QString& line) {
    if (line.contains(QLatin1String("ftp://"))) {
        const QStringList fields = decodeFieldList(line);
        const QString first = fields.value(0);
        return first.indexOf(QLatin1String("//")) == 4 ? JobKind::FtpGet : JobKind::FtpSend;
    }
    if (line.contains(QLatin1String("http://")))
        return JobKind::HttpGet;
    return JobKind::Ignored;
}

FtpUrl SplitFtpUrl(const QString& url) {
    const qsizetype slashes = url.indexOf(QLatin1String("//"));
    const QString rest = slashes < 0 ? url : url.mid(slashes + 2);
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return {QString(), rest};
    return {rest.left(slash), rest.mid(slash + 1)};
}

bool JobFile::open(const QString& path) {
    path_ = path;
    lines_.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    // CR LF as written; a bare LF or CR ends a line too.
    QString text = cp1251::decode(data);
    // Pairs go first, or each CR LF would become two line ends and shift the line numbers in error
    // messages.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    lines_ = text.split('\n');
    if (text.endsWith('\n'))
        lines_.removeLast();
    return true;
}

ConnectionLine JobFile::readConnectionLine() const {
    const QStringList f = decodeFieldList(lines_.value(0));
    if (lines_.isEmpty() || f.size() < 5)
        throw JobFileError(
            QStringLiteral("Ошибка в файле заданий: в первой строке %1 из пяти полей")
                .arg(lines_.isEmpty() ? 0 : f.size()));
    ConnectionLine c;
    c.host = f[0];
    if (!f[1].isEmpty()) {
        bool ok = false;
        const int port = f[1].toInt(&ok, 10);
        bool digits = true;
        // toInt() also accepts a sign and surrounding blanks, so "+21" is refused here.
        for (QChar ch : f[1])
            digits = digits && ch.isDigit() && ch.unicode() < 128;
        if (!ok || !digits || port < 1 || port > 65535)
            throw JobFileError(
                QStringLiteral("Ошибка в файле заданий: порт \"%1\" не является номером порта")
                    .arg(f[1]));
        c.port = port;
    }
    c.user = f[2];
    c.password = ScramblePassword(f[3]);
    c.entry = f[4];
    return c;
}

QList<TJob> JobFile::readJobs() const {
    QList<TJob> jobs;
    // Index 0 is the connection line; error messages count from 1, hence i + 1.
    for (qsizetype i = 1; i < lines_.size(); ++i) {
        const QString& line = lines_[i];
        const JobKind kind = ClassifyJobLine(line);
        if (kind == JobKind::Ignored)
            continue;
        const QStringList f = decodeFieldList(line);
        if (f.size() < 3)
            throw JobFileError(
                QStringLiteral("Ошибка в файле заданий: в строке %1 меньше трёх полей").arg(i + 1));
        TJob job;
        job.Description = f[2];
        job.Protocol = kind == JobKind::HttpGet ? 0 : 1;
        if (kind == JobKind::FtpSend) {
            job.LocalFile = f[0];
            job.RemoteUrl = f[1];
            job.Direction = QStringLiteral("Send");
        } else {
            job.RemoteUrl = f[0];
            job.LocalFile = f[1];
            job.Direction = QStringLiteral("Get");
        }
        jobs << job;
    }
    return jobs;
}

} // namespace pharm::shuttle
