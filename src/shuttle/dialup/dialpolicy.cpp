/*
 * Gets the line up for the session: looks for an open connection of the chosen entry or dials it,
 * and repeats failed calls until the attempts run out. Results come back as signals of the TDialUp
 * object. A connected event runs the current job at once or after a countdown; an error hangs up
 * and starts the redial pause, whose timer dials again. PrepareEntry() has to come first, since
 * the search compares names with the entry set there.
 */
#include "dialup/dialpolicy.h"

#include "pharm/format.h"

#include <QLocale>

namespace pharm {

namespace {
const QString kGiveUp = QStringLiteral("Не могу установить соединение с интернетом");
const QString kSettling = QStringLiteral("Ожидание полного соединения: ");
} // namespace

TDialPolicy::TDialPolicy(TDialUp& dialUp, DialUpHost& host, const Clock& clock, QObject* parent)
    : QObject(parent)
    , dialUp_(dialUp)
    , host_(host)
    , clock_(clock)
    , RedialTimer(clock.createTimer(1000))
    , SettleTimer(clock.createTimer(1000)) {
    RedialTimer->onTimeout = [this] { RedialTimerTimer(); };
    SettleTimer->onTimeout = [this] { SettleTimerTimer(); };
    connect(&dialUp_, &TDialUp::OnActiveConnection, this, &TDialPolicy::DialUpActiveConnection);
    connect(&dialUp_, &TDialUp::OnAsyncEvent, this, &TDialPolicy::DialUpAsyncEvent);
}

TDialPolicy::~TDialPolicy() = default;

void TDialPolicy::PrepareEntry(const QString& entry, bool myParams, const QString& user,
                               const QString& password) {
    dialUp_.SetEntry(entry);
    if (!myParams)
        return;
    // These calls carry no entry name, so the entry has to be selected before them.
    dialUp_.SetEntryUser(user);
    dialUp_.SetEntryPassword(password);
}

QString TDialPolicy::timeNow() const {
    return formatLongTime(clock_.now().time());
}

QString TDialPolicy::SpeedText(quint64 bitsPerSecond) {
    // Width 8 with one decimal and the locale's decimal separator, never grouped.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Padded on the left to 8 characters: 57344 bit/s gives 56.0 with four blanks in front, then
    // the unit.
    return QStringLiteral("%1 kbps").arg(locale.toString(double(bitsPerSecond) / 1024, 'f', 1), 8);
}

bool TDialPolicy::FindActiveConnection() {
    // The answer arrives through DialUpActiveConnection(), which sets the flag while the search
    // call runs; clearing it first keeps an earlier hit from counting.
    found_ = false;
    dialUp_.FindActiveConnections();
    return found_;
}

void TDialPolicy::DialUpActiveConnection(const QString& handle, const TConnectionStatus&,
                                         const QString&, const QString& entryName, const QString&,
                                         const QString& deviceName) {
    // The name must match exactly, case included. If several connections match, the last one
    // reported supplies the handle and device name.
    if (entryName != dialUp_.Entry())
        return;
    found_ = true;
    Handle = handle;
    DeviceName = deviceName;
}

void TDialPolicy::BeginDial() {
    host_.AppendLine(timeNow() + QStringLiteral(" Устанавливаем соединение с интернетом"));
    host_.AppendLine(QStringLiteral("Попытка %1 из %2").arg(AttemptNumber).arg(MaxAttempts));
    host_.PlayTelephone();
    dial();
}

void TDialPolicy::dial() {
    // Set before the call, so that an event delivered from within Dial() can still move the phase
    // on.
    phase_ = Phase::Dialing;
    const int refused = dialUp_.Dial();
    if (refused == 0)
        return;
    // Nothing will follow a refused request; say so instead of showing the attempt for ever.
    host_.WriteLog(dialUp_.ErrorText(refused));
    host_.AppendLine(kGiveUp);
    phase_ = Phase::GivenUp;
}

void TDialPolicy::DialUpAsyncEvent(int state, int error, const QString& messageText) {
    if (state == dialstate::Connected) {
        dialUp_.StartStatistics(true, true, DeviceName, Handle);
        host_.SetSpeedText(SpeedText(dialUp_.ConnectionSpeed()));
        host_.AppendLine(timeNow() + QStringLiteral(" Соединение установлено"));
        if (PauseAfterDial <= 0) {
            phase_ = Phase::Connected;
            host_.RunCurrentJob();
        } else {
            phase_ = Phase::Settling;
            settleCountdown_ = PauseAfterDial;
            SettleTimer->start();
            // Appended as a line of its own, because each settling tick overwrites the last line.
            host_.AppendLine(kSettling + QString::number(PauseAfterDial));
        }
    }
    if (error != 0 && !host_.Stopped()) {
        host_.WriteLog(messageText);
        if (error == dialerror::LineBusy)
            host_.AppendLine(QStringLiteral("Линия занята"));
        else if (error == dialerror::NoDialTone)
            host_.AppendLine(QStringLiteral("Нет гудка в линии"));
        dialUp_.HangUp();
        ++AttemptNumber;
        // The number already stands for the next call: with MaxAttempts 50, the failure of attempt
        // 50 makes it 51 and ends the dialing.
        if (AttemptNumber > MaxAttempts) {
            host_.AppendLine(kGiveUp);
            phase_ = Phase::GivenUp;
        } else if (host_.Stopped()) {
            // "Прервать" was pressed while the line was dropping: no pause, no redial.
            phase_ = Phase::Idle;
        } else {
            // An empty line for the pause countdown to overwrite; without it the first tick would
            // erase the message above.
            host_.AppendLine(QString());
            // Every pause lasts the full ten seconds, also after one cut short by "Прервать".
            redialCount_ = 0;
            phase_ = Phase::Pausing;
            RedialTimer->start();
        }
    }
}

void TDialPolicy::RedialTimerTimer() {
    ++redialCount_;
    host_.ReplaceLastLine(
        QStringLiteral("Пауза между звонками %1").arg(RedialPause - redialCount_));
    // Ticks 1 to 9 show 9 down to 1; the tenth goes on to replace its 0 with the attempt line and
    // dials.
    if (redialCount_ < RedialPause)
        return;
    redialCount_ = 0;
    RedialTimer->stop();
    host_.ReplaceLastLine(
        QStringLiteral("%1 Попытка %2 из %3").arg(timeNow()).arg(AttemptNumber).arg(MaxAttempts));
    dial();
}

void TDialPolicy::SettleTimerTimer() {
    // The tick that shows 0 does not start the job, the one after it does: a pause of 3 shows 2,
    // 1, 0 and runs the job on the fourth tick.
    if (settleCountdown_ > 0) {
        --settleCountdown_;
        host_.ReplaceLastLine(kSettling + QString::number(settleCountdown_));
        return;
    }
    SettleTimer->stop();
    phase_ = Phase::Connected;
    host_.RunCurrentJob();
}

void TDialPolicy::Stop(bool hangUp) {
    RedialTimer->stop();
    if (phase_ == Phase::Pausing || phase_ == Phase::Dialing)
        phase_ = Phase::Idle;
    if (hangUp)
        dialUp_.HangUp();
}

} // namespace pharm
