/*
 * Draws one of three looping animations in a fixed-size widget: a turning globe, a server rack
 * under a circling magnifier, or a ringing telephone. A timer advances the frame counter and
 * requests a repaint; painting turns the counter into an angle and hands it, the counter or both
 * to a drawing function. Those functions keep no state between frames, so a picture depends only
 * on the box and the frame. Nothing is painted until an animation has been chosen.
 */
#include "animate.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace pharm::shuttle {
namespace {

constexpr double kPi = 3.14159265358979323846;

void drawEarth(QPainter& p, const QRectF& box, double phase) {
    const QPointF c = box.center();
    // The radius comes from the width alone, so the box must be at least as high as it is wide or
    // the globe is cut off.
    const double r = box.width() / 2 - 2;
    QRadialGradient sea(c - QPointF(r / 3, r / 3), r * 1.4);
    sea.setColorAt(0, QColor(120, 190, 255));
    sea.setColorAt(1, QColor(10, 50, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(sea);
    p.drawEllipse(c, r, r);

    // Land: points of latitude and longitude, seen on the front half only.
    static const double land[][2] = {
        {0.6, 0.2}, {0.5, 0.4},  {0.3, 0.3},  {0.1, 0.5},  {-0.2, 0.6}, {-0.4, 0.5},
        {0.7, 2.0}, {0.5, 2.2},  {0.4, 2.5},  {0.2, 2.3},  {-0.1, 2.6}, {0.8, 3.6},
        {0.6, 3.9}, {0.4, 4.2},  {0.1, 4.0},  {-0.3, 4.4}, {-0.5, 4.6}, {0.3, 5.4},
        {0.0, 5.6}, {-0.6, 1.2}, {-0.7, 3.2}, {0.9, 1.0},  {0.2, 1.1},  {-0.3, 5.9},
    };
    p.setBrush(QColor(70, 170, 60));
    for (const auto& pt : land) {
        // Adding the phase to the longitude moves the land from left to right across the front.
        const double lat = pt[0], lon = pt[1] + phase;
        // Depth is the component pointing at the viewer: 1 at the centre of the disc, 0 at the
        // rim, negative on the hidden half.
        const double depth = std::cos(lat) * std::cos(lon);
        if (depth <= 0)
            continue;
        const QPointF at(c.x() + r * std::cos(lat) * std::sin(lon), c.y() - r * std::sin(lat));
        // Patches shrink towards the rim, from 0.22 r at depth 1 to 0.11 r near depth 0.
        const double size = r * 0.22 * (0.5 + depth / 2);
        p.drawEllipse(at, size, size * 0.8);
    }

    // Meridians and parallels.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    for (int k = 0; k < 6; ++k) {
        // Each ellipse shows a meridian and its opposite, so six at 30 degree steps go round the
        // whole globe. The cosine changes sign during a turn, hence the absolute value for the
        // radius.
        const double a = phase + k * kPi / 6;
        p.drawEllipse(c, r * std::abs(std::cos(a)), r);
    }
    for (double lat : {-0.5, 0.0, 0.5}) {
        const double y = c.y() - r * std::sin(lat);
        // The half-width r cos(lat) makes the line end on the rim: for latitude 0.5 it is about
        // 0.88 r, at a height of 0.48 r.
        const double w = r * std::cos(lat);
        p.drawLine(QPointF(c.x() - w, y), QPointF(c.x() + w, y));
    }
    p.setPen(QPen(QColor(0, 20, 60), 1.5));
    p.drawEllipse(c, r, r);
}

void drawServer(QPainter& p, const QRectF& box, int frame, double phase) {
    const double w = box.width(), h = box.height();
    // The server: three stacked units with blinking lights.
    const QRectF rack(box.left() + w * 0.18, box.top() + h * 0.2, w * 0.42, h * 0.62);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int u = 0; u < 3; ++u) {
        const QRectF unit(rack.left(), rack.top() + u * rack.height() / 3, rack.width(),
                          rack.height() / 3 - 2);
        QLinearGradient g(unit.topLeft(), unit.bottomLeft());
        g.setColorAt(0, QColor(190, 190, 200));
        g.setColorAt(1, QColor(120, 120, 135));
        p.setBrush(g);
        p.drawRoundedRect(unit, 2, 2);
        // Exactly one light is on at a time, for three frames: frames 0-2 light the top unit, 3-5
        // the bottom one, 6-8 the middle one.
        const bool on = ((frame / 3) + u) % 3 == 0;
        p.setBrush(on ? QColor(60, 255, 60) : QColor(20, 90, 20));
        p.drawEllipse(QPointF(unit.right() - 5, unit.center().y()), 2, 2);
        p.setPen(QPen(QColor(70, 70, 80), 1));
        p.drawLine(QPointF(unit.left() + 4, unit.center().y()),
                   QPointF(unit.right() - 10, unit.center().y()));
        // Puts the outline pen back, since the next unit's border is drawn before any other pen is
        // set.
        p.setPen(QPen(QColor(40, 40, 40), 1));
    }
    // The magnifier circles over it.
    const QPointF c(box.left() + w * 0.45 + w * 0.2 * std::cos(phase),
                    box.top() + h * 0.45 + h * 0.2 * std::sin(phase));
    const double r = w * 0.16;
    p.setPen(QPen(QColor(90, 60, 20), 4, Qt::SolidLine, Qt::RoundCap));
    // The handle starts at about 0.99 r from the centre, on the rim, and is drawn first so that
    // the lens covers its end.
    p.drawLine(c + QPointF(r * 0.7, r * 0.7), c + QPointF(r * 1.7, r * 1.7));
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.setBrush(QColor(200, 230, 255, 110));
    p.drawEllipse(c, r, r);
}

void drawTelephone(QPainter& p, const QRectF& box, int frame) {
    const double w = box.width(), h = box.height();
    // The handset, rocking a little while it rings.
    p.save();
    p.translate(box.left() + w * 0.4, box.top() + h * 0.55);
    // One swing takes six frames. Sampled at 60 degree steps, the angle runs 0, 6.9, 6.9, 0, -6.9,
    // -6.9 degrees.
    p.rotate(8 * std::sin(frame * 2 * kPi / 6));
    QPainterPath handset;
    handset.moveTo(-w * 0.3, -h * 0.05);
    handset.cubicTo(-w * 0.3, -h * 0.4, w * 0.3, -h * 0.4, w * 0.3, -h * 0.05);
    handset.lineTo(w * 0.18, h * 0.02);
    handset.cubicTo(w * 0.12, -h * 0.15, -w * 0.12, -h * 0.15, -w * 0.18, h * 0.02);
    handset.closeSubpath();
    p.setPen(QPen(QColor(20, 20, 20), 1.5));
    p.setBrush(QColor(200, 30, 30));
    p.drawPath(handset);
    // The base with its dial.
    QPainterPath base;
    // Still in the rotated coordinates, so the base and dial rock together with the handset.
    base.addRoundedRect(QRectF(-w * 0.26, h * 0.02, w * 0.52, h * 0.26), 4, 4);
    p.drawPath(base);
    p.setBrush(QColor(240, 240, 240));
    p.drawEllipse(QPointF(0, h * 0.15), w * 0.08, w * 0.08);
    // The waves below are placed in widget coordinates, so the shift and rotation must be undone
    // first.
    p.restore();
    // Sound waves, one more each beat.
    const int waves = (frame / 6) % 4;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(30, 120, 220), 2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 1; i <= waves; ++i) {
        const double rr = w * 0.1 * i;
        // Qt counts arc angles in sixteenths of a degree; this spans -45 to +45 degrees, opening
        // to the right.
        p.drawArc(QRectF(box.left() + w * 0.78 - rr, box.top() + h * 0.3 - rr, 2 * rr, 2 * rr),
                  -45 * 16, 90 * 16);
    }
}

} // namespace

TAnimate::TAnimate(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The wrap keeps the frame below kFrames, so the phase stays under one full turn.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void TAnimate::play(Animation animation) {
    current_ = animation;
    // Every call starts from the first frame, even when the same animation is already running.
    frame_ = 0;
    timer_.start();
    update();
}

void TAnimate::stop() {
    // The chosen animation and frame are kept, so the widget goes on showing the last picture,
    // frozen.
    timer_.stop();
    update();
}

void TAnimate::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (!current_)
        return;
    // Multiplying by the double first avoids an integer division of the frame by kFrames.
    const double phase = 2 * kPi * frame_ / kFrames;
    switch (*current_) {
    case Animation::Earth:
        drawEarth(p, box, phase);
        break;
    case Animation::SearchServer:
        drawServer(p, box, frame_, phase);
        break;
    case Animation::Telephone:
        drawTelephone(p, box, frame_);
        break;
    }
}

} // namespace pharm::shuttle
