/*
 * Builds the about box, fits it round a configured picture and opens a mail link when the
 * scrolling line is clicked. The constructor lays out the designed size and starts the scrolling
 * and the music; ApplyAboutPicture may then resize the box, and ShowAboutBox runs both steps
 * before showing it modally. Every size change after construction goes through setClientSize,
 * which obeys ResizeAllowed. Closing and destruction both end in FormClose.
 */
#include "aboutform.h"

#include "mainframe.h"
#include "pharm/buildinfo.h"
#include "pharm/engine/datamodule.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "secretpanel.h"
#include "tuneplayer.h"

#include <QDesktopServices>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace pharm::ui {

namespace {

const QString kSection = QStringLiteral("AboutForm");

// The designed places of the button and the scrolling line, from the client area's corner.
constexpr int kOkRight = 84;  // left = client width - 84
// In the designed area of 362 by 223 the button's corner is at 278, 186, and the line starts at 8,
// 178 with a width of 262.
constexpr int kOkBottom = 37; // top = client height - 37
constexpr int kPanelBottom = 45;
constexpr int kPanelMargin = 100; // width = client width - 100
constexpr int kPanelLeft = 8;
constexpr int kPanelHeight = 37;
constexpr int kPictureMargin = 6;

} // namespace

QString ProgramVersion() {
    return QStringLiteral(PHARM_FILE_VERSION);
}

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent)
    , author_(QString::fromUtf8(PHARM_AUTHOR_EMAIL))
    , openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("AboutForm"));
    // Only the system menu among the title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kDesignWidth, kDesignHeight);

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("Image"));
    // The label has no size until ApplyAboutPicture gives it a picture, so without one it takes no
    // room.
    image_->setGeometry(kPictureMargin, kPictureMargin, 0, 0);

    panel_ = new TSecretPanel(this);
    panel_->setObjectName(QStringLiteral("SecretPanel"));
    panel_->setToolTip(QStringLiteral("Написать письмо автору"));
    panel_->setGeometry(kPanelLeft, kDesignHeight - kPanelBottom, kDesignWidth - kPanelMargin,
                        kPanelHeight);
    connect(panel_, &TSecretPanel::clicked, this, &TAboutForm::SecretPanelClick);

    ok_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"),
                          this);
    ok_->setObjectName(QStringLiteral("BitBtnOk"));
    ok_->setDefault(true);
    ok_->setGeometry(kDesignWidth - kOkRight, kDesignHeight - kOkBottom, 75, 25);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

    // FormCreate.
    const QString version = ProgramVersion();
    setWindowTitle(QStringLiteral("О программе (v.") + version + QLatin1Char(')'));
    panel_->setText(QStringLiteral("Программа электронного заказа.     Версия: ") + version +
                    QLatin1Char('.'));
    panel_->start();
    // The dialog is the parent and deletes the player, as it does the widgets; player_ is a plain
    // pointer without ownership.
    player_ = new TunePlayer(aboutTune(), makeAudioOutput(), this);
    player_->play(); // no sound device, no music, and nothing said

    // OK, Escape, the close box and the system menu all end in finished().
    connect(this, &QDialog::finished, this, &TAboutForm::FormClose);
}

// Covers a box destroyed without ever having finished. Child objects are deleted later, in the
// QObject destructor, so player_ and panel_ are still valid here.
TAboutForm::~TAboutForm() {
    FormClose();
}

// May run twice, from finished() and from the destructor, so both stop() calls must stay harmless
// when repeated.
void TAboutForm::FormClose() {
    player_->stop();
    panel_->stop();
}

void TAboutForm::setClientSize(int width, int height) {
    if (!FormCanResize())
        return;
    // A fixed size sets minimum and maximum together, so the user cannot resize the box at its new
    // size either.
    setFixedSize(width, height);
}

QUrl TAboutForm::mailUrl() const {
    if (author_.isEmpty())
        return {};
    return QUrl(QStringLiteral("mailto:") + author_ +
                    QStringLiteral("?subject=Модемная%20программа,%20версия%20") + ProgramVersion(),
                QUrl::TolerantMode);
}

void TAboutForm::SecretPanelClick() {
    const QUrl url = mailUrl();
    if (url.isEmpty())
        return;
    openUrl_(url); // no mail program: nothing visible happens
}

void ApplyAboutPicture(TAboutForm& form, const IniFile& ini, const QString& exePath) {
    // Visibility is set before the file name is looked at, so it applies even when no picture is
    // configured or loading fails.
    form.Image()->setVisible(ini.readBool(kSection, QStringLiteral("Картинка"), true));
    QString name = ini.readString(kSection, QStringLiteral("Файл картинки"), QString());
    if (name.isEmpty())
        return;
    // Lets a path written with Windows separators work elsewhere: "pics\a.png" becomes
    // "pics/a.png".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Nothing changes before the picture has loaded: a broken one keeps the designed layout.
    QImageReader reader(paths::join(exePath, name));
    const QImage picture = reader.read();
    if (picture.isNull())
        return;
    // Opens the resize permission for the rest of this function and withdraws it on every way out,
    // exceptions included.
    struct Allow {
        TAboutForm& form;
        explicit Allow(TAboutForm& f)
            : form(f) {
            form.ResizeAllowed = true;
        }
        ~Allow() { form.ResizeAllowed = false; }
    } allow(form);
    form.Image()->setPixmap(QPixmap::fromImage(picture));
    form.Image()->resize(picture.size()); // the picture sizes itself to what it shows
    // A picture of 400 by 300 gives a box of 412 by 360: six pixels at the left, right and top,
    // and 54 below for the controls. The button moves to 328, 323 and the line to y 315 with a
    // width of 312.
    const int width = picture.width() + 2 * kPictureMargin;
    const int height = picture.height() + 60;
    form.setClientSize(width, height);
    form.BitBtnOk()->move(width - kOkRight, height - kOkBottom);
    TSecretPanel* panel = form.SecretPanel();
    // A picture narrower than 88 pixels would make the width negative; it stops at zero instead.
    panel->setGeometry(panel->x(), height - kPanelBottom, std::max(0, width - kPanelMargin),
                       panel->height());
}

void ShowAboutBox(MainFrame& frame) {
    TAboutForm form(frame.window());
    ApplyAboutPicture(form, frame.ini(), frame.dm().folders().exePath);
    // Blocks until the box is closed; the form then goes out of scope.
    form.exec();
}

} // namespace pharm::ui
