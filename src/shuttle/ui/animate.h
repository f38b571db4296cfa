#pragma once
// The small looping animations of the transfer window, drawn with QPainter: a magnifier
// searching over a server ("SearchServer"), a turning globe ("Earth") and a ringing telephone
// ("Telephone").

#include "pharm/shuttle/session.h"

#include <QTimer>
#include <QWidget>

#include <optional>

namespace pharm::shuttle {

class TAnimate : public QWidget {
public:
    explicit TAnimate(QWidget* parent = nullptr);

    void play(Animation animation);
    void stop();
    bool active() const { return timer_.isActive(); }
    std::optional<Animation> current() const { return current_; }

    QSize sizeHint() const override { return {64, 64}; }

    // Frames per loop.
    static constexpr int kFrames = 36;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    std::optional<Animation> current_;
    int frame_ = 0;
};

} // namespace pharm::shuttle
