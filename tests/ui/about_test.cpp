// The about box: its caption and scrolling line from the build's version, the fixed size, the
// picture of [AboutForm] fitting it (a broken one keeping the designed layout), the mail link,
// and the tune: the module itself read by libopenmpt and by an independent player, rendered in
// each output format, playing while the box is open, looping, stopped on close and started
// afresh on reopening, and silent without a sound device.
#include "framefixture.h"

#include "about/aboutform.h"
#include "about/secretpanel.h"
#include "about/tuneplayer.h"
#include "pharm/inifile.h"

#include <QApplication>
#include <QAudioFormat>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <libopenmpt/libopenmpt.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace pharm;
using ui::AudioOutput;
using ui::NullAudioOutput;
using ui::TAboutForm;
using ui::TunePlayer;

namespace {

const QString kVersion = QStringLiteral("3.4.1.0");
constexpr double kTuneSeconds = 30.72; // four patterns of 64 rows at 6 ticks, 125 BPM

// Every box made while it lives plays into a null output; `last` is the newest one.
struct NullOutputs {
    NullAudioOutput* last = nullptr;
    ui::AudioOutputFactory previous;
    NullOutputs() {
        previous = ui::setAudioOutputFactory([this] {
            auto out = std::make_unique<NullAudioOutput>();
            last = out.get();
            return out;
        });
    }
    ~NullOutputs() { ui::setAudioOutputFactory(std::move(previous)); }
};

// An output that hands its source to the test, which reads the frames itself.
class CaptureOutput : public AudioOutput {
public:
    explicit CaptureOutput(const QAudioFormat& f)
        : format_(f) {}
    QAudioFormat format() const override { return format_; }
    bool start(QIODevice* source) override {
        source_ = source;
        return true;
    }
    void stop() override { source_ = nullptr; }
    QIODevice* source_ = nullptr;

private:
    QAudioFormat format_;
};

QAudioFormat audioFormat(int rate, int channels, QAudioFormat::SampleFormat sample) {
    QAudioFormat f;
    f.setSampleRate(rate);
    f.setChannelCount(channels);
    f.setSampleFormat(sample);
    return f;
}

qint64 framesOf(double seconds) {
    return qint64(seconds * 44100);
}

// A program folder holding Options.ini with `ini` after its title line.
struct Settings {
    test::TempDir dir;
    std::unique_ptr<IniFile> ini;
    explicit Settings(const QString& text) {
        test::writeFile(dir.file("Options.ini"), ("Электронный заказ\r\n" + text).toUtf8());
        ini = std::make_unique<IniFile>(dir.file("Options.ini"));
    }
    QString exe() const { return dir.path() + "/"; }
};

void writePicture(const QString& path, int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter p(&picture);
    p.fillRect(picture.rect(), QColor(0x2e, 0x7d, 0x32));
    p.setPen(Qt::white);
    p.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Аптека № 1"));
    p.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(picture.save(path));
}

QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

TEST(AboutForm, CaptionAndScrollingLineCarryTheBuildsVersion) {
    EXPECT_EQ(ui::ProgramVersion(), kVersion);
    NullOutputs outputs;
    TAboutForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("О программе (v.3.4.1.0)"));
    ui::TSecretPanel* panel = form.SecretPanel();
    EXPECT_EQ(panel->text(),
              QString::fromUtf8("Программа электронного заказа.     Версия: 3.4.1.0."));
    EXPECT_EQ(panel->toolTip(), QString::fromUtf8("Написать письмо автору"));
    EXPECT_EQ(panel->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(panel->font().pixelSize(), 13);
    EXPECT_TRUE(panel->font().bold());
    // Only the system menu among the title-bar buttons.
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    // The hint shows on hover.
    QHelpEvent hover(QEvent::ToolTip, QPoint(10, 10), panel->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(panel, &hover);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("Написать письмо автору"));
    QToolTip::hideText();

    // One pixel every 50 ms, by itself.
    EXPECT_TRUE(panel->active());
    EXPECT_EQ(panel->interval(), 50);
    const int start = panel->offset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->offset() <= start - 3; }, 2000));
    test::saveArtifact(&form, "about-box.png");
    form.close();
    EXPECT_FALSE(panel->active());
}

