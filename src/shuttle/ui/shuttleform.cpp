/*
 * Builds the transfer window in code and passes calls both ways between it and the session. Button
 * presses and closing go to session_ when one is set; what the session reports comes back through
 * the SessionView methods, which write into the controls. Progress takes two calls in order: a
 * WorkBegin method stores the total in maximum_, then the Work methods measure their counts
 * against it. HTTP and FTP share that path and differ only in their text.
 */
#include "shuttleform.h"

#include "animate.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <climits>

namespace pharm::shuttle {

// CustomizeWindowHint turns off the default title bar buttons, so only those listed appear. There
// is no maximise button, which suits the fixed size set below.
TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Получение файлов через интернет"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 0);
    root->setSpacing(4);

    Panel = new QFrame(this);
    Panel->setFrameShape(QFrame::StyledPanel);
    auto* top = new QHBoxLayout(Panel);
    top->setContentsMargins(6, 6, 6, 6);

    TimePanel = new QLabel(QStringLiteral("00:00:00"), Panel);
    TimePanel->setObjectName(QStringLiteral("TimePanel"));
    TimePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    TimePanel->setAlignment(Qt::AlignCenter);
    QFont digits(QStringLiteral("Lucida Console"));
    // If the named font is not installed, this hint asks Qt for another monospaced one, so the
    // digits keep their places as the time runs.
    digits.setStyleHint(QFont::Monospace);
    digits.setPointSize(18);
    digits.setBold(true);
    TimePanel->setFont(digits);
    // A label does not normally fill itself with its Window colour; without this the dark
    // background set below would not show.
    TimePanel->setAutoFillBackground(true);
    QPalette tp = TimePanel->palette();
    tp.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    tp.setColor(QPalette::WindowText, QColor(0x80, 0xD0, 0xFF));
    TimePanel->setPalette(tp);
    TimePanel->setMinimumWidth(150);
    TimePanel->setFixedHeight(44);
    top->addWidget(TimePanel);

