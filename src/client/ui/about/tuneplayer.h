#pragma once
// The about box's music: a tracker module rendered by libopenmpt into frames that an audio
// output pulls, round and round, from the module's start until it is stopped. Without a sound
// device the player stays silent and says nothing.

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QIODevice;

namespace pharm::ui {

// Where rendered frames go: it pulls them from the source it is started on.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // The format the output takes; an invalid format when there is nothing to play on.
    virtual QAudioFormat format() const = 0;
    // Starts pulling from `source` (in format()); false when the output cannot play.
    virtual bool start(QIODevice* source) = 0;
    virtual void stop() = 0;
};

// The system's default sound device through QAudioSink; its format() is invalid when there is
// no device.
std::unique_ptr<AudioOutput> makeDeviceOutput();

// An output that plays into nothing: started, it pulls frames at the format's rate on a timer
// and drops them, as a sound device would. pull() takes frames at once, ahead of the clock.
class NullAudioOutput : public QObject, public AudioOutput {
public:
    // 44,100 Hz, stereo, 16-bit, unless told otherwise.
    explicit NullAudioOutput(const QAudioFormat& format = {});

    QAudioFormat format() const override { return format_; }
    bool start(QIODevice* source) override;
    void stop() override;

    bool running() const { return source_ != nullptr; }
    // Reads `frames` frames from the source now; returns how many it got.
    qint64 pull(qint64 frames);
    qint64 framesPulled() const { return pulled_; }

private:
    void tick();

    QAudioFormat format_;
    QIODevice* source_ = nullptr;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 pulled_ = 0;
    qint64 dueFrames_ = 0;
};

// The output each new player gets: the default sound device unless another factory is set
// (tests set the null output). Returns the factory that was in place.
using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
AudioOutputFactory setAudioOutputFactory(AudioOutputFactory factory);
std::unique_ptr<AudioOutput> makeAudioOutput();

class TunePlayer : public QObject {
public:
    enum class State {
        Stopped, // not started yet, or stopped
        Playing,
        Silent, // asked to play, but no output or the module did not load
    };

    TunePlayer(QByteArray module, std::unique_ptr<AudioOutput> output, QObject* parent = nullptr);
    ~TunePlayer() override;

    // Plays the module from its start, looping; a tune already playing starts again.
    // Returns whether it plays; no failure is reported otherwise.
    bool play();
    // Stops at once and lets the output go.
    void stop();

    State state() const { return state_; }
    // Seconds of the tune rendered since play() (across wraps), and how often it has wrapped
    // round to its start.
    double played() const;
    int loops() const { return loops_; }
    // The module's length in seconds once through (0 before it has loaded).
    double duration() const;
    AudioOutput& output() const { return *output_; }

private:
    class Stream;
    friend class Stream;
    // Renders frames into `data` (`frames` frames of the stream's format); returns how many.
    qint64 render(char* data, qint64 frames, const QAudioFormat& format);

    QByteArray data_;
    std::unique_ptr<AudioOutput> output_;
    struct Module;
    std::unique_ptr<Module> module_;
    std::unique_ptr<Stream> stream_;
    State state_ = State::Stopped;
    int loops_ = 0;
};

// The tune carried in the executable: the resource the about box plays.
QByteArray aboutTune();

} // namespace pharm::ui
