/*
 * Drives dial-up from the first attempt to the start of the host's job, retrying failed attempts
 * after a pause. beginDial announces the attempt and calls dial; the outcome comes back later
 * through asyncEvent, which runs the job, starts the settling countdown, gives up, or starts the
 * pause whose last tick calls dial again. phase_ records where this stands, and both countdowns
 * rewrite the last line shown by the host once per timer tick.
 */
#include "pharm/dialup/dialpolicy.h"

#include "pharm/format.h"

#include <QLocale>

namespace pharm::dialup {

namespace {
const QString kGiveUp = QStringLiteral("Не могу установить соединение с интернетом");
const QString kSettling = QStringLiteral("Ожидание полного соединения: ");
} // namespace

DialPolicy::DialPolicy(TDialUp& dialUp, DialUpHost& host, const Clock& clock, QObject* parent)
    : QObject(parent)
    , dialUp_(dialUp)
    , host_(host)
    , clock_(clock)
    , RedialTimer(clock.createTimer(1000))
    , SettleTimer(clock.createTimer(1000)) {
    RedialTimer->onTimeout = [this] { redialTick(); };
    SettleTimer->onTimeout = [this] { settleTick(); };
    connect(&dialUp_, &TDialUp::OnActiveConnection, this, &DialPolicy::activeConnection);
    connect(&dialUp_, &TDialUp::OnAsyncEvent, this, &DialPolicy::asyncEvent);
}

DialPolicy::~DialPolicy() = default;

// The entry is selected first because the user name and password are stored in whichever entry is
// current. Without myParams the entry keeps the credentials it has.
void DialPolicy::prepareEntry(const QString& entry, bool myParams, const QString& user,
                              const QString& password) {
    dialUp_.SetEntry(entry);
    if (!myParams)
        return;
    dialUp_.SetEntryUser(user);
    dialUp_.SetEntryPassword(password);
}

QString DialPolicy::timeNow() const {
    return formatLongTime(clock_.now().time());
}

QString DialPolicy::speedText(quint64 bitsPerSecond) {
    // Width 8 with one decimal and the locale's decimal separator, never grouped.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // 56000 bits per second give 54.6875, shown as 54.7 and padded on the left to eight
    // characters.
    return QStringLiteral("%1 kbps").arg(locale.toString(double(bitsPerSecond) / 1024, 'f', 1), 8);
}

// Works only because activeConnection runs inside the FindActiveConnections call and sets found_
// before it returns.
bool DialPolicy::findActiveConnection() {
    found_ = false;
    dialUp_.FindActiveConnections();
    return found_;
}

void DialPolicy::activeConnection(const QString& handle, const ConnectionStatus&, const QString&,
                                  const QString& entryName, const QString&,
                                  const QString& deviceName) {
    if (entryName != dialUp_.Entry())
        return;
    // With several matches the last one reported wins.
    found_ = true;
    Handle = handle;
    DeviceName = deviceName;
}

void DialPolicy::beginDial() {
    host_.appendLine(timeNow() + QStringLiteral(" Устанавливаем соединение с интернетом"));
    host_.appendLine(QStringLiteral("Попытка %1 из %2").arg(AttemptNumber).arg(MaxAttempts));
    host_.playTelephone();
    dial();
}

void DialPolicy::dial() {
    phase_ = Phase::Dialing;
    const int refused = dialUp_.Dial();
    if (refused == 0)
        return;
    // Nothing will follow a refused request; say so instead of showing the attempt for ever.
    host_.writeLog(dialUp_.errorText(refused));
    host_.appendLine(kGiveUp);
    phase_ = Phase::GivenUp;
}

void DialPolicy::asyncEvent(int state, int error, const QString& messageText) {
    if (state == dialstate::Connected) {
        dialUp_.StartStatistics(true, true, DeviceName, Handle);
        host_.setSpeedText(speedText(dialUp_.ConnectionSpeed()));
        host_.appendLine(timeNow() + QStringLiteral(" Соединение установлено"));
        if (PauseAfterDial <= 0) {
            phase_ = Phase::Connected;
            host_.runCurrentJob();
        } else {
            phase_ = Phase::Settling;
            settleCountdown_ = PauseAfterDial;
            SettleTimer->start();
            host_.appendLine(kSettling + QString::number(PauseAfterDial));
        }
    }
    // A failure reported once the host is stopped is ignored. Otherwise it counts: with
    // MaxAttempts 3, the third failure raises AttemptNumber to 4 and ends the series.
    if (error != 0 && !host_.stopped()) {
        host_.writeLog(messageText);
        if (error == dialerror::LineBusy)
            host_.appendLine(QStringLiteral("Линия занята"));
        else if (error == dialerror::NoDialTone)
            host_.appendLine(QStringLiteral("Нет гудка в линии"));
        dialUp_.HangUp();
        ++AttemptNumber;
        if (AttemptNumber > MaxAttempts) {
            host_.appendLine(kGiveUp);
            phase_ = Phase::GivenUp;
        } else if (host_.stopped()) {
            // "Прервать" was pressed while the line was dropping: no pause, no redial.
            phase_ = Phase::Idle;
        } else {
            host_.appendLine(QString());
            // Every pause lasts the full ten seconds, also after one cut short by "Прервать".
            redialCount_ = 0;
            phase_ = Phase::Pausing;
            RedialTimer->start();
        }
    }
}

// With RedialPause at 10 the line counts from 9 down to 0, and the tenth tick replaces that 0 with
// the attempt line and dials.
void DialPolicy::redialTick() {
    ++redialCount_;
    host_.replaceLastLine(
        QStringLiteral("Пауза между звонками %1").arg(RedialPause - redialCount_));
    if (redialCount_ < RedialPause)
        return;
    redialCount_ = 0;
    RedialTimer->stop();
    host_.replaceLastLine(
        QStringLiteral("%1 Попытка %2 из %3").arg(timeNow()).arg(AttemptNumber).arg(MaxAttempts));
    dial();
}

// The job starts on the tick after 0 was shown: a PauseAfterDial of 3 shows 2, 1, 0 and runs the
// job on the fourth tick.
void DialPolicy::settleTick() {
    if (settleCountdown_ > 0) {
        --settleCountdown_;
        host_.replaceLastLine(kSettling + QString::number(settleCountdown_));
        return;
    }
    SettleTimer->stop();
    phase_ = Phase::Connected;
    host_.runCurrentJob();
}

void DialPolicy::stop(bool hangUp) {
    RedialTimer->stop();
    // Set before HangUp, which may run the event loop while the line drops.
    if (phase_ == Phase::Pausing || phase_ == Phase::Dialing)
        phase_ = Phase::Idle;
    if (hangUp)
        dialUp_.HangUp();
}

} // namespace pharm::dialup
