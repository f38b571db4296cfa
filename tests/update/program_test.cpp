// The real `update` program on a real X server, its boxes read and answered with keys.
#include "pharm/signature.h"
#include "programfolder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failures: the text, not its UTF-16 units.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using pharm::test::clientBytes;
using pharm::test::ProgramFolder;
using pharm::test::readFile;

namespace {

// Used both to find the boxes by window title and to build the text expected from Ctrl+C, so one
// wrong letter here makes both fail.
const QString kCaption = QStringLiteral("Компания Norvel");

// An Xvfb of its own on a display number the server picks itself, so that parallel tests and
// a desktop on :0 never meet.
class Xvfb {
public:
    // Leaves the display name empty when the server does not start or reports no number in time;
    // the test checks for that before using it.
    Xvfb() {
        server_.start("Xvfb",
                      {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!server_.waitForStarted(30000))
            return;
        QByteArray out;
        const QDeadlineTimer deadline(30000);
        // The number may arrive in pieces, and only the newline shows that it is complete: a first
        // piece "1" of "12" would name another display. "12" and a newline become ":12".
        while (!out.contains('\n') && !deadline.hasExpired() &&
               server_.state() == QProcess::Running)
            if (server_.waitForReadyRead(1000))
                out += server_.readAllStandardOutput();
        if (out.contains('\n'))
            display_ = ':' + QString::fromLatin1(out.trimmed());
    }
    ~Xvfb() {
        if (server_.state() == QProcess::NotRunning)
            return;
        // A polite end first, which lets the X server remove its lock file and socket; it is
        // killed only when it has not gone after ten seconds.
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished(10000);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const QString& display() const { return display_; }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        // Set explicitly so that an inherited choice such as offscreen cannot keep the boxes off
        // the X server.
        env.insert("QT_QPA_PLATFORM", "xcb");
        // libxkbcommon-x11 hands strndup() a name without a terminating zero, which strndup
        // allows; ASan's strict string checks take it for an overflow.
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        return env;
    }

    // A short X tool's standard output; empty when it fails or hangs.
    QByteArray tool(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
            return {};
        }
        // A failed tool gives the same empty result as one with nothing to print, so callers
        // simply try again.
        return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
    }

private:
    QProcess server_;
    QString display_;
};

// The box as Ctrl+C copies it: caption, text and buttons between rules.
const QString kRule = QStringLiteral("---------------------------\n");
// Head and tail are separate so that a text with an unknown middle can be checked at both ends.
QString copiedHead(const QString& text) {
    return kRule + kCaption + '\n' + kRule + text;
}
// Built from kRule during static initialization, so it has to stay below it in this file.
const QString kCopiedTail = '\n' + kRule + "OK\n" + kRule;
QString copied(const QString& text) {
    return copiedHead(text) + kCopiedTail;
}

// Waits for each box the program shows, copies it with Ctrl+C and presses Return; the
// copied boxes, one for each box shown before the program ended.
QStringList answerBoxes(const Xvfb& x, QProcess& program) {
    QStringList boxes;
    // Windows already answered. A box that is still closing can turn up in the next search and
    // must not be copied twice.
    QSet<QByteArray> seen;
    QString lastCopy;
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        if (program.state() == QProcess::NotRunning)
            break;
        QByteArray window;
        const QList<QByteArray> found =
            x.tool("xdotool", {"search", "--onlyvisible", "--name", '^' + kCaption + '$'})
                .split('\n');
        // Splitting an empty output still gives one empty entry, which is skipped here. If several
        // new windows are found, the last one is taken and the others stay unseen for the next
        // round.
        for (const QByteArray& id : found)
            if (!id.trimmed().isEmpty() && !seen.contains(id.trimmed()))
                window = id.trimmed();
        if (window.isEmpty()) {
            // This is more than a pause: without an event loop, QProcess notices the program's end
            // only inside a waiting call, and the state() check above depends on it.
            program.waitForFinished(100);
            continue;
        }
        seen.insert(window);
        // No window manager runs on this display, so the focus is set by hand; the key presses
        // below go to whichever window has it.
        x.tool("xdotool", {"windowfocus", "--sync", QString::fromLatin1(window)});
        QString copy;
        // The clipboard may still hold the previous box, so a copy counts only when it is
        // non-empty and differs from the last one. After 50 tries, at least five seconds, whatever
        // was read is recorded and the comparison in the test fails.
        for (int i = 0; i < 50 && (copy.isEmpty() || copy == lastCopy); ++i) {
            x.tool("xdotool", {"key", "ctrl+c"});
            QThread::msleep(100);
            copy = QString::fromUtf8(x.tool("xclip", {"-o", "-selection", "clipboard"}));
        }
        boxes << copy;
        lastCopy = copy;
        // Comes after the copy, because Return closes the box and there is nothing left to copy
        // from.
        x.tool("xdotool", {"key", "Return"});
    }
    program.waitForFinished(30000);
    return boxes;
}

} // namespace

