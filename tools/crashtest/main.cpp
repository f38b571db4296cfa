// crashtest: runs the client's real operations in a child process over a program folder, kills
// the child with SIGKILL after a random delay, runs the next start (its recovery included) and
// checks the files with independent readers (tools/crashtest/check.py: dbfread, Perl XBase).
//
//   crashtest [--trials N] [--ops settings,price,order,download,update] [--rows R] [--seed S]
//   [--keep DIR]
//
// N trials per operation (default 30) over price lists of R rows (default 2000). Prints a line
// per operation: trials, cut mid-way, finished before the kill, repaired at start, inconsistent.
// Exits 1 when any trial was left inconsistent; its folder is kept (under DIR with --keep).

#include "installer.h"
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/price.h"
#include "pharm/engine/transfer.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"
#include "pharm/jobfile.h"
#include "pharm/table/table.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed on to posix_spawn, so that the children see the QT_QPA_PLATFORM and XDG_RUNTIME_DIR that
// main sets.
extern char** environ;

namespace {

using namespace pharm;

// ---- The program side: what runs in the children ----------------------------------------------

struct Shop {
    // Opens the program over `dir` as a start does. The folders are worked out once to create the
    // working folders and again when those exist; the settings and the data module are built from
    // the second result.
    explicit Shop(const QString& dir) {
        folders = engine::Folders::forProgram(dir);
        folders.createWorkingFolders();
        folders = engine::Folders::forProgram(dir);
        ini = std::make_unique<IniFile>(folders.inProgram(QStringLiteral("Options.ini")));
        dm = std::make_unique<engine::TDM>(*ini, folders, ui);
        dm->DataModuleCreate();
    }
    engine::Folders folders;
    fixture::ScriptedDialogs ui;
    std::unique_ptr<IniFile> ini;
    // Built from the three members above it, so it stays last: members are destroyed in reverse
    // order and the data module goes first.
    std::unique_ptr<engine::TDM> dm;
};

// The driver counts these six bytes and starts its clock on them. Standard output is a pipe here
// and so buffered; without the flush the driver would go on waiting while the operation already
// ran.
void ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// The operation is over; what follows is the process's exit.
int done(int rc) {
    // In an uncut run the driver stops its clock at this word, so the time to destroy the Shop and
    // leave the process is not taken for part of the operation.
    std::fputs("done\n", stdout);
    std::fflush(stdout);
    return rc;
}

// Orders one of each of the first `rows` rows with stock.
void orderRows(engine::TDM& dm, int rows) {
    table::Table& t = dm.MainTb;
    t.setIndex(QString());
    const int order = t.field(u"ORDER");
    const int stock = t.field(u"Q");
    int done = 0;
    for (t.first(); !t.eof() && done < rows; t.next()) {
        // Rows without stock are passed over and do not count towards `rows`; a table with too few
        // others simply ends the loop at eof.
        if (t.number(stock) < 1)
            continue;
        t.edit();
        // The amounts go 1, 2, 3, 1, 2, 3 along the chosen rows.
        t.setInteger(order, 1 + done % 3);
        t.post();
        ++done;
    }
}

// Rewrites twenty keys over and over, 150 writes in all, so that a kill can fall at many points.
// As 5 divides 20, a key always lands in the same section: i = 47 writes key 7 in section 2, and
// so does i = 67. makeTemplate puts the same keys in the file beforehand.
int settingsChild(const QString& dir) {
    IniFile ini(dir + QStringLiteral("/Options.ini"));
    ready();
    for (int i = 0; i < 150; ++i)
        ini.writeString(QStringLiteral("Раздел%1").arg(i % 5), QStringLiteral("Ключ%1").arg(i % 20),
                        QStringLiteral("значение %1").arg(i));
    return done(0);
}

// Runs one operation in this process: the arguments are its name, the program folder and, for
// some, a list file or a row count. The setup operations send no "ready", since they are started
// through run(), which only waits for the end.
int child(const QStringList& args) {
    const QString op = args.value(0);
    const QString dir = args.value(1);
    if (op == QLatin1String("settings"))
        return settingsChild(dir);
    if (op == QLatin1String("download")) {
        // The transfer tool alone, on the job file the client would write, in this process
        // (and its group), so that the kill hits the tool itself.
        QFile url(dir + QStringLiteral("/url.txt"));
        if (!url.open(QIODevice::ReadOnly))
            return 1;
        const IniFile settings(dir + QStringLiteral("/Options.ini"));
        jobfile::write(dir + QStringLiteral("/Files.ftp"),
                       jobfile::connectionFromSettings(settings),
                       {jobfile::downloadLine(QString::fromUtf8(url.readAll()),
                                              dir + QStringLiteral("/Data/Download/price.rar"),
                                              QStringLiteral("Прайс - лист"))});
        // Has to be said before execl, since the tool takes over the process and nothing of this
        // program runs afterwards. The process number and the group stay the same, so the driver's
        // kill still finds it.
        ready();
        const QByteArray tool = QFile::encodeName(dir + QStringLiteral("/Shuttle"));
        const QByteArray job = QFile::encodeName(dir + QStringLiteral("/Files.ftp"));
        ::execl(tool.constData(), tool.constData(), job.constData(), static_cast<char*>(nullptr));
        // Reached only when execl fails.
        return 1;
    }
    if (op == QLatin1String("update")) {
        ready();
        return done(update::installNewClient(dir).ok() ? 0 : 1);
    }
    // For the operations below the program is opened before "ready", so a random delay is spent on
    // the import or the sending and not on the start.
    Shop shop(dir);
    if (op == QLatin1String("price-setup") || op == QLatin1String("price")) {
        if (op == QLatin1String("price"))
            ready();
        return done(shop.dm->Price().ImportPrice(args.value(2)) ? 0 : 1);
    }
    // Sends a small order of three rows first, so that the folder already has a sent order in it,
    // then enters amounts for `rows` rows and leaves them unsent. Sending these is what the
    // "order" child is killed in.
    if (op == QLatin1String("order-setup")) {
        const int rows = args.value(2).toInt();
        orderRows(*shop.dm, 3);
        shop.dm->Price().SendCurrentOrder();
        orderRows(*shop.dm, rows);
        return 0;
    }
    if (op == QLatin1String("order")) {
        ready();
        shop.dm->Price().SendCurrentOrder();
        return done(0);
    }
    std::fprintf(stderr, "crashtest: unknown child %s\n", qPrintable(op));
    return 2;
}

// Building the Shop is the next start, with its repairs. The messages it would show to the user
// are collected by the scripted dialogs and printed, and trialRun searches them for the word that
// tells of an interrupted operation.
int recover(const QString& dir) {
    Shop shop(dir);
    for (const QString& line : shop.ui.calls(QStringLiteral("message: ")))
        std::printf("%s\n", line.toUtf8().constData());
    return 0;
}

// ---- The driver ---------------------------------------------------------------------------------

QString self() {
    // The children are this same executable, and the tools sign, mkprice and Shuttle are looked
    // for in its folder.
    return QCoreApplication::applicationFilePath();
}

bool copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo e(it.next());
        // `from` must be absolute and without a slash at its end, as its length is cut off the
        // absolute path: with from = /w/prog, the file /w/prog/Data/x gives /Data/x, which is
        // added to `to`.
        const QString target = to + e.absoluteFilePath().mid(from.size());
        // Folders are visited before what they hold, so the target folder exists when its files
        // come. The size test further down tells the real tool from the shell script of the same
        // name, which is only a few bytes long and is copied like the other files.
        if (e.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (e.fileName() == QLatin1String("Shuttle") && e.size() > 4096) {
            // The real tool takes its folder from its own path: a second name in each trial.
            if (::link(QFile::encodeName(e.absoluteFilePath()).constData(),
                       QFile::encodeName(target).constData()) != 0 &&
                !QFile::copy(e.absoluteFilePath(), target))
                return false;
        } else if (!QFile::copy(e.absoluteFilePath(), target)) {
            return false;
        }
    }
    return true;
}