TEST(AboutForm, ScrollingLineGoesRoundAndRound) {
    NullOutputs outputs;
    TAboutForm form;
    form.show();
    ui::TSecretPanel* panel = form.SecretPanel();
    panel->stop();
    const int width = panel->textWidth();
    ASSERT_GT(width, panel->width()); // the line is longer than the panel: it must scroll
    EXPECT_EQ(panel->offset(), 0);    // the line is there from the start
    for (int i = 0; i < width; ++i)
        panel->step();
    EXPECT_EQ(panel->offset(), -width); // the last pixel column still at the left edge
    // Gone off the left edge: back in from the right.
    panel->step();
    EXPECT_EQ(panel->offset(), panel->width());
    panel->step();
    EXPECT_EQ(panel->offset(), panel->width() - 1);
}

TEST(AboutForm, TheUserCannotResizeIt) {
    NullOutputs outputs;
    TAboutForm form;
    form.show();
    const QSize designed(TAboutForm::kDesignWidth, TAboutForm::kDesignHeight);
    EXPECT_EQ(form.size(), designed);
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    // What a drag of the border asks for.
    form.resize(500, 400);
    QApplication::processEvents();
    EXPECT_EQ(form.size(), designed);
    EXPECT_FALSE(form.FormCanResize());
    form.setClientSize(500, 400);
    EXPECT_EQ(form.size(), designed);
    form.ResizeAllowed = true;
    form.setClientSize(500, 400);
    EXPECT_EQ(form.size(), QSize(500, 400));
}

TEST(AboutForm, PictureFromTheSettingsFitsTheBox) {
    struct Case {
        const char* name;
        QString ini;
        QString file;    // written under the program folder
        QByteArray junk; // written instead of a picture when not empty
        bool fitted;     // to a picture of 200 x 100
        bool shown;
    } cases[] = {
        {"no settings", "", "", {}, false, true},
        {"picture switched off", "[AboutForm]\r\nКартинка=0\r\n", "", {}, false, false},
        {"a picture", "[AboutForm]\r\nФайл картинки=logo.png\r\n", "logo.png", {}, true, true},
        {"other case, backslash",
         "[AboutForm]\r\nФайл картинки=Pics\\LOGO.png\r\n",
         "pics/logo.png",
         {},
         true,
         true},
        {"hidden but fitted",
         "[AboutForm]\r\nКартинка=0\r\nФайл картинки=logo.png\r\n",
         "logo.png",
         {},
         true,
         false},
        {"missing file", "[AboutForm]\r\nФайл картинки=none.png\r\n", "", {}, false, true},
        {"broken picture", "[AboutForm]\r\nФайл картинки=logo.png\r\n", "logo.png",
         QByteArray("\x89PNG\r\n\x1a\n not a picture at all", 30), false, true},
        {"a folder", "[AboutForm]\r\nФайл картинки=pics\r\n", "pics/other.png", {}, false, true},
    };
    NullOutputs outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s(c.ini);
        if (!c.file.isEmpty()) {
            if (c.junk.isEmpty())
                writePicture(s.exe() + c.file, 200, 100);
            else
                test::writeFile(s.exe() + c.file, c.junk);
        }
        TAboutForm form;
        ui::ApplyAboutPicture(form, *s.ini, s.exe());
        form.show();
        EXPECT_EQ(form.Image()->isVisible(), c.shown);
        EXPECT_FALSE(form.ResizeAllowed);
        const int w = c.fitted ? 212 : TAboutForm::kDesignWidth;
        const int h = c.fitted ? 160 : TAboutForm::kDesignHeight;
        EXPECT_EQ(form.size(), QSize(w, h));
        EXPECT_EQ(form.BitBtnOk()->pos(), QPoint(w - 84, h - 37));
        EXPECT_EQ(form.SecretPanel()->y(), h - 45);
        EXPECT_EQ(form.SecretPanel()->width(), w - 100);
        EXPECT_EQ(form.Image()->size(), c.fitted ? QSize(200, 100) : QSize(0, 0));
        // Fitted or not, the user still cannot change the size.
        form.resize(600, 500);
        QApplication::processEvents();
        EXPECT_EQ(form.size(), QSize(w, h));
        if (c.fitted && c.shown && c.file == "logo.png")
            test::saveArtifact(&form, "about-box-picture.png");
    }
}

