/*
 * Loads a tracker module with libopenmpt and plays it through an interchangeable audio output.
 * Data is pulled: the output reads from Stream, whose readData calls TunePlayer::render, which
 * asks the module for the next frames. play() builds the module and stream and hands the stream to
 * the output. The output keeps only a plain pointer to the stream, so it must be stopped before
 * the stream is destroyed. Failures to find a format, load the module or start the output end in
 * the Silent state.
 */
#include "tuneplayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>

#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

// Outside any namespace, as Qt's resource initialisation wants it; the static library's
// resource object is otherwise dropped by the linker.
static void initAboutResources() {
    Q_INIT_RESOURCE(about);
}

namespace pharm::ui {

namespace {

QAudioFormat standardFormat() {
    QAudioFormat f;
    f.setSampleRate(44100);
    f.setChannelCount(2);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

// What the renderer writes: 16-bit or float samples, one, two or four channels.
bool renderable(const QAudioFormat& f) {
    const int ch = f.channelCount();
    return f.isValid() && f.sampleRate() > 0 && (ch == 1 || ch == 2 || ch == 4) &&
           (f.sampleFormat() == QAudioFormat::Int16 || f.sampleFormat() == QAudioFormat::Float);
}

class DeviceOutput : public AudioOutput {
public:
    DeviceOutput()
        : device_(QMediaDevices::defaultAudioOutput()) {}
    ~DeviceOutput() override { stop(); }

    // Prefers 44,100 Hz stereo 16-bit, then the device's own format if render() can write it. An
    // invalid format tells play() to stay silent.
    QAudioFormat format() const override {
        if (device_.isNull())
            return {};
        const QAudioFormat wanted = standardFormat();
        if (device_.isFormatSupported(wanted))
            return wanted;
        const QAudioFormat preferred = device_.preferredFormat();
        return renderable(preferred) ? preferred : QAudioFormat();
    }

    bool start(QIODevice* source) override {
        // Ends an earlier sink first, since it would go on reading from its old source.
        stop();
        const QAudioFormat f = format();
        if (!f.isValid())
            return false;
        sink_ = std::make_unique<QAudioSink>(device_, f);
        sink_->start(source);
        if (sink_->error() != QAudio::NoError) {
            stop();
            return false;
        }
        return true;
    }

    void stop() override {
        if (sink_) {
            sink_->stop();
            sink_.reset();
        }
    }

private:
    QAudioDevice device_;
    std::unique_ptr<QAudioSink> sink_;
};

// A static inside the function is built on first use, so the factory is ready even if another
// unit's static initialisation asks for it.
AudioOutputFactory& outputFactory() {
    static AudioOutputFactory factory = [] { return makeDeviceOutput(); };
    return factory;
}

// libopenmpt's warnings about a module go nowhere: a tune that does not load stays silent.
class NullBuffer : public std::streambuf {
protected:
    // Returning the character rather than end-of-file reports it as written, so the log stream
    // does not go into a failed state.
    int overflow(int c) override { return c; }
};

// The longest piece rendered in one call: a wrap round to the start is seen between pieces.
constexpr qint64 kChunkFrames = 4096;

} // namespace

std::unique_ptr<AudioOutput> makeDeviceOutput() {
    return std::make_unique<DeviceOutput>();
}

AudioOutputFactory setAudioOutputFactory(AudioOutputFactory factory) {
    // The moved-from factory is in an unspecified state until the next line assigns the new one.
    AudioOutputFactory old = std::move(outputFactory());
    outputFactory() = std::move(factory);
    return old;
}

std::unique_ptr<AudioOutput> makeAudioOutput() {
    // An empty factory falls back to the default device, so setting an empty std::function
    // restores normal output.
    return outputFactory() ? outputFactory()() : makeDeviceOutput();
}

// --- NullAudioOutput ----------------------------------------------------------------------

NullAudioOutput::NullAudioOutput(const QAudioFormat& format)
    : format_(format.isValid() ? format : standardFormat()) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &NullAudioOutput::tick);
}

bool NullAudioOutput::start(QIODevice* source) {
    stop();
    if (!source)
        return false;
    // Not owned: the caller must keep the source alive until stop().
    source_ = source;
    dueFrames_ = 0;
    clock_.start();
    timer_.start();
    return true;
}

void NullAudioOutput::stop() {
    timer_.stop();
    source_ = nullptr;
}

// Reads in pieces of at most 16,384 frames, so a large request does not need an equally large
// buffer: 40,000 frames are read as 16,384, 16,384 and 7,232. A read that yields nothing or fails
// ends the loop, and the frames received so far are returned. When stopped, it returns 0.
qint64 NullAudioOutput::pull(qint64 frames) {
    if (!source_ || frames <= 0)
        return 0;
    const int frameBytes = format_.bytesPerFrame();
    std::vector<char> buffer(size_t(std::min(frames, kChunkFrames * 4)) * size_t(frameBytes));
    qint64 got = 0;
    while (got < frames) {
        const qint64 want = std::min<qint64>(frames - got, qint64(buffer.size()) / frameBytes);
        const qint64 bytes = source_->read(buffer.data(), want * frameBytes);
        if (bytes <= 0)
            break;
        got += bytes / frameBytes;
    }
    pulled_ += got;
    return got;
}

void NullAudioOutput::tick() {
    // Computed from the whole time since start(), so rounding and late ticks do not add up. At
    // 44,100 Hz a tick at 20 ms makes 882 frames due; one at 41 ms makes 1,808 due and pulls the
    // missing 926.
    const qint64 due = clock_.elapsed() * format_.sampleRate() / 1000;
    pull(due - dueFrames_);
    dueFrames_ = due;
}