// Runs a child to its end; its output.
bool run(const QStringList& args, QString* out = nullptr) {
    // For steps that must succeed: a child that does not start, crashes, returns other than 0 or
    // takes more than ten minutes gives false. Its errors go straight to this program's stderr and
    // do not mix with `out`.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self(), args);
    if (!p.waitForFinished(600000))
        return false;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Cut {
    bool started = false;
    bool finished = false; // the operation ended before the kill
    qint64 micros = 0;     // how long after "ready" it ran
};

// Starts a child in its own process group (the transfer tool it runs dies with it), waits for
// its "ready", lets it run `delay` microseconds (a negative delay: to its end) and kills the
// whole group.
Cut runAndKill(const QStringList& args, qint64 delay) {
    Cut cut;
    int fds[2];
    if (::pipe(fds) != 0)
        return cut;
    // The child gets the pipe's write end as its standard output. The actions run in the order
    // they are added, so the copy is made before the original descriptors are closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group numbered like the child itself. That is why a kill of -pid reaches
    // the child and whatever it started, but not this driver.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const QByteArray exe = QFile::encodeName(self());
    // argBytes owns the strings and argv only points into them, so it is filled completely first
    // and must live until posix_spawn has returned.
    std::vector<QByteArray> argBytes{exe, "--child"};
    for (const QString& a : args)
        argBytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.constData(), &actions, &attr, argv.data(), environ);
    // The write end is closed here as well. While this process held it open, the reads below would
    // never see the end of the pipe after the child's death.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return cut;
    }
    char buf[6] = {};
    std::size_t got = 0;
    // A read may bring fewer than the six bytes of "ready\n", so it is repeated. An end or an
    // error before that leaves `started` false, and the child is then waited for without a kill.
    while (got < sizeof buf) {
        const ssize_t n = ::read(fds[0], buf + got, sizeof buf - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    cut.started = got == sizeof buf;
    // Started only after "ready", so loading the program and opening the folder are in neither the
    // measured time nor the delay.
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    if (delay >= 0 && cut.started) {
        ::usleep(useconds_t(delay));
        // WNOHANG asks without waiting. Only a child that has already exited counts as finished;
        // one that has said "done" but is still closing down is killed and counts as cut.
        cut.finished = ::waitpid(pid, &status, WNOHANG) == pid;
        // The wait after the kill returns once the child is gone, so the next start does not run
        // beside it.
        if (!cut.finished) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    } else {
        // To its "done" (or its end, for the transfer tool).
        char c = 0;
        QByteArray tail;
        // The test comes after each read, so the loop takes the line break after "done" and then
        // stops. The transfer tool sends no such word; for it the loop ends when the pipe is
        // closed.
        while (::read(fds[0], &c, 1) == 1 && !tail.endsWith("done"))
            tail += c;
        // Taken before waitpid, to leave the exit out of the measured time.
        cut.micros = timer.nsecsElapsed() / 1000;
        ::waitpid(pid, &status, 0);
        cut.finished = true;
        ::close(fds[0]);
        return cut;
    }
    cut.micros = timer.nsecsElapsed() / 1000;
    // Whatever of the group is left (the transfer tool) goes too.
    ::kill(-pid, SIGKILL);
    ::close(fds[0]);
    return cut;
}

// Each trial is either cut or finished, so these two add up to the trials; repaired and
// inconsistent are counted apart from that. A value of -1 for inconsistent means that the folder
// could not be made and no trial ran.
struct Figures {
    int trials = 0, cut = 0, finished = 0, repaired = 0, inconsistent = 0;
    std::map<QString, int> states; // what the checker found in place: the old or new list...
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs a helper without showing its output. -1 stands for one that did not start, crashed or ran
// over ten minutes, so comparing with 0 covers these cases too.
int quiet(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// A program folder as the pharmacy has it: settings, the working folders, and what the
// operation starts from.
bool makeTemplate(const QString& op, const QString& root, int rows, quint32 seed,
                  const QString& url) {
    // `prog` is the folder copied for each trial. The old and new files lie beside it in `root`,
    // untouched by the trials, and trialRun gives `root` to the checker as well.
    const QString prog = root + QStringLiteral("/prog");
    QDir().mkpath(prog);
    QString ini =
        QStringLiteral("Электронный заказ\r\n[Settings]\r\nCode=0457\r\nName=Аптека №5\r\n"
                       "Delay=3\r\n[Order]\r\nПоследний номер=aaa\r\nКоличество букв=3\r\n"
                       "[FTP]\r\nHost=127.0.0.1\r\n[Update]\r\nType=Не обновлять\r\n");
    // The keys settingsChild will write, in the same sections: section 2 gets keys 2, 7, 12 and
    // 17.
    for (int s = 0; s < 5; ++s) {
        ini += QStringLiteral("[Раздел%1]\r\n").arg(s);
        for (int k = s; k < 20; k += 5)
            ini += QStringLiteral("Ключ%1=начало\r\n").arg(k);
    }
    if (!writeFile(prog + QStringLiteral("/Options.ini"), cp1251::encode(ini)))
        return false;
    engine::Folders::forProgram(prog).createWorkingFolders();
    // The transfer tool's stand-in: it reports every file sent.
    const QString shuttle = prog + QStringLiteral("/Shuttle");
    if (!writeFile(shuttle, "#!/bin/sh\n: > ok\n") ||
        !QFile::setPermissions(shuttle, QFile::permissions(shuttle) | QFile::ExeOwner))
        return false;
    if (op == QLatin1String("settings"))
        return true;
    if (op == QLatin1String("update")) {
        // The installed client, and a signed new one where the price fetch leaves it.
        QByteArray old(2 << 20, 'o'), fresh(24 << 20, 'n');
        // Marks each block of 4096 bytes with its number modulo 256, so that neighbouring blocks
        // differ and the new client is not one repeated byte.
        for (qsizetype i = 0; i < fresh.size(); i += 4096)
            fresh[i] = char(i / 4096);
        const QString sign = QFileInfo(self()).absolutePath() + QStringLiteral("/sign");
        const QString client = prog + QStringLiteral("/Data/Download/client");
        // The order matters: the client must be written before it can be signed, and keygen must
        // have made the secret. The secret stays in `root`, outside the program folder.
        return writeFile(root + QStringLiteral("/old.bin"), old) &&
               writeFile(root + QStringLiteral("/new.bin"), fresh) &&
               writeFile(prog + QStringLiteral("/client"), old) && writeFile(client, fresh) &&
               quiet(sign, {QStringLiteral("keygen"), prog + QStringLiteral("/update.pub"),
                            root + QStringLiteral("/secret")}) == 0 &&
               quiet(sign, {QStringLiteral("sign"), root + QStringLiteral("/secret"), client}) == 0;
    }
    // The download's new archive is large enough (56 MB) for a kill to catch it on the way.
    const bool download = op == QLatin1String("download");
    const QString mkprice = QFileInfo(self()).absolutePath() + QStringLiteral("/mkprice");
    // The new list has another seed and always more rows than the old one, so the two can be told
    // apart: 2000 rows become 2000 + 285 + 3 = 2288. The download needs only the archives, so its
    // .dbf files are left out.
    for (const auto& [name, s, n] :
         {std::tuple{"old", seed, rows},
          std::tuple{"new", seed + 1, download ? 200000 : rows + rows / 7 + 3}})
        for (const char* ext : {".rar", ".dbf"})
            if ((!download || ext[1] == 'r') &&
                quiet(mkprice,
                      {QStringLiteral("--rows"), QString::number(n), QStringLiteral("--seed"),
                       QString::number(s), QStringLiteral("--out"),
                       root + QLatin1Char('/') + QLatin1String(name) + QLatin1String(ext)}) != 0)
                return false;
    if (op == QLatin1String("download")) {
        // The former delivery in place, the tool itself, and its job: the new archive.
        const QString tool = QFileInfo(self()).absolutePath() + QStringLiteral("/Shuttle");
        // QFile::copy does not overwrite, so the script has to go before the real tool can take
        // its name.
        QFile::remove(shuttle);
        if (!writeFile(prog + QStringLiteral("/url.txt"), url.toUtf8()))
            return false;
        return QFile::copy(tool, shuttle) &&
               QFile::copy(root + QStringLiteral("/old.rar"),
                           prog + QStringLiteral("/Data/Download/price.rar"));
    }
    // Imports the old list through the program itself, so that the price trials replace a list
    // already in use and the order trials have rows to order from.
    if (!run({QStringLiteral("--child"), QStringLiteral("price-setup"), prog,
              root + QStringLiteral("/old.rar")}))
        return false;
    // A quarter of the rows but at least five: 2000 rows give 500, and 8 rows give 5.
    if (op == QLatin1String("order"))
        return run({QStringLiteral("--child"), QStringLiteral("order-setup"), prog,
                    QString::number(std::max(rows / 4, 5))});
    return true;
}

Figures trialRun(const QString& op, const QString& work, int trials, int rows, std::mt19937& rng,
                 const QString& keep) {
    Figures f;
    const QString root = work + QLatin1Char('/') + op;
    // The wholesaler's web server for the download, on this machine only.
    QProcess server;
    QString url;
    if (op == QLatin1String("download")) {
        // The server comes before the template because the address it ends up with is written into
        // url.txt. It serves `root`, which must therefore exist already; makeTemplate puts new.rar
        // there later.
        QDir().mkpath(root);
        // Port 0 lets the system choose a free port, which the server then prints; -u keeps Python
        // from holding that line back in its buffer.
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                      QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                      QStringLiteral("--directory"), root});
        QByteArray said;
        while (server.waitForReadyRead(10000)) {
            said += server.readAllStandardOutput();
            const qsizetype at = said.indexOf(" port ");
            // The blank after the number shows that all of it has arrived: " port 401" may still
            // be half of 40123. The 6 is the length of " port ".
            if (at >= 0 && said.indexOf(' ', at + 6) > 0) {
                const QByteArray port = said.mid(at + 6, said.indexOf(' ', at + 6) - at - 6);
                url = QStringLiteral("http://127.0.0.1:%1/new.rar").arg(QString::fromLatin1(port));
                break;
            }
        }
    }
    if (!makeTemplate(op, root, rows, rng(), url)) {
        std::fprintf(stderr, "crashtest: %s: the program folder could not be made\n",
                     qPrintable(op));
        f.inconsistent = -1;
        return f;
    }
    // Stops the server on leaving the function. For the other operations it was never started, and
    // there is nothing to stop.
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.kill();
            p.waitForFinished();
        }
    } stop{server};
    const QString prog = root + QStringLiteral("/prog");
    const QStringList extra = op == QLatin1String("price")
                                  ? QStringList{root + QStringLiteral("/new.rar")}
                                  : QStringList{};
    // One run to its end tells how long the operation takes.
    const QString probe = root + QStringLiteral("/probe");
    // Measured on a copy, since the operation changes its folder and every trial has to begin from
    // the same state.
    copyTree(prog, probe);
    const Cut whole = runAndKill(QStringList{op, probe} + extra, -1);
    QDir(probe).removeRecursively();
    // A tenth more than the measured time, so that some kills come after the end: 50000 us gives
    // delays from 0 to 55000. The lower bound leaves a range to draw from even for a very short
    // operation.
    const qint64 span = std::max<qint64>(whole.micros * 11 / 10, 1000);
    if (qEnvironmentVariableIsSet("CRASHTEST_VERBOSE"))
        std::printf("%s: one whole run %lld us\n", qPrintable(op), whole.micros);

    for (int i = 0; i < trials; ++i) {
        const QString dir = root + QStringLiteral("/trial%1").arg(i);
        copyTree(prog, dir);
        const qint64 delay = std::uniform_int_distribution<qint64>(0, span)(rng);
        const Cut cut = runAndKill(QStringList{op, dir} + extra, delay);
        ++f.trials;
        if (cut.finished)
            ++f.finished;
        else
            ++f.cut;
        QString said;
        // The recovery has to run before the checker, which judges the files as the next start
        // leaves them.
        const bool started = run({QStringLiteral("--recover"), dir}, &said);
        if (said.contains(QStringLiteral("прервана")))
            ++f.repaired;
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(PHARM_CRASHTEST_CHECK), op, dir, root,
                     QStringLiteral(PHARM_CRASHTEST_XBREAD)});
        // `checked` requires a normal exit with code 0; a checker that hangs for five minutes or
        // crashes counts as a failed trial.
        const bool checked = check.waitForFinished(300000) &&
                             check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
        const QByteArray verdict = check.readAll().trimmed();
        // For a good trial the checker's text names the state it found and is counted by that
        // name; for a bad one it is the reason printed below.
        if (started && checked)
            ++f.states[QString::fromUtf8(verdict)];
        if (!started || !checked) {
            ++f.inconsistent;
            std::printf("%s trial %d (killed after %lld us of %lld): %s%s\n", qPrintable(op), i,
                        delay, whole.micros, started ? "" : "the next start failed; ",
                        verdict.constData());
            if (!keep.isEmpty())
                copyTree(dir, keep + QStringLiteral("/%1-trial%2").arg(op).arg(i));
        }
        // The trial folder goes in either case, so a bad one is copied to `keep` first.
        QDir(dir).removeRecursively();
    }
    return f;
}