TEST(AboutForm, MailLinkWritesToTheAuthorOnlyWhenTheBuildNamesOne) {
    NullOutputs outputs;
    TAboutForm form;
    form.show();
    QList<QUrl> opened;
    form.setUrlOpener([&](const QUrl& url) {
        opened << url;
        return false; // no mail program: nothing to see either way
    });

    form.setAuthorAddress(QString());
    QTest::mouseClick(form.SecretPanel(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(opened.isEmpty());

    form.setAuthorAddress(QStringLiteral("author@example.org"));
    QTest::mouseClick(form.SecretPanel(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_EQ(opened.size(), 1);
    const QUrl url = opened.front();
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "author@example.org");
    EXPECT_EQ(url.query(QUrl::FullyDecoded),
              QString::fromUtf8("subject=Модемная программа, версия 3.4.1.0"));
    const QByteArray encoded = url.toEncoded();
    EXPECT_TRUE(encoded.startsWith("mailto:author@example.org?subject=")) << encoded.data();
    EXPECT_EQ(encoded.count("%20"), 3) << encoded.data();
    EXPECT_FALSE(encoded.contains(' ') || encoded.contains('+')) << encoded.data();
    EXPECT_TRUE(encoded.endsWith(",%20%D0%B2%D0%B5%D1%80%D1%81%D0%B8%D1%8F%203.4.1.0"))
        << encoded.data();
    EXPECT_TRUE(form.isVisible()); // a click writes mail; it does not close the box
}

TEST(AboutTune, TheCarriedModuleIsTheComposedLoop) {
    const QByteArray tune = ui::aboutTune();
    ASSERT_FALSE(tune.isEmpty());
    EXPECT_LT(tune.size(), 16 * 1024);

    // The committed module is what the script composes.
    test::TempDir tmp;
    runTool("/usr/bin/python3",
            {test::sourceDir() + "/src/client/ui/about/mktune.py", tmp.file("tune.xm")});
    EXPECT_EQ(test::readFile(tmp.file("tune.xm")), tune);

    // libopenmpt's view of it.
    std::ostringstream log;
    openmpt::module mod(tune.constData(), size_t(tune.size()), log);
    EXPECT_EQ(mod.get_metadata("type"), "xm");
    EXPECT_EQ(mod.get_metadata("title"), "Morning round");
    EXPECT_EQ(mod.get_num_channels(), 4);
    EXPECT_EQ(mod.get_num_orders(), 4);
    EXPECT_EQ(mod.get_num_patterns(), 3);
    EXPECT_EQ(mod.get_num_instruments(), 2);
    EXPECT_EQ(mod.get_num_samples(), 2);
    EXPECT_NEAR(mod.get_duration_seconds(), kTuneSeconds, 0.01);
    EXPECT_TRUE(log.str().empty()) << log.str();
    // Once through: audible, never clipped, and then the end.
    std::vector<std::int16_t> pcm(size_t(framesOf(1)) * 2);
    qint64 frames = 0;
    double peak = 0, energy = 0;
    while (size_t got = mod.read_interleaved_stereo(44100, pcm.size() / 2, pcm.data())) {
        for (size_t i = 0; i < got * 2; ++i) {
            peak = std::max(peak, std::abs(double(pcm[i])));
            energy += double(pcm[i]) * pcm[i];
        }
        frames += qint64(got);
    }
    // (the last row's notes ring on a little past the end)
    EXPECT_GE(double(frames) / 44100, kTuneSeconds);
    EXPECT_LT(double(frames) / 44100, kTuneSeconds + 0.2);
    EXPECT_GT(std::sqrt(energy / double(frames * 2)), 1000.0);
    EXPECT_LT(peak, 32000.0);

    // An independent player (libxmp) reads the same module.
    const QString info = runTool("xmp", {"--load-only", "-v", tmp.file("tune.xm")});
    for (const char* line :
         {"Module name  : Morning round", "Module length: 4 patterns", "Instruments  : 2",
          "Samples      : 2", "Channels     : 4", "Duration     : 0min31s"})
        EXPECT_TRUE(info.contains(QString::fromUtf8(line))) << line << "\n" << info.toStdString();
}

TEST(AboutTune, RendersEveryOutputFormat) {
    struct Case {
        int rate;
        int channels;
        QAudioFormat::SampleFormat sample;
    } cases[] = {{44100, 2, QAudioFormat::Int16},
                 {48000, 2, QAudioFormat::Float},
                 {22050, 1, QAudioFormat::Int16},
                 {44100, 4, QAudioFormat::Float}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const QAudioFormat format = audioFormat(c.rate, c.channels, c.sample);
        auto out = std::make_unique<CaptureOutput>(format);
        CaptureOutput* capture = out.get();
        TunePlayer player(ui::aboutTune(), std::move(out));
        ASSERT_TRUE(player.play());
        ASSERT_NE(capture->source_, nullptr);
        // Two seconds, read in odd sizes as a device would, a partial frame left out.
        QByteArray pcm;
        const qint64 want = qint64(format.bytesPerFrame()) * c.rate * 2;
        while (pcm.size() < want) {
            const QByteArray piece = capture->source_->read(1001);
            ASSERT_FALSE(piece.isEmpty());
            ASSERT_EQ(piece.size() % format.bytesPerFrame(), 0);
            pcm += piece;
        }
        EXPECT_NEAR(player.played(), double(pcm.size()) / format.bytesPerFrame() / c.rate, 0.01);
        double peak = 0;
        for (qint64 i = 0; i < pcm.size() / format.bytesPerSample(); ++i) {
            const double v =
                c.sample == QAudioFormat::Float
                    ? double(reinterpret_cast<const float*>(pcm.constData())[i])
                    : reinterpret_cast<const std::int16_t*>(pcm.constData())[i] / 32768.0;
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_GT(peak, 0.05);
        EXPECT_LE(peak, 1.0);
        player.stop();
        EXPECT_EQ(capture->source_, nullptr);
    }
}

TEST(AboutTune, PlaysLoopsAndStops) {
    auto out = std::make_unique<NullAudioOutput>();
    NullAudioOutput* null = out.get();
    TunePlayer player(ui::aboutTune(), std::move(out));
    EXPECT_EQ(player.state(), TunePlayer::State::Stopped);
    ASSERT_TRUE(player.play());
    EXPECT_EQ(player.state(), TunePlayer::State::Playing);
    EXPECT_NEAR(player.duration(), kTuneSeconds, 0.01);
    EXPECT_TRUE(null->running());
    // The output's clock pulls by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.played() > 0.1; }, 5000));
    // Past the end it goes round again, without a gap.
    const double before = player.played();
    const qint64 past = framesOf(kTuneSeconds - before + 1.0);
    EXPECT_EQ(null->pull(past), past);
    EXPECT_EQ(player.loops(), 1);
    EXPECT_NEAR(player.played(), before + double(past) / 44100, 0.01);
    EXPECT_EQ(player.state(), TunePlayer::State::Playing);
    // Playing again starts from the top.
    ASSERT_TRUE(player.play());
    EXPECT_EQ(player.loops(), 0);
    EXPECT_LT(player.played(), 0.1);
    player.stop();
    EXPECT_EQ(player.state(), TunePlayer::State::Stopped);
    EXPECT_FALSE(null->running());
    EXPECT_EQ(null->pull(1000), 0);
}

TEST(AboutTune, SilentWithoutADeviceOrAModule) {
    // An output with no device behind it: an invalid format.
    class NoDevice : public AudioOutput {
    public:
        QAudioFormat format() const override { return {}; }
        bool start(QIODevice*) override { return true; }
        void stop() override {}
    };
    // A device whose format the renderer cannot fill.
    class OddDevice : public CaptureOutput {
    public:
        OddDevice()
            : CaptureOutput(audioFormat(44100, 6, QAudioFormat::Int32)) {}
    };
    // A device that refuses to start.
    class Refusing : public NullAudioOutput {
    public:
        bool start(QIODevice*) override { return false; }
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<AudioOutput>()> output;
        QByteArray module;
    } cases[] = {
        {"no device", [] { return std::make_unique<NoDevice>(); }, ui::aboutTune()},
        {"unusable format", [] { return std::make_unique<OddDevice>(); }, ui::aboutTune()},
        {"device refuses", [] { return std::make_unique<Refusing>(); }, ui::aboutTune()},
        {"no module", [] { return std::make_unique<NullAudioOutput>(); }, QByteArray()},
        {"not a module", [] { return std::make_unique<NullAudioOutput>(); },
         QByteArray(4000, '\x5a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunePlayer player(c.module, c.output());
        EXPECT_FALSE(player.play());
        EXPECT_EQ(player.state(), TunePlayer::State::Silent);
        player.stop();
        EXPECT_EQ(player.state(), TunePlayer::State::Silent);
    }
}

// Through the main window's About action, as the user opens it: the box plays while open, goes
// round past the end, stops when closed and starts from the top when opened again.
TEST(AboutForm, TunePlaysWhileTheBoxIsOpenAndRestartsOnReopen) {
    NullOutputs outputs;
    test::ClientFolder folder;
    ui::TMainForm& main = folder.start();

    struct Seen {
        QString caption;
        TunePlayer::State stateOpen = TunePlayer::State::Stopped;
        double firstPosition = -1;
        int firstLoops = -1;
        int loops = -1;
        double playedAtClose = -1;
        TunePlayer::State stateClosed = TunePlayer::State::Playing;
        bool outputRunning = true;
    };
    QList<Seen> seen;
    test::ModalAnswerer answerer([&](QWidget* modal) {
        auto* box = qobject_cast<TAboutForm*>(modal);
        if (!box)
            return false;
        Seen s;
        s.caption = box->windowTitle();
        TunePlayer& player = box->player();
        s.stateOpen = player.state();
        s.firstPosition = player.played();
        s.firstLoops = player.loops();
        NullAudioOutput* null = outputs.last;
        EXPECT_EQ(&player.output(), null);
        EXPECT_TRUE(QTest::qWaitFor([&] { return player.played() > 0.5; }, 5000));
        if (seen.isEmpty()) {
            null->pull(framesOf(kTuneSeconds));
            s.loops = player.loops();
        }
        QObject::connect(box, &QDialog::finished, [&player, &s, null] {
            s.stateClosed = player.state();
            s.playedAtClose = player.played();
            s.outputRunning = null->running();
        });
        QTest::mouseClick(box->BitBtnOk(), Qt::LeftButton);
        seen << s;
        return true;
    });
    for (int i = 0; i < 2; ++i) {
        main.action(ui::MainFrame::Act::About)->trigger();
        ASSERT_EQ(seen.size(), i + 1);
    }
    EXPECT_TRUE(answerer.seen().isEmpty()); // no message on the way
    for (const Seen& s : seen) {
        EXPECT_EQ(s.caption, QString::fromUtf8("О программе (v.3.4.1.0)"));
        EXPECT_EQ(s.stateOpen, TunePlayer::State::Playing);
        // From the top, each time (a few seconds allowed for a busy machine): the first box
        // went once round and more before it closed.
        EXPECT_GE(s.firstPosition, 0.0);
        EXPECT_LT(s.firstPosition, 5.0);
        EXPECT_EQ(s.firstLoops, 0);
        EXPECT_EQ(s.stateClosed, TunePlayer::State::Stopped);
        EXPECT_FALSE(s.outputRunning);
    }
    EXPECT_EQ(seen[0].loops, 1);
    EXPECT_GT(seen[0].playedAtClose, kTuneSeconds);
}

// The real default output on this machine: with no sound device the box opens and closes
// without a word; with one, it plays.
TEST(AboutForm, DefaultOutputOpensWithoutAMessage) {
    test::ClientFolder folder;
    ui::TMainForm& main = folder.start();
    int boxes = 0;
    test::ModalAnswerer answerer([&](QWidget* modal) {
        auto* box = qobject_cast<TAboutForm*>(modal);
        if (!box)
            return false;
        ++boxes;
        EXPECT_NE(box->player().state(), TunePlayer::State::Stopped);
        box->reject(); // the close box
        return true;
    });
    main.action(ui::MainFrame::Act::About)->trigger();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(answerer.seen().isEmpty());
}
