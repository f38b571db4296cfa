/*
 * Runs a private CUPS scheduler in a temporary folder and asks it questions through the
 * command-line tools. The constructor writes the configuration, starts cupsd, waits for it to
 * respond and adds the default queue; ready() then tells whether that worked. Job titles come from
 * the page log, whose line format is set in the same configuration, so the two must change
 * together.
 */
#include "printserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <map>
#include <pwd.h>
#include <unistd.h>

namespace pharm::test {

QString runProgram(const QString& program, const QStringList& args, int* exitCode) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Blocks for up to 60 seconds without running the event loop.
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

PrintServer::PrintServer() {
    QDir().mkpath(tmp_.file("spool"));
    QDir().mkpath(tmp_.file("tmp"));
    QDir().mkpath(tmp_.file("cache"));
    QDir().mkpath(tmp_.file("state"));
    // The filters run as the unprivileged user and write their temporary files here.
    QFile::setPermissions(tmp_.file("tmp"), QFileDevice::Permissions(0x7777));
    // Other users need the execute right on the outer folder to reach tmp inside it.
    QFile(tmp_.path())
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                        QFileDevice::ExeGroup);
    socket_ = tmp_.file("cups.sock");
    // The page log names each job: "ID TITLE".
    writeFile(tmp_.file("cupsd.conf"),
              ("Listen " + socket_ +
               "\nLogLevel warn\nWebInterface No\nPageLogFormat %j %{job-name}\n"
               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n")
                  .toUtf8());
    const QString t = tmp_.path();
    writeFile(tmp_.file("cups-files.conf"),
              QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nTempDir %1/tmp\n"
                             "CacheDir %1/cache\nStateDir %1/state\n"
                             "ErrorLog %1/error_log\nAccessLog %1/access_log\n"
                             "PageLog %1/page_log\nServerBin /usr/lib/cups\n"
                             "DataDir /usr/share/cups\nSystemGroup root\n")
                  .arg(t)
                  .toUtf8());
    // Set for the whole process and inherited by its children, so lpstat and lpadmin below talk to
    // this socket and not to the system's scheduler. It has to precede the first of those calls.
    qputenv("CUPS_SERVER", socket_.toUtf8());
    // With -f the scheduler stays in the foreground as a direct child, which lets the destructor
    // end it through cupsd_.
    cupsd_.start(QStringLiteral("cupsd"),
                 {"-f", "-c", tmp_.file("cupsd.conf"), "-s", tmp_.file("cups-files.conf")});
    cupsd_.waitForStarted();
    QElapsedTimer wait;
    wait.start();
    // Polls for up to 20 seconds, since a started process may not be listening yet. Running out of
    // time is no error here; readiness is decided by lpadmin's exit codes.
    while (wait.elapsed() < 20000 &&
           !runProgram("lpstat", {"-r"}).contains(QLatin1String("scheduler is running")))
        QTest::qWait(100);
    int rc = -1;
    addError_ = runProgram(
        "lpadmin",
        {"-p", queue, "-v", "cups-pdf:/", "-m", "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd", "-E"}, &rc);
    // Making the queue the default is tried just when adding it succeeded, so addError_ keeps the
    // output of the last command that ran.
    if (rc == 0)
        addError_ = runProgram("lpadmin", {"-d", queue}, &rc);
    ready_ = rc == 0;
}

PrintServer::~PrintServer() {
    cupsd_.terminate();
    cupsd_.waitForFinished(10000);
    qunsetenv("CUPS_SERVER");
}

QString PrintServer::errorLog() const {
    QString out;
    for (const char* name : {"error_log", "page_log"}) {
        QFile f(tmp_.file(name));
        // Takes the last 3000 bytes of each log; a log that cannot be opened is left out.
        if (f.open(QIODevice::ReadOnly))
            out += QStringLiteral("%1:\n").arg(name) + QString::fromUtf8(f.readAll().right(3000));
    }
    return out;
}

QStringList PrintServer::printedJobTitles() const {
    // The scheduler's job list forgets the titles of older jobs; its page log keeps them.
    std::map<int, QString> jobs;
    QFile f(tmp_.file("page_log"));
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype blank = line.indexOf(' ');
            bool ok = false;
            const int id = line.left(blank).toInt(&ok);
            // "12 Stock report" gives id 12 and title "Stock report"; lines without a leading
            // number are skipped. The first line of a job wins, so a job logged once per page
            // yields one title, and the map puts the jobs in order of id.
            if (blank > 0 && ok)
                jobs.emplace(id, QString::fromUtf8(line.mid(blank + 1)));
        }
    }
    QStringList titles;
    for (const auto& [id, title] : jobs)
        titles << title;
    return titles;
}

bool PrintServer::idle() const {
    // lpstat -o lists jobs still outstanding, so blank output means the queue has none.
    return runProgram("lpstat", {"-o", queue}).trimmed().isEmpty();
}

QString pdfFolder() {
    const passwd* pw = getpwuid(getuid());
    return QString::fromLocal8Bit(pw ? pw->pw_dir : "/root") + "/PDF";
}

} // namespace pharm::test
