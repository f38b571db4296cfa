#pragma once
// TOptionsForm, "Настройки": the modal dialog over Options.ini. Almost every control is bound to
// one key through the option model (pharm/engine/options.h); the customer's name and code also
// go through the customer object, the update mode through its three radio buttons, the FTP
// security choice and its certificate file on their own. The delivery addresses are edited in a
// grid straight on Addresses.dbf, independently of "Ok" and "Отмена". The pages "FTP" and
// "Дополнительно" stay hidden until an administrator logs in (pharm/admincredentials.h).
//
// "Ok" checks the number fields of the shown pages, writes, refreshes the price view and closes;
// a settings file that cannot be written is reported with its name and the dialog stays open.
// "Отмена" and the close box write nothing.

#include "pharm/engine/options.h"

#include <QDialog>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QToolButton;

namespace pharm::dialup {
class TDialUp;
}

namespace pharm::ui {

class AddressListModel;
class FilenameEdit;
class MainFrame;
class WidgetOptionForm;

class TOptionsForm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: the controls are made, registered and loaded; `dialUp` lists the phonebook
    // entries. Throws IniError when the settings file cannot be read.
    TOptionsForm(MainFrame& frame, dialup::TDialUp& dialUp, QWidget* parent = nullptr);
    ~TOptionsForm() override;

    // The handlers.
    void BtnOkClick();
    void EnterPasswordClick();
    bool RxLoginDialogCheckUser(const QString& user, const QString& password);
    void DirectConnectChBClick();
    void ProxyChBClick();
    void ChBEntryMyParamsClick();

    // The page whose component name is `name` ("Customer", "DialUp", "DialUpSheet",
    // "ProxySheet", "Export", "FTP", "Add") has its tab shown.
    bool isPageShown(const QString& name) const;
    QTabWidget* pageControl() const { return pages_; }
    QWidget* page(const QString& name) const;
    const engine::TAppOptions& options() const { return options_; }
    AddressListModel* addressModel() const { return addresses_; }
    QTableView* addressGrid() const { return grid_; }
    // The administrator's credentials file beside the programs.
    const QString& credentialsFile() const { return credentials_; }

    // The FTP security choices: "off", "try", "require".
    static const QStringList& TlsModes();

protected:
    void done(int result) override;

private:
    QWidget* buildCustomerPage();
    QWidget* buildInetPage();
    QWidget* buildDialUpPage();
    QWidget* buildProxyPage();
    QWidget* buildExportPage();
    QWidget* buildFtpPage();
    QWidget* buildAddPage();
    void setPageShown(QWidget* page, bool shown);
    void loadFtpSecurity();
    void saveFtpSecurity();
    bool checkInput();
    void insertAddress();
    void deleteAddress();
    void postAddress();

    MainFrame& frame_;
    engine::TAppOptions options_;
    std::unique_ptr<WidgetOptionForm> form_;
    QString credentials_;

    QTabWidget* pages_ = nullptr;
    QCheckBox* directConnect_ = nullptr;
    QCheckBox* proxy_ = nullptr;
    QCheckBox* myParams_ = nullptr;
    QLineEdit* entryUser_ = nullptr;
    QLineEdit* entryPass_ = nullptr;
    QRadioButton* autoUpdate_ = nullptr;
    QRadioButton* dontUpdate_ = nullptr;
    QRadioButton* askUpdate_ = nullptr;
    QButtonGroup* updateGroup_ = nullptr;
    QComboBox* entries_ = nullptr;
    QComboBox* tls_ = nullptr;
    FilenameEdit* caFile_ = nullptr;
    QString loadedTls_;
    QString loadedCaFile_;
    QTableView* grid_ = nullptr;
    AddressListModel* addresses_ = nullptr;
};

// ShowOptions: the dialog on the main window's settings, shown modally. The dial-up entries come
// from NetworkManager, or from the scripted line when PHARM_DIALUP_SCRIPT is set.
void ShowOptionsDialog(MainFrame& frame);

} // namespace pharm::ui