// --- TunePlayer ---------------------------------------------------------------------------

struct TunePlayer::Module {
    // The order matters: the module is given log, and log writes to nowhere, so both are built
    // before mod and destroyed after it.
    NullBuffer nowhere;
    std::ostream log{&nowhere};
    std::unique_ptr<openmpt::module> mod;
};

// Endless frames of the playing module, read by the output.
class TunePlayer::Stream : public QIODevice {
public:
    Stream(TunePlayer& player, const QAudioFormat& format)
        : player_(player)
        , format_(format) {
        // Unbuffered, because QIODevice would otherwise read ahead and move the module's position
        // beyond what the output has taken.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        // Claims a further piece at every call, since the tune has no end: 16,384 bytes for 16-bit
        // stereo.
        return QIODevice::bytesAvailable() + kChunkFrames * format_.bytesPerFrame();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int frameBytes = format_.bytesPerFrame();
        // Only whole frames are delivered: with 4 bytes a frame, a request for 1,023 bytes renders
        // 255 frames and returns 1,020.
        return player_.render(data, maxSize / frameBytes, format_) * frameBytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    TunePlayer& player_;
    QAudioFormat format_;
};

TunePlayer::TunePlayer(QByteArray module, std::unique_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent)
    , data_(std::move(module))
    , output_(output ? std::move(output) : makeDeviceOutput()) {}

TunePlayer::~TunePlayer() {
    // Members are destroyed in reverse order, the stream before the output, so the output has to
    // stop reading first.
    stop();
}

bool TunePlayer::play() {
    stop();
    loops_ = 0;
    // Set before the first possible failure, so each early return below leaves the player Silent.
    state_ = State::Silent;
    const QAudioFormat format = output_->format();
    if (!renderable(format))
        return false;
    // Kept in a local until it has loaded; a module that throws never reaches module_.
    auto module = std::make_unique<Module>();
    try {
        module->mod =
            std::make_unique<openmpt::module>(data_.constData(), size_t(data_.size()), module->log);
        module->mod->set_repeat_count(-1); // round and round until stopped
    } catch (const std::exception&) {
        return false;
    }
    module_ = std::move(module);
    stream_ = std::make_unique<Stream>(*this, format);
    if (!output_->start(stream_.get())) {
        stream_.reset();
        module_.reset();
        return false;
    }
    state_ = State::Playing;
    return true;
}

void TunePlayer::stop() {
    // The output goes first because it reads from the stream released next. module_ is kept, so
    // played() and duration() still answer after a stop. A Silent player stays Silent.
    output_->stop();
    stream_.reset();
    if (state_ == State::Playing)
        state_ = State::Stopped;
}

double TunePlayer::played() const {
    return module_ ? module_->mod->get_position_seconds() : 0.0;
}

double TunePlayer::duration() const {
    return module_ ? module_->mod->get_duration_seconds() : 0.0;
}

qint64 TunePlayer::render(char* data, qint64 frames, const QAudioFormat& format) {
    if (!module_ || state_ != State::Playing || frames <= 0)
        return 0;
    openmpt::module& mod = *module_->mod;
    const int rate = format.sampleRate();
    const int channels = format.channelCount();
    const bool isFloat = format.sampleFormat() == QAudioFormat::Float;
    const size_t sampleBytes = isFloat ? sizeof(float) : sizeof(std::int16_t);
    // Rendered into buffers of the sample type, then copied: the output's bytes need not be
    // aligned for it.
    std::vector<float> floats;
    std::vector<std::int16_t> ints;
    qint64 done = 0;
    while (done < frames) {
        const size_t count = size_t(std::min(frames - done, kChunkFrames));
        const size_t samples = count * size_t(channels);
        // Position before the piece, compared below as order first, then row. Going from order 12,
        // row 40 to order 0, row 5 counts as a wrap; moving on to order 13, row 0 does not. At
        // 44,100 Hz a piece lasts about 93 ms.
        const auto before = std::pair(mod.get_current_order(), mod.get_current_row());
        size_t got = 0;
        void* buffer = nullptr;
        if (isFloat) {
            floats.resize(samples);
            buffer = floats.data();
            got = channels == 1   ? mod.read(rate, count, floats.data())
                  : channels == 2 ? mod.read_interleaved_stereo(rate, count, floats.data())
                                  : mod.read_interleaved_quad(rate, count, floats.data());
        } else {
            ints.resize(samples);
            buffer = ints.data();
            got = channels == 1   ? mod.read(rate, count, ints.data())
                  : channels == 2 ? mod.read_interleaved_stereo(rate, count, ints.data())
                                  : mod.read_interleaved_quad(rate, count, ints.data());
        }
        // Without this exit, a module that delivers nothing would keep the loop running for ever.
        if (got == 0)
            break;
        // Copies the frames actually delivered, which may be fewer than requested, behind those
        // already done.
        std::memcpy(data + done * channels * qint64(sampleBytes), buffer,
                    got * size_t(channels) * sampleBytes);
        done += qint64(got);
        // The module's clock runs on across a wrap; its order and row go back.
        if (std::pair(mod.get_current_order(), mod.get_current_row()) < before)
            ++loops_;
    }
    return done;
}

QByteArray aboutTune() {
    // Must come before the file is opened, as it registers the resource that the path refers to.
    initAboutResources();
    QFile file(QStringLiteral(":/about/tune.xm"));
    // A resource that cannot be opened gives an empty array, not an error; it is left to play() to
    // find that it cannot be loaded.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace pharm::ui