    auto* buttons = new QVBoxLayout;
    StopBtn = new QPushButton(style()->standardIcon(QStyle::SP_BrowserStop),
                              QStringLiteral("Прервать"), Panel);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    ResumeBtn = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload),
                                QStringLiteral("Продолжить"), Panel);
    ResumeBtn->setObjectName(QStringLiteral("ResumeBtn"));
    buttons->addWidget(StopBtn);
    buttons->addWidget(ResumeBtn);
    top->addLayout(buttons);
    top->addStretch();

    Animate = new TAnimate(Panel);
    Animate->setObjectName(QStringLiteral("Animate"));
    Animate->setToolTip(QStringLiteral("Программа для получения файлов.\n"
                                       "получение:  HTTP, FTP\n"
                                       "отправка:   FTP\n"
                                       "версия: 3.0"));
    top->addWidget(Animate);
    root->addWidget(Panel);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QPalette mp = Memo->palette();
    mp.setColor(QPalette::Base, Qt::black);
    mp.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
    Memo->setPalette(mp);
    Memo->setFixedHeight(150);
    root->addWidget(Memo);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(16);
    root->addWidget(ProgressBar);

    auto* status = new QFrame(this);
    status->setObjectName(QStringLiteral("StatusBar"));
    auto* sl = new QHBoxLayout(status);
    sl->setContentsMargins(0, 0, 0, 2);
    sl->setSpacing(2);
    const int widths[3] = {175, 85, 40};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(status);
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A fixed width sets minimum and maximum alike. For panel 0 the maximum is lifted again
        // after the loop, or its stretch factor could not widen it.
        StatusPanels[i]->setFixedWidth(i == 0 ? widths[i] : widths[i]);
        if (i > 0)
            StatusPanels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        sl->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
    }
    // The first panel takes what the others leave.
    StatusPanels[0]->setMinimumWidth(widths[0]);
    StatusPanels[0]->setMaximumWidth(QWIDGETSIZE_MAX);
    StatusPanels[2]->setText(QStringLiteral("v 3.0"));
    root->addWidget(status);

    connect(StopBtn, &QPushButton::clicked, this, [this] { StopBtnClick(); });
    connect(ResumeBtn, &QPushButton::clicked, this, [this] { ResumeBtnClick(); });

    setButtons(true, false);
    // A fixed size: the design size is both the minimum and the maximum.
    resize(420, sizeHint().height());
    // The height comes from sizeHint(), so this has to follow the adding of the last control to
    // the layout.
    setFixedSize(size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

QStringList TMainForm::lines() const {
    QStringList out;
    for (QTextBlock b = Memo->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    // An empty document still has one empty block; without this test it would give one empty line
    // instead of an empty list.
    if (out.size() == 1 && out[0].isEmpty() && Memo->document()->isEmpty())
        out.clear();
    return out;
}

// The buttons are set after StopSession() returns, so whatever was done to them during that call,
// the window ends up offering only to resume.
void TMainForm::StopBtnClick() {
    if (session_)
        session_->StopSession(true);
    setButtons(false, true);
    stopAnimation();
}

// Here the buttons come first, so that a setButtons() call made during ResumeSession() has the
// last word.
void TMainForm::ResumeBtnClick() {
    setButtons(true, false);
    if (session_)
        session_->ResumeSession();
}

void TMainForm::appendLine(const QString& line) {
    Memo->appendPlainText(line);
    Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
}

void TMainForm::replaceLastLine(const QString& line) {
    if (Memo->document()->isEmpty()) {
        appendLine(line);
        return;
    }
    // Inserting over the selected text keeps the block itself, so the number of lines stays the
    // same as long as the new text holds no line break.
    QTextCursor c(Memo->document()->lastBlock());
    c.movePosition(QTextCursor::StartOfBlock);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(line);
}

void TMainForm::setElapsedText(const QString& text) {
    TimePanel->setText(text);
}
void TMainForm::playAnimation(Animation animation) {
    Animate->play(animation);
}
void TMainForm::stopAnimation() {
    Animate->stop();
}
void TMainForm::setSpeedText(const QString& text) {
    StatusPanels[1]->setText(text);
}

void TMainForm::setButtons(bool stopEnabled, bool resumeEnabled) {
    StopBtn->setEnabled(stopEnabled);
    ResumeBtn->setEnabled(resumeEnabled);
}

// A negative size means the total is unknown, and setPosition() tests maximum_ for that. The
// status text keeps its old content until the next setPosition().
void TMainForm::setMaximum(qint64 size) {
    maximum_ = size;
    position_ = 0;
    if (size < 0) {
        ProgressBar->setRange(0, 0); // unknown: a busy bar
        return;
    }
    // A thousand steps whatever the size: the bar counts in int, which a qint64 byte count could
    // overflow.
    ProgressBar->setRange(0, 1000);
    ProgressBar->setValue(0);
}

void TMainForm::setPosition(qint64 count, const QString& format) {
    if (maximum_ < 0) {
        position_ = count;
        // Without a total the text is cut before " из ", so "Принято %1 из %2" with 1250 becomes
        // "Принято 1250". A format passed in here needs that separator.
        StatusPanels[0]->setText(format.section(QStringLiteral(" из "), 0, 0).arg(position_));
        return;
    }
    // The bar never goes past its maximum, and the text says what the bar shows.
    position_ = qBound<qint64>(0, count, maximum_);
    // With a maximum of 5000, a count of 1250 gives 250 steps, and 6000 is first cut to 5000 and
    // gives 1000. A maximum of 0 is kept away from the division and leaves the bar empty.
    ProgressBar->setValue(maximum_ > 0 ? int(position_ * 1000 / maximum_) : 0);
    StatusPanels[0]->setText(format.arg(position_).arg(maximum_));
}

void TMainForm::httpWorkBegin(qint64 size) {
    setMaximum(size);
}
void TMainForm::httpWork(qint64 count) {
    setPosition(count, QStringLiteral("Принято %1 из %2"));
}
void TMainForm::ftpWorkBegin(qint64 size) {
    setMaximum(size);
}
void TMainForm::ftpWork(qint64 count) {
    setPosition(count, QStringLiteral("Передано %1 из %2"));
}

// close() leads to closeEvent(), so a session that asks for this gets its own close() called in
// turn.
void TMainForm::closeWindow() {
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (session_)
        session_->close();
    event->accept();
}

} // namespace pharm::shuttle
