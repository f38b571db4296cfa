/*
 * Paints each tool picture in code and hands it out as a QIcon holding a 32-pixel and a 16-pixel
 * pixmap. The path runs from toolIcon, which prepares a transparent pixmap, to draw, which picks
 * the picture and borrows sheet, lines and arrowDown for shapes that several pictures share. Later
 * shapes cover earlier ones, and the pen and brush set by one step stay in force for the next, so
 * the order of calls within a picture matters. QPixmap needs a running QGuiApplication, so
 * toolIcon must not be called before one exists.
 */
#include "toolicons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace pharm::ui {
namespace {

// The coordinates below are literal numbers for a 32 by 32 square, so changing this constant alone
// enlarges the canvas but not the drawings.
constexpr int kSize = 32;

const QColor kInk(40, 48, 64);
const QColor kPaper(250, 250, 244);
const QColor kBlue(46, 110, 190);
const QColor kGreen(40, 150, 70);
const QColor kRed(200, 50, 40);
const QColor kAmber(225, 160, 40);

// Cuts the top right corner by 7 units and draws the two inner edges of the fold. The ink pen and
// paper brush are still set on return.
void sheet(QPainter& p, const QRectF& r) {
    QPainterPath path;
    const qreal fold = 7;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kPaper);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Strokes sit at top + i * step: top 16, count 4 and step 4 give y = 16, 20, 24 and 28. Only the
// pen changes; the caller's brush survives.
void lines(QPainter& p, qreal left, qreal right, qreal top, int count, qreal step) {
    p.setPen(QPen(kInk.lighter(180), 1.5));
    for (int i = 0; i < count; ++i)
        p.drawLine(QPointF(left, top + i * step), QPointF(right, top + i * step));
}

// The tip is at (cx, bottom), under a head 16 wide and 8 high, so bottom must lie more than 8
// below top for a shaft to remain. With cx = 23 the head spans x = 15 to 31, just inside the
// canvas.
void arrowDown(QPainter& p, const QColor& c, qreal cx, qreal top, qreal bottom) {
    QPainterPath a;
    a.moveTo(cx - 3.5, top);
    a.lineTo(cx + 3.5, top);
    a.lineTo(cx + 3.5, bottom - 8);
    a.lineTo(cx + 8, bottom - 8);
    a.lineTo(cx, bottom);
    a.lineTo(cx - 8, bottom - 8);
    a.lineTo(cx - 3.5, bottom - 8);
    a.closeSubpath();
    p.setPen(QPen(c.darker(140), 1));
    p.setBrush(c);
    p.drawPath(a);
}

// Expects a fresh painter on a transparent canvas. A value without a case here paints nothing and
// would give an empty icon.
void draw(QPainter& p, ToolIcon which) {
    switch (which) {
    case ToolIcon::GetPrice: // a list with an arrow coming down into it
        sheet(p, QRectF(4, 8, 20, 22));
        lines(p, 8, 20, 16, 4, 4);
        arrowDown(p, kGreen, 23, 1, 22);
        break;
    case ToolIcon::OpenPrice: { // a table
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kPaper);
        p.drawRect(QRectF(3, 5, 26, 22));
        // The inset of 0.75 is half the 1.5 pen width, so the header band touches the frame
        // without covering it.
        p.fillRect(QRectF(3.75, 5.75, 24.5, 5), kBlue);
        p.setPen(QPen(kInk.lighter(170), 1));
        // Gives rows at y = 16, 21 and 26, all above the bottom edge at 27.
        for (int y = 16; y < 27; y += 5)
            p.drawLine(QPointF(4, y), QPointF(28, y));
        p.drawLine(QPointF(13, 11), QPointF(13, 26.5));
        p.drawLine(QPointF(21, 11), QPointF(21, 26.5));
        break;
    }
    case ToolIcon::ViewOrder: // a list under a magnifier
        sheet(p, QRectF(3, 3, 20, 25));
        lines(p, 7, 19, 10, 4, 4);
        p.setPen(QPen(kInk, 3));
        // The partly transparent fill lets the text lines show through the lens.
        p.setBrush(QColor(200, 225, 255, 180));
        p.drawEllipse(QPointF(20, 18), 6.5, 6.5);
        p.setPen(QPen(kAmber.darker(130), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(25, 23), QPointF(29.5, 27.5));
        break;
    case ToolIcon::SendOrder: { // a paper plane
        QPainterPath plane;
        plane.moveTo(2, 15);
        plane.lineTo(30, 3);
        plane.lineTo(22, 28);
        plane.lineTo(15, 19);
        plane.closeSubpath();
        p.setPen(QPen(kBlue.darker(150), 1.5));
        p.setBrush(QColor(225, 238, 255));
        p.drawPath(plane);
        p.drawLine(QPointF(30, 3), QPointF(15, 19));
        // The path stays open: filling closes it implicitly, while the pen leaves the edge from
        // the last point back to the first undrawn.
        QPainterPath fold;
        fold.moveTo(15, 19);
        fold.lineTo(14, 27);
        fold.lineTo(18.5, 23.5);
        p.setBrush(kBlue);
        p.drawPath(fold);
        break;
    }
    case ToolIcon::DelOrder: // a blank sheet with a star: a new order
        sheet(p, QRectF(5, 3, 20, 26));
        p.setPen(QPen(kAmber.darker(120), 1));
        p.setBrush(kAmber);
        {
            QPainterPath star;
            // Ten points, 36 degrees apart, alternate between radius 8 and 3.5. The first angle is
            // -90 degrees, which points up because y grows downwards: i = 0 gives (22, 14), i = 5
            // gives (22, 25.5).
            for (int i = 0; i < 10; ++i) {
                const double a = -M_PI / 2 + i * M_PI / 5;
                const double r = (i % 2) ? 3.5 : 8;
                const QPointF pt(22 + r * std::cos(a), 22 + r * std::sin(a));
                // The first point has to be a moveTo, since a lineTo on an empty path would start
                // from (0, 0).
                i ? star.lineTo(pt) : star.moveTo(pt);
            }
            star.closeSubpath();
            p.drawPath(star);
        }
        break;
    case ToolIcon::OldOrders: // an archive box
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(QColor(196, 150, 100));
        p.drawRect(QRectF(5, 12, 22, 16));
        p.setBrush(QColor(170, 124, 78));
        p.drawRect(QRectF(3, 6, 26, 6));
        p.setBrush(kPaper);
        p.drawRoundedRect(QRectF(12, 16, 8, 4), 1.5, 1.5);
        break;
    case ToolIcon::OpenNews: // a newspaper
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kPaper);
        p.drawRect(QRectF(3, 5, 26, 22));
        p.fillRect(QRectF(6, 8, 20, 4), kRed);
        p.fillRect(QRectF(6, 15, 9, 9), QColor(170, 190, 210));
        lines(p, 18, 26, 16, 3, 3.5);
        break;
    case ToolIcon::Print: // a printer with a sheet
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kPaper);
        p.drawRect(QRectF(9, 3, 14, 9));
        p.setBrush(QColor(150, 156, 168));
        // The body hides the lower edge of the input sheet, and the output sheet drawn afterwards
        // lies over the body.
        p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(9, 19, 14, 10));
        lines(p, 12, 20, 23, 2, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(25, 15), 1.5, 1.5);
        break;
    case ToolIcon::ShowOptions: { // a gear
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(QColor(150, 160, 175));
        QPainterPath gear;
        const int teeth = 8;
        // Even steps are teeth at radius 14, odd steps gaps at 10.5. Each adds two points 0.18
        // radians either side of its angle, which makes the flat ends; 0.18 is under half the 22.5
        // degree step, so neighbours do not cross.
        for (int i = 0; i < teeth * 2; ++i) {
            const double a0 = i * M_PI / teeth;
            const double r = (i % 2) ? 10.5 : 14;
            const QPointF pt1(16 + r * std::cos(a0 - 0.18), 16 + r * std::sin(a0 - 0.18));
            const QPointF pt2(16 + r * std::cos(a0 + 0.18), 16 + r * std::sin(a0 + 0.18));
            i ? gear.lineTo(pt1) : gear.moveTo(pt1);
            gear.lineTo(pt2);
        }
        gear.closeSubpath();
        gear.addEllipse(QPointF(16, 16), 4.5, 4.5);
        // With the odd-even rule the inner circle counts as outside, so the hub stays a
        // transparent hole.
        gear.setFillRule(Qt::OddEvenFill);
        p.drawPath(gear);
        break;
    }
    case ToolIcon::Save: // a floppy disk
        p.setPen(QPen(kInk, 1.5));
        p.setBrush(kBlue);
        p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(9, 4, 14, 9));
        p.fillRect(QRectF(18, 6, 3, 5), kInk);
        // Still filled with the paper brush, as fillRect uses its own colour and leaves the
        // painter's brush alone.
        p.drawRect(QRectF(8, 17, 16, 11));
        break;
    case ToolIcon::Delete: // a red cross
        p.setPen(QPen(kRed, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(24, 24));
        p.drawLine(QPointF(24, 8), QPointF(8, 24));
        break;
    }
}

} // namespace

QIcon toolIcon(ToolIcon which) {
    QIcon icon;
    // Both rounds paint at full size; the 16-pixel version is a smooth reduction of the same
    // picture, so there is one set of coordinates to maintain.
    for (const int size : {kSize, 16}) {
        QPixmap pm(kSize, kSize);
        // A new QPixmap has undefined content, so it must be cleared before painting.
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is copied or scaled below.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            draw(p, which);
        }
        icon.addPixmap(size == kSize
                           ? pm
                           : pm.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return icon;
}

} // namespace pharm::ui
