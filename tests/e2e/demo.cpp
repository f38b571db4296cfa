/*
 * Starts a demo wholesaler as a child process and sets up a pharmacy folder that talks to it, for
 * tests that run both ends. The wholesaler keeps everything under `w` in its temporary folder, and
 * its wholesaler.json tells the test which ports and addresses were taken. The pharmacy is
 * configured from that same folder, so the wholesaler has to be up before a pharmacy is built on
 * it. Failures while starting are kept in error() or added to the running test, so a test checks
 * isRunning() and ready() before it goes on.
 */
#include "demo.h"

#include "pharm/cp1251.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

namespace pharm::test {

QString wholesalerTool() {
    return sourceDir() + "/tools/wholesaler/wholesaler";
}

QString configureTool() {
    return sourceDir() + "/tools/wholesaler/configure-client";
}

// The exit code stays -1 when the program cannot be started, runs over the minute or crashes, so
// comparing with 0 covers these cases as well. Output is collected only after the program has
// ended.
ToolRun runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = program + " did not finish";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

DemoWholesaler::DemoWholesaler()
    : DemoWholesaler(Options{}) {}

DemoWholesaler::DemoWholesaler(const Options& o)
    : options(o) {
    // The client file has to exist before start() passes its path on. The result of start() is
    // dropped here; isRunning() and error() tell the test how it went.
    writeFile(dir_.file("client-1"), o.client);
    start({});
}

// Starts the tool and polls until wholesaler.json names this very process. `more` comes last on
// the command line, after the options' own extras; restart() uses it to ask for the earlier ports.
bool DemoWholesaler::start(const QStringList& more) {
    QStringList args{"start",
                     "--dir",
                     dir_.path() + "/w",
                     "--bin",
                     binDir(),
                     "--rows",
                     QString::number(options.rows),
                     "--code",
                     options.code,
                     "--password",
                     options.password,
                     "--name",
                     options.name,
                     "--ftp-user",
                     options.ftpUser,
                     "--ftp-password",
                     options.ftpPassword,
                     "--client",
                     dir_.file("client-1")};
    // Ends with the test program at the latest.
    args << "--parent-pid"
         << QString::number(options.parentPid ? options.parentPid
                                              : QCoreApplication::applicationPid());
    args << options.extra << more;
    settings_ = {};
    error_.clear();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(wholesalerTool(), args);
    QDeadlineTimer deadline(60000);
    const QString json = dir_.path() + "/w/wholesaler.json";
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning) {
            error_ = "the wholesaler ended: " + process_.errorString();
            return false;
        }
        QFile f(json);
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject s = QJsonDocument::fromJson(f.readAll()).object();
            // The folder outlives a restart, so a wholesaler.json from the previous run may still
            // lie there; its process number differs and it is passed over. A half-written file
            // parses to an empty object, fails the same comparison and is read again 50 ms later.
            if (s.value("WHOLESALER_PID").toString() == QString::number(process_.processId())) {
                settings_ = s;
                return true;
            }
        }
        QThread::msleep(50);
    }
    error_ = "the wholesaler did not get ready within a minute";
    return false;
}

// True when nothing is left running, also if it had ended before. False means that it outlasted
// the ten seconds, and restart() then starts no second server on the same ports.
bool DemoWholesaler::stop() {
    if (process_.state() == QProcess::NotRunning)
        return true;
    process_.terminate();
    return process_.waitForFinished(10000);
}

bool DemoWholesaler::restart() {
    // Taken before start(), which empties settings_.
    const QStringList ports{"--http-port", setting("HTTP_PORT"), "--ftp-port", setting("FTP_PORT")};
    return stop() && start(ports);
}

// The process has to be gone before dir_ is removed with the other members. One that ignores
// SIGTERM fails the test and is then killed.
DemoWholesaler::~DemoWholesaler() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            ADD_FAILURE() << "the wholesaler did not stop on SIGTERM";
            process_.kill();
            process_.waitForFinished();
        }
    }
}

