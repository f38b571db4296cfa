/*
 * Turns a text script into a simulated line that raises the same signals as a real one. parse
 * yields a Script, the constructor takes it over, and Dial picks a step from it by the number of
 * dials so far. Dial only queues clock timers; their callbacks later set the up flag and emit
 * OnAsyncEvent. HangUp cancels whatever is queued and drops the line, and Dial goes through it
 * first, so events of an earlier attempt don't mix with the new one.
 */
#include "pharm/dialup/scripteddialup.h"

#include <cstdio>

namespace pharm::dialup {

namespace {

const QString kDialedHandle = QStringLiteral("scripted/dialed");

// parse compares script words with these names and the trace prints them, so changing one changes
// the script syntax too.
QString outcomeName(ScriptedDialUp::Outcome o) {
    switch (o) {
    case ScriptedDialUp::Outcome::Busy:
        return QStringLiteral("busy");
    case ScriptedDialUp::Outcome::NoTone:
        return QStringLiteral("notone");
    case ScriptedDialUp::Outcome::Fail:
        return QStringLiteral("fail");
    case ScriptedDialUp::Outcome::Refused:
        return QStringLiteral("refused");
    case ScriptedDialUp::Outcome::Connect:
        return QStringLiteral("connect");
    }
    return {};
}

} // namespace

// Splits at commas, then each item at its first colon. "busy:2, connect, speed:33600" gives the
// steps Busy after 2 s and Connect after the default 1 s, and the speed 33600. The first bad item
// ends the parse with nullopt; success clears the error text.
std::optional<ScriptedDialUp::Script> ScriptedDialUp::parse(const QString& text, QString* error) {
    Script script;
    const auto bad = [&](const QString& item, const QString& why) {
        if (error)
            *error = QStringLiteral("dial-up script: \"%1\": %2").arg(item, why);
        return std::nullopt;
    };
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        // Empty items are skipped, so a trailing comma or an empty text is valid.
        if (item.isEmpty())
            continue;
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        // Only the word is lowercased; a connection name in the argument keeps its case and may
        // itself contain colons.
        const QString word = (colon < 0 ? item : item.left(colon)).trimmed().toLower();
        const QString arg = colon < 0 ? QString() : item.mid(colon + 1).trimmed();
        if (word == QLatin1String("entry") || word == QLatin1String("active")) {
            if (arg.isEmpty())
                return bad(item, QStringLiteral("a connection name is needed"));
            (word == QLatin1String("entry") ? script.entries : script.active).append(arg);
            continue;
        }
        if (word == QLatin1String("speed")) {
            bool ok = false;
            script.speed = arg.toULongLong(&ok);
            if (!ok)
                return bad(item, QStringLiteral("the speed is not a whole number"));
            continue;
        }
        Step step;
        bool known = false;
        for (Outcome o :
             {Outcome::Busy, Outcome::NoTone, Outcome::Fail, Outcome::Refused, Outcome::Connect}) {
            if (word == outcomeName(o)) {
                step.outcome = o;
                known = true;
            }
        }
        if (!known)
            return bad(item, QStringLiteral("unknown item"));
        // Without a colon the step keeps its default second. With one, a number from 0 up must
        // follow, so "busy:" is an error, and so is any argument to refused, which has no delay.
        if (colon >= 0) {
            bool ok = false;
            step.seconds = arg.toInt(&ok);
            if (!ok || step.seconds < 0 || step.outcome == Outcome::Refused)
                return bad(item, QStringLiteral("expected a number of seconds"));
        }
        script.steps.push_back(step);
    }
    if (error)
        error->clear();
    return script;
}

ScriptedDialUp::ScriptedDialUp(Script script, const Clock& clock, QObject* parent)
    : TDialUp(parent)
    , script_(std::move(script))
    , clock_(clock) {}

ScriptedDialUp::~ScriptedDialUp() = default;

// Succeeds whenever an entry name is set, whether or not the script lists that entry; the value is
// kept in memory only.
bool ScriptedDialUp::SetEntryUser(const QString& user) {
    if (entry_.isEmpty())
        return false;
    user_ = user;
    return true;
}

bool ScriptedDialUp::SetEntryPassword(const QString& password) {
    if (entry_.isEmpty())
        return false;
    password_ = password;
    return true;
}

void ScriptedDialUp::FindActiveConnections() {
    const ConnectionStatus status{dialstate::Connected, 0, QStringLiteral("modem"),
                                  QStringLiteral("ttyS0")};
    for (qsizetype i = 0; i < script_.active.size(); ++i)
        emit OnActiveConnection(QStringLiteral("scripted/active/%1").arg(i), status,
                                QStringLiteral("Connected"), script_.active[i], status.deviceType,
                                status.deviceName);
    // A line that Dial brought up is reported after the scripted ones, under its own handle.
    if (up_)
        emit OnActiveConnection(kDialedHandle, status, QStringLiteral("Connected"), entry_,
                                status.deviceType, status.deviceName);
}

