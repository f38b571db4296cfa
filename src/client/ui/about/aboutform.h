#pragma once
// TAboutForm, "О программе (v.…)": the program's version in the caption and in a scrolling
// line that writes a mail to the author when clicked, an optional picture, and the tune that
// plays from the box's creation to its closing. The user cannot resize it; only the main
// window's fitting to a configured picture changes its size.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

namespace pharm {
class IniFile;
}

namespace pharm::ui {

class MainFrame;
class TSecretPanel;
class TunePlayer;

// The client's file version, "3.4.1.0", as the build sets it.
QString ProgramVersion();

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // The designed client area, without a picture.
    static constexpr int kDesignWidth = 362;
    static constexpr int kDesignHeight = 223;

    // FormCreate: the caption, the scrolling line, the music.
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    QLabel* Image() const { return image_; }
    QPushButton* BitBtnOk() const { return ok_; }
    TSecretPanel* SecretPanel() const { return panel_; }
    TunePlayer& player() const { return *player_; }

    // Size changes are allowed only while this is true.
    bool ResizeAllowed = false;
    // FormCanResize: the answer to any size change.
    bool FormCanResize() const { return ResizeAllowed; }
    // Sets the client area's size, when FormCanResize allows it.
    void setClientSize(int width, int height);

    // SecretPanelClick: a new mail to the author, when the build names one.
    void SecretPanelClick();
    // "mailto:…?subject=…" for the author's address; empty without an address.
    QUrl mailUrl() const;
    // The author's address; the build's setting unless a test sets another.
    void setAuthorAddress(const QString& address) { author_ = address; }
    QString authorAddress() const { return author_; }
    // How the mail link is opened; the desktop's handler unless a test sets one.
    void setUrlOpener(std::function<bool(const QUrl&)> open) { openUrl_ = std::move(open); }

private:
    // FormClose: the music stops.
    void FormClose();

    QLabel* image_ = nullptr;
    QPushButton* ok_ = nullptr;
    TSecretPanel* panel_ = nullptr;
    TunePlayer* player_ = nullptr;
    QString author_;
    std::function<bool(const QUrl&)> openUrl_;
};

// The picture settings of [AboutForm] applied to a new box: "Картинка" shows or hides the
// picture; "Файл картинки", relative to the program folder `exePath`, is loaded and the box
// fitted round it. Any error leaves the designed layout.
void ApplyAboutPicture(TAboutForm& form, const IniFile& ini, const QString& exePath);

// The main window's About action: the box with its picture, shown modally.
void ShowAboutBox(MainFrame& frame);

} // namespace pharm::ui
