/*
 * Draws one line of text at a moving offset and reports left clicks on it. A timer calls step(),
 * which shifts the offset and requests a repaint, and paintEvent draws from that offset. Setting a
 * text does not start the movement; start() does.
 */
#include "secretpanel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace pharm::ui {

TSecretPanel::TSecretPanel(QWidget* parent)
    : QWidget(parent) {
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, &TSecretPanel::step);
}

void TSecretPanel::setText(const QString& text) {
    text_ = text;
    offset_ = 0;
    update();
}

void TSecretPanel::start() {
    timer_.start();
}

void TSecretPanel::stop() {
    timer_.stop();
}

int TSecretPanel::textWidth() const {
    return QFontMetrics(font()).horizontalAdvance(text_);
}

// At 50 ms a step the text moves 20 pixels a second. A text 300 wide in a panel 262 wide runs down
// to offset -300; the next step gives -301, which is replaced by 262.
void TSecretPanel::step() {
    --offset_;
    if (offset_ + textWidth() < 0)
        offset_ = width();
    update();
}

void TSecretPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // drawText() takes the baseline, not the top. With height 37, ascent 13 and descent 3 this
    // gives 23, so the text spans 10 to 26 and sits centred.
    const int y = (r.height() + QFontMetrics(font()).ascent() - QFontMetrics(font()).descent()) / 2;
    // Lowered: the light edge a pixel below and right, the text in shadow over it.
    p.setPen(palette().color(QPalette::Light));
    p.drawText(offset_ + 1, y + 1, text_);
    p.setPen(palette().color(QPalette::Dark));
    p.drawText(offset_, y, text_);
}

void TSecretPanel::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing the button outside the panel cancels the click, as with an ordinary button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

} // namespace pharm::ui