ToolRun DemoWholesaler::command(const QString& name, const QStringList& args) const {
    return runTool(wholesalerTool(), QStringList{name, "--dir", dir_.path() + "/w"} + args);
}

QStringList DemoWholesaler::received() const {
    return QDir(orderFile({})).entryList(QDir::Files, QDir::Name);
}

QString DemoWholesaler::orderFile(const QString& name) const {
    return dir_.path() + "/w/ftp/orders/" + name;
}

QString DemoWholesaler::log() const {
    return QString::fromUtf8(readFile(dir_.path() + "/w/wholesaler.log"));
}

// Every early return leaves ready_ false and dm_ empty, so dm() and ini() may be used only once
// ready() holds.
DemoPharmacy::DemoPharmacy(const DemoWholesaler& w) {
    const QString dir = tmp.file("Моя аптека");
    const ToolRun configured = runTool(configureTool(), {dir, w.dir() + "/w", "--bin", binDir()});
    if (configured.exitCode != 0) {
        ADD_FAILURE() << "configure-client: " << configured.err.toStdString();
        return;
    }
    folders = engine::Folders::forProgram(dir);
    folders.createWorkingFolders();
    for (const auto& [from, to] : {std::pair{binDir() + "/Shuttle", exe("Shuttle")},
                                   std::pair{QString(PHARM_UPDATE_PROBE), exe("update")}}) {
        if (!QFile::copy(from, to)) {
            ADD_FAILURE() << "cannot copy " << from.toStdString();
            return;
        }
    }
    // The transfer tool opens its window; here there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before DataModuleCreate(), so an unexpected dialog during startup fails the test too.
    // The log is cleared afterwards and holds only what the test itself causes.
    ui.onUnscripted = [](const QString& entry) { addFailure("unexpected " + entry); };
    ini_ = std::make_unique<IniFile>(folders.inProgram("Options.ini"));
    dm_ = std::make_unique<engine::TDM>(*ini_, folders, ui);
    dm_->DataModuleCreate();
    ui.log.clear();
    ready_ = true;
}

DemoPharmacy::~DemoPharmacy() {
    // The data module was built on *ini_, so it goes first.
    dm_.reset();
    ini_.reset();
}

QString DemoPharmacy::exe(const QString& name) const {
    return name.isEmpty() ? folders.exePath : folders.exePath + "/" + name;
}

// Hidden entries and folders are listed too, so leftovers of a download show up whatever their
// kind.
QStringList DemoPharmacy::downloadFiles() const {
    return QDir(exe("Data/Download"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// File contents in a fixed order, so results taken before and after a step are equal only if none
// of these files changed. A file that cannot be opened gives "<missing>", which keeps it apart
// from an empty one.
std::vector<QByteArray> DemoPharmacy::installed() const {
    std::vector<QByteArray> out;
    for (const char* name :
         {"Data/price.dbf", "Data/name.ndx", "Data/mader.ndx", "Data/FGroup.dbf", "Options.ini"}) {
        QFile f(exe(QString::fromLatin1(name)));
        out.push_back(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>"));
    }
    return out;
}

bool DemoPharmacy::updaterRan(int ms) const {
    QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(exe("update-ran")) && !deadline.hasExpired())
        QThread::msleep(20);
    // Looked up once more, as the file may have appeared during the last pause before the
    // deadline.
    return QFileInfo::exists(exe("update-ran"));
}

QStringList dbfRecords(const QString& file) {
    const ToolRun r = runTool("/usr/bin/python3", {sourceDir() + "/tests/orders/dbfrows.py", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList out;
    // Only lines with a "=" are records, and the "version=" line is left out: "version=3" followed
    // by "A=1" gives just "A=1".
    for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts))
        if (line.contains('=') && !line.startsWith("version="))
            out << line;
    return out;
}

} // namespace pharm::test
