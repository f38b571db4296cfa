#pragma once
// A desk for the real programs: an X server of its own (Xvfb on a display it picks itself), the
// keyboard and mouse driven by xdotool as a user would, the top-level windows looked up by
// their titles, message boxes read by selecting their text with the mouse, and screenshots of
// the whole screen taken at each step.

#include "testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

using Display = struct _XDisplay;

namespace pharm::test {

// How long a step may take: a sanitizer build on a loaded machine is slow to show a window.
constexpr int kStepMs = 90000;

struct XWindow {
    unsigned long id = 0;
    qint64 pid = 0;
    QString title;
};

class Desk {
public:
    // Screenshots go to build/artifacts/e2e/`shots`/NN-step.png.
    explicit Desk(const QString& shots);
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool ok() const { return x_ != nullptr; }
    QString error() const { return error_; }
    // The environment the programs are started in: this display, the users' locale.
    const QProcessEnvironment& env() const { return env_; }

    // The mapped top-level windows, topmost last.
    std::vector<XWindow> windows() const;
    // The first mapped window for which `match` holds, within `ms`; id 0 when none came.
    XWindow waitFor(const std::function<bool(const XWindow&)>& match, int ms = kStepMs) const;
    XWindow waitTitle(const QString& title, int ms = kStepMs) const;
    bool waitGone(unsigned long window, int ms = kStepMs) const;
    bool exists(unsigned long window) const;

    // Gives `window` the keyboard focus and presses `keys` (xdotool key names) one after another.
    void keys(unsigned long window, const QStringList& keys) const;
    // Types `text` into the focused widget of `window`, one character after another.
    void type(unsigned long window, const QString& text) const;
    // A left click at `x`,`y` of `window`.
    void click(unsigned long window, int x, int y) const;
    // The close box: WM_DELETE_WINDOW, so the program's own close handling runs.
    void close(unsigned long window) const;
    // The text of a message box, selected with the mouse as a user selects it to copy it.
    QString selectText(unsigned long window) const;

    // Saves the screen as the next numbered shot named `step`, after `settleMs` for the
    // programs to paint; its path.
    QString shot(const QString& step, int settleMs = 400);
    QString shotDir() const { return shotDir_; }

private:
    QString primary() const;
    QString xdotool(const QStringList& args, int ms = 30000) const;

    QProcess xvfb_;
    TempDir runtime_;
    QProcessEnvironment env_;
    QString display_;
    QString shotDir_;
    QString error_;
    int shots_ = 0;
    Display* x_ = nullptr;
};

} // namespace pharm::test
