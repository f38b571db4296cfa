#include "desk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pharm::test {
namespace {

// Windows come and go while we look at them; a vanished one is no error here.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

QString output(QProcess& p) {
    return QString::fromUtf8(p.readAllStandardOutput());
}

QByteArray property(Display* x, unsigned long w, Atom name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QByteArray out;
    if (XGetWindowProperty(x, w, name, 0, 4096, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data) {
        out = QByteArray(reinterpret_cast<const char*>(data),
                         qsizetype(items) * (format == 32 ? qsizetype(sizeof(long)) : format / 8));
        XFree(data);
    }
    return out;
}

} // namespace

Desk::Desk(const QString& shots) {
    shotDir_ = QDir(binDir() + "/../artifacts/e2e").absoluteFilePath(shots);
    QDir(shotDir_).removeRecursively();
    QDir().mkpath(shotDir_);
    // The server picks a free display and tells its number: no race with other servers.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    QByteArray number;
    if (!xvfb_.waitForStarted(10000)) {
        error_ = "Xvfb did not start: " + xvfb_.errorString();
        return;
    }
    const QDeadlineTimer deadline(30000);
    while (!number.contains('\n') && xvfb_.state() == QProcess::Running && !deadline.hasExpired()) {
        xvfb_.waitForReadyRead(100);
        number += xvfb_.readAllStandardOutput();
    }
    display_ = ":" + QString::fromLatin1(number.trimmed());
    XSetErrorHandler(ignoreErrors);
    x_ = XOpenDisplay(display_.toLocal8Bit().constData());
    if (!x_) {
        error_ = "cannot open the display of Xvfb (" + display_ + ")";
        return;
    }
    env_ = QProcessEnvironment::systemEnvironment();
    env_.remove("QT_QPA_PLATFORM");
    env_.remove("LC_ALL");
    env_.insert("DISPLAY", display_);
    env_.insert("XDG_RUNTIME_DIR", runtime_.path());
    env_.insert("LANG", "ru_RU.UTF-8");
    // A program ended by its test leaves its memory behind; that is no leak finding.
    env_.insert("ASAN_OPTIONS", "detect_leaks=0");
    // The pharmacy's keyboard: English and Russian; Xvfb starts with NumLock off.
    QProcess layout;
    layout.setProcessEnvironment(env_);
    layout.start("setxkbmap", {"-display", display_, "-layout", "us,ru"});
    if (!layout.waitForFinished(30000) || layout.exitCode() != 0)
        error_ = "setxkbmap failed";
    xdotool({"key", "Num_Lock"});
}

Desk::~Desk() {
    if (x_)
        XCloseDisplay(x_);
    xvfb_.kill();
    xvfb_.waitForFinished();
}

std::vector<XWindow> Desk::windows() const {
    std::vector<XWindow> out;
    if (!x_)
        return out;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count))
        return out;
    const Atom netName = XInternAtom(x_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
    const Atom netPid = XInternAtom(x_, "_NET_WM_PID", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable)
            continue;
        XWindow w;
        w.id = children[i];
        w.title = QString::fromUtf8(property(x_, w.id, netName, utf8));
        const QByteArray pid = property(x_, w.id, netPid, XA_CARDINAL);
        if (pid.size() >= qsizetype(sizeof(long)))
            w.pid = *reinterpret_cast<const long*>(pid.constData());
        if (!w.title.isEmpty())
            out.push_back(w);
    }
    if (children)
        XFree(children);
    return out;
}

XWindow Desk::waitFor(const std::function<bool(const XWindow&)>& match, int ms) const {
    const QDeadlineTimer deadline(ms);
    do {
        for (const XWindow& w : windows())
            if (match(w))
                return w;
        // Often: the transfer tool's window may be up for a moment only.
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return {};
}

XWindow Desk::waitTitle(const QString& title, int ms) const {
    return waitFor([&](const XWindow& w) { return w.title == title; }, ms);
}

bool Desk::exists(unsigned long window) const {
    for (const XWindow& w : windows())
        if (w.id == window)
            return true;
    return false;
}

bool Desk::waitGone(unsigned long window, int ms) const {
    const QDeadlineTimer deadline(ms);
    while (exists(window)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QString Desk::xdotool(const QStringList& args, int ms) const {
    QProcess p;
    // xdotool reads the typed text in its locale's character set: UTF-8 whatever the users'
    // locale of the programs is.
    QProcessEnvironment env = env_;
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString() << " did not finish";
        return {};
    }
    return output(p);
}

void Desk::keys(unsigned long window, const QStringList& keys) const {
    xdotool(QStringList{"windowfocus", "--sync", QString::number(window), "key", "--delay", "80"} +
            keys);
}

void Desk::type(unsigned long window, const QString& text) const {
    xdotool({"windowfocus", "--sync", QString::number(window), "type", "--delay", "120", text});
}

void Desk::click(unsigned long window, int x, int y) const {
    xdotool({"mousemove", "--window", QString::number(window), QString::number(x),
             QString::number(y), "click", "1"});
}

void Desk::close(unsigned long window) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window, False, NoEventMask, &e);
    XFlush(x_);
}

QString Desk::primary() const {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("xclip", {"-o", "-selection", "primary"});
    return p.waitForFinished(5000) && p.exitCode() == 0 ? output(p) : QString();
}

QString Desk::selectText(unsigned long window) const {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_, window, &a))
        return {};
    // A message box's text is selectable with the mouse. Pressed at the end of its text and
    // dragged out past the box's top left corner, the whole text is selected, whatever its
    // length. The text ends above the buttons; how far above depends on the box: from the
    // buttons upwards, the first press that lands on the text selects it.
    for (const int above : {46, 52, 60, 70, 40, 80, 100}) {
        if (above >= a.height)
            break;
        // Someone else owns the selection for now: what follows is the box's own.
        QProcess clear;
        clear.setProcessEnvironment(env_);
        clear.start("xclip", {"-i", "-selection", "primary"});
        clear.waitForStarted(5000);
        clear.closeWriteChannel();
        clear.waitForFinished(5000);
        xdotool({"mousemove", "--window", QString::number(window), QString::number(a.width - 14),
                 QString::number(a.height - above), "mousedown", "1", "mousemove", "--window",
                 QString::number(window), QString::number(a.width / 2), "1", "mousemove",
                 "--window", QString::number(window), "1", "1", "mouseup", "1"});
        const QDeadlineTimer deadline(2000);
        QString text;
        do {
            text = primary();
            if (!text.isEmpty())
                return text;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
    }
    return {};
}

QString Desk::shot(const QString& step, int settleMs) {
    // What the programs were just told to draw is on the screen a moment later.
    QThread::msleep(settleMs);
    const QString file =
        shotDir_ + "/" + QString::number(++shots_).rightJustified(2, '0') + "-" + step + ".png";
    if (!x_)
        return file;
    XSync(x_, False);
    const Window root = DefaultRootWindow(x_);
    XWindowAttributes a{};
    XGetWindowAttributes(x_, root, &a);
    XImage* image =
        XGetImage(x_, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) {
        ADD_FAILURE() << "no screenshot " << file.toStdString();
        return file;
    }
    const QImage picture(reinterpret_cast<const uchar*>(image->data), a.width, a.height,
                         image->bytes_per_line, QImage::Format_RGB32);
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    XDestroyImage(image);
    return file;
}

} // namespace pharm::test
