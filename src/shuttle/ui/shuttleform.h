#pragma once
// TMainForm, the transfer tool's one window: elapsed time, the buttons "Прервать" and
// "Продолжить", the animation, the message area, the progress bar and three status panels
// (progress text, dial-up speed, version). It shows what the session reports; closing it ends
// the program.

#include "pharm/shuttle/session.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QFrame;

namespace pharm::shuttle {

class TAnimate;

class TMainForm : public QWidget, public SessionView {
public:
    explicit TMainForm(QWidget* parent = nullptr);

    // The session the buttons and closing act upon; may stay null (nothing to do).
    void setSession(TGetData* session) { session_ = session; }

    // The window's controls, named as in the window description.
    QFrame* Panel = nullptr;
    QLabel* TimePanel = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* ResumeBtn = nullptr;
    TAnimate* Animate = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};

    QStringList lines() const;

    void StopBtnClick();
    void ResumeBtnClick();

    // SessionView
    void appendLine(const QString& line) override;
    void replaceLastLine(const QString& line) override;
    void setElapsedText(const QString& text) override;
    void playAnimation(Animation animation) override;
    void stopAnimation() override;
    void setSpeedText(const QString& text) override;
    void setButtons(bool stopEnabled, bool resumeEnabled) override;
    void httpWorkBegin(qint64 size) override;
    void httpWork(qint64 count) override;
    void ftpWorkBegin(qint64 size) override;
    void ftpWork(qint64 count) override;
    void closeWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setMaximum(qint64 size);
    void setPosition(qint64 count, const QString& format);

    TGetData* session_ = nullptr;
    qint64 maximum_ = 100;
    qint64 position_ = 0;
};

} // namespace pharm::shuttle