int usage() {
    std::fputs("usage: crashtest [--trials N] [--ops settings,price,order,download,update] [--rows "
               "R] [--seed S] "
               "[--keep DIR]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // The transfer tool has a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, as the environment has to be set before Qt starts; the
    // folder lasts until main returns. The children inherit both variables and so do not replace
    // them.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // These two forms are used by the driver to start itself and are handled before the options
    // are read.
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));
    if (args.value(0) == QLatin1String("--recover"))
        return recover(args.value(1));

    int trials = 30;
    int rows = 2000;
    quint32 seed = std::random_device{}();
    QStringList ops{QStringLiteral("settings"), QStringLiteral("price"), QStringLiteral("order"),
                    QStringLiteral("download"), QStringLiteral("update")};
    QString keep;
    // Options come in pairs. One without a value at the end gets an empty string and leads to the
    // usage text, as does a number that cannot be read.
    for (qsizetype i = 0; i < args.size(); i += 2) {
        const QString value = args.value(i + 1);
        bool ok = true;
        if (args[i] == QLatin1String("--trials"))
            trials = value.toInt(&ok);
        else if (args[i] == QLatin1String("--rows"))
            rows = value.toInt(&ok);
        else if (args[i] == QLatin1String("--seed"))
            seed = value.toUInt(&ok);
        else if (args[i] == QLatin1String("--ops"))
            ops = value.split(QLatin1Char(','));
        else if (args[i] == QLatin1String("--keep"))
            keep = value;
        else
            return usage();
        if (!ok || value.isEmpty())
            return usage();
    }
    // Deleted with everything in it when main returns.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/crashtest-XXXXXX"));
    if (!work.isValid())
        return 1;
    // One generator serves all operations in turn, so the same seed repeats the draws only with
    // the same --ops and --trials. The delays also depend on the time measured for the whole run.
    std::mt19937 rng(seed);
    std::printf("seed %u, %d trials per operation, %d rows\n", seed, trials, rows);
    int bad = 0;
    for (const QString& op : ops) {
        const Figures f = trialRun(op, work.path(), trials, rows, rng, keep);
        QStringList states;
        for (const auto& [state, n] : f.states)
            states << QStringLiteral("%1 %2")
                          .arg(state.isEmpty() ? QStringLiteral("whole") : state)
                          .arg(n);
        std::printf("%-8s trials %d, cut %d, finished %d, repaired at start %d, inconsistent %d "
                    "(%s)\n",
                    qPrintable(op), f.trials, f.cut, f.finished, f.repaired, f.inconsistent,
                    qPrintable(states.join(QStringLiteral(", "))));
        std::fflush(stdout);
        // Counts operations, not trials; the -1 of a folder that could not be made counts as well.
        bad += f.inconsistent != 0 ? 1 : 0;
    }
    return bad == 0 ? 0 : 1;
}
