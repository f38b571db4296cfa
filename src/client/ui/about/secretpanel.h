#pragma once
// TSecretPanel: one line of text scrolling horizontally, round and round, a pixel a step; the
// text drawn lowered into the panel's face, no bevel. A click on it is a signal.

#include <QString>
#include <QTimer>
#include <QWidget>

namespace pharm::ui {

class TSecretPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSecretPanel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }

    // Scrolling, one step every interval() milliseconds.
    void start();
    void stop();
    bool active() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }

    // Where the text's left edge is, in the panel; a step moves it one pixel left, and once
    // the text has left the panel it comes in again from the right edge.
    int offset() const { return offset_; }
    void step();
    int textWidth() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    QTimer timer_;
    int offset_ = 0;
};

} // namespace pharm::ui