int ScriptedDialUp::Dial() {
    HangUp();
    // The index is clamped to the last step: with "busy,connect", dials_ of 0 gives busy, 1 gives
    // connect, and 2 becomes min(2, 1) = 1, connect again. Refused dials use up a step too.
    const Step step = script_.steps.empty()
                          ? Step{}
                          : script_.steps[std::min<size_t>(dials_, script_.steps.size() - 1)];
    ++dials_;
    trace(QStringLiteral("dialing \"%1\": %2").arg(entry_, outcomeName(step.outcome)));
    if (step.outcome == Outcome::Refused)
        return dialerror::EntryNotFound;
    // Progress comes later, as from a real line: never from inside Dial.
    schedule(0, dialstate::OpenPort, 0);
    const int ms = step.seconds * 1000;
    switch (step.outcome) {
    case Outcome::Busy:
        schedule(ms, dialstate::Disconnected, dialerror::LineBusy);
        break;
    case Outcome::NoTone:
        schedule(ms, dialstate::Disconnected, dialerror::NoDialTone);
        break;
    case Outcome::Fail:
        schedule(ms, dialstate::Disconnected, dialerror::DeviceError);
        break;
    case Outcome::Connect:
    // Refused has already returned above; its label only completes the switch.
    case Outcome::Refused:
        schedule(ms, dialstate::Connected, 0);
        break;
    }
    return 0;
}

void ScriptedDialUp::schedule(int ms, int state, int error) {
    // Old timers are destroyed only when no callback is emitting. A handler that redials from
    // inside OnAsyncEvent gets here while its own timer, with the lambda still running, sits in
    // spent_.
    if (firing_ == 0)
        spent_.clear();
    auto timer = clock_.createTimer(ms, true);
    timer->onTimeout = [this, state, error] {
        if (state == dialstate::Connected) {
            // Set before the signal goes out, so handlers already see the line as up.
            up_ = true;
            trace(QStringLiteral("\"%1\" is up").arg(entry_));
        } else if (error != 0) {
            trace(QStringLiteral("\"%1\" failed: %2").arg(entry_).arg(error));
        }
        // A counter rather than a flag, so that emissions nested in one another still count as
        // firing until the outermost ends.
        ++firing_;
        emit OnAsyncEvent(state, error, error ? errorText(error) : QString());
        --firing_;
    };
    timer->start();
    pending_.push_back(std::move(timer));
}

void ScriptedDialUp::HangUp() {
    // The hook is taken out before it runs, so a HangUp called from within it doesn't run it
    // again. It runs while the timers and the up flag are still untouched.
    if (auto during = std::exchange(whileHangingUp, nullptr))
        during();
    // A handler may hang up from inside a timer's callback: keep the timers alive until then.
    for (auto& timer : pending_) {
        timer->stop();
        spent_.push_back(std::move(timer));
    }
    pending_.clear();
    // Only a line that was up counts as dropped; cancelling an attempt still in progress does not.
    if (up_) {
        up_ = false;
        ++dropped_;
        trace(QStringLiteral("\"%1\" hung up").arg(entry_));
    }
}

void ScriptedDialUp::trace(const QString& what) const {
    if (!trace_)
        return;
    std::fprintf(stderr, "scripted line: %s\n", what.toUtf8().constData());
    std::fflush(stderr);
}

QString ScriptedDialUp::errorText(int error) const {
    switch (error) {
    case dialerror::EntryNotFound:
        return QStringLiteral("The connection \"%1\" does not exist (scripted line)").arg(entry_);
    case dialerror::LineBusy:
        return QStringLiteral("The line is busy (scripted line)");
    case dialerror::NoDialTone:
        return QStringLiteral("There is no dial tone (scripted line)");
    default:
        return QStringLiteral("The dialing attempt failed (scripted line)");
    }
}

// The arguments make no difference, since the script has one speed for all connections.
void ScriptedDialUp::StartStatistics(bool, bool, const QString&, const QString&) {
    connectionSpeed_ = script_.speed;
}

// Lists the entry names first, then the active ones, each name once even if the script gives it as
// both.
void ScriptedDialUp::ListEntries() {
    entries_.clear();
    for (const QString& name : script_.entries + script_.active)
        if (!entries_.contains(name))
            entries_.append(name);
}

} // namespace pharm::dialup