TEST(UpdateProgram, ShowsItsBoxesAndInstallsOnlyWhatItMay) {
    Xvfb x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";

    // The copied text is compared character by character, so the line feed has to stay before the
    // carriage return.
    const QString start = QStringLiteral("Установка новой версии программы\n\rэлектронного заказа");
    struct Case {
        const char* what;
        std::function<void(const ProgramFolder&)> setUp;
        QString second;  // the second box's text; a trailing '*' matches any rest
        char clientThen; // the build in "client" afterwards
        bool downloadStays;
    };
    const Case cases[] = {
        {"nothing to install", [](const ProgramFolder&) {}, "Не найден файл", '1', false},
        {"a signed new client",
         [](const ProgramFolder& f) { f.putSigned("Data/Download/client", clientBytes('2')); },
         "Установка завершена", '2', false},
        {"a new client signed by someone else",
         [](const ProgramFolder& f) {
             // Only this other folder's key signs the download, so the signature is well formed
             // but does not match the update.pub beside the client.
             ProgramFolder other;
             f.put("Data/Download/client", clientBytes('2'), 0644);
             pharm::signature::signFile(f.file("Data/Download/client"), other.secretKey(),
                                        f.file("Data/Download/client.sig"));
         },
         "Новая версия программы не установлена: она не прошла проверку подлинности.\n*", '1',
         true},
        {"a folder where the backup goes",
         [](const ProgramFolder& f) {
             f.put("client.old/keep", "x");
             f.putSigned("Data/Download/client", clientBytes('2'));
         },
         "Не удалось установить новую версию программы.\n*", '1', true},
    };
    for (const Case& c : cases) {
        ProgramFolder f;
        f.put("client", clientBytes('1'));
        c.setUp(f);
        const auto before = f.snapshot();

        QProcess program;
        program.setProcessEnvironment(x.environment());
        program.setWorkingDirectory(f.path());
        // The program is started from the build folder without arguments; the folder to update
        // reaches it as the working directory set above.
        program.start(pharm::test::binDir() + "/update", {});
        ASSERT_TRUE(program.waitForStarted(30000)) << c.what;
        const QStringList boxes = answerBoxes(x, program);

        // Stops here if the program still runs after the time limit, since its exit status and
        // code would mean nothing yet.
        ASSERT_EQ(program.state(), QProcess::NotRunning) << c.what << ": still running";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.what;
        // Zero is expected in every case: a refused or failed installation is told to the user in
        // the second box, not by the exit code.
        EXPECT_EQ(program.exitCode(), 0)
            << c.what << ": " << program.readAllStandardError().toStdString();
        // Must stop the test on a different count, because boxes[1] is read below.
        ASSERT_EQ(boxes.size(), 2) << c.what << ": " << boxes.join("|").toStdString();
        EXPECT_EQ(boxes[0], copied(start)) << c.what;
        // Removes the asterisk and requires the rest at the start and the OK part at the end; the
        // detail between them is left open.
        if (c.second.endsWith('*'))
            EXPECT_TRUE(boxes[1].startsWith(copiedHead(c.second.chopped(1))) &&
                        boxes[1].endsWith(kCopiedTail))
                << c.what << ": " << boxes[1].toStdString();
        else
            EXPECT_EQ(boxes[1], copied(c.second)) << c.what;

        EXPECT_EQ(readFile(f.file("client")), clientBytes(c.clientThen)) << c.what;
        EXPECT_EQ(QFile::exists(f.file("Data/Download/client")), c.downloadStays) << c.what;
        // Build '1' still in place means that nothing was installed, so the whole folder must be
        // as before. Otherwise the former client must be the backup.
        if (c.clientThen == '1')
            EXPECT_TRUE(f.snapshot() == before) << c.what;
        else
            EXPECT_EQ(readFile(f.file("client.old")), clientBytes('1')) << c.what;
    }
}
