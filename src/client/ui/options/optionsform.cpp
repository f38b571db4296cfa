#include "options/optionsform.h"

#include "keyboardlayout.h"
#include "mainframe.h"
#include "models/addressmodel.h"
#include "options/logindialog.h"
#include "options/optioncontrols.h"
#include "pharm/admincredentials.h"
#include "pharm/dialup/nmdialup.h"
#include "pharm/dialup/scripteddialup.h"
#include "pharm/engine/custinfo.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/price.h"
#include "pharm/inifile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pharm::ui {
namespace {

const QString kFtp = QStringLiteral("FTP");
const QString kTls = QStringLiteral("TLS");
const QString kCaFile = QStringLiteral("CAFile");

// The address grid; an open editor can be committed from the navigator's post button.
class AddressGrid : public QTableView {
public:
    using QTableView::QTableView;
    void commitEditor() {
        if (QPointer<QWidget> editor = indexWidget(currentIndex())) {
            commitData(editor);
            // Storing may have dropped the row and its editor with it.
            if (editor && indexWidget(currentIndex()) == editor)
                closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
    void discardEditor() {
        if (QWidget* editor = indexWidget(currentIndex()))
            closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    }
};

template <typename T> T* named(const QString& name, QWidget* parent) {
    auto* w = new T(parent);
    w->setObjectName(name);
    return w;
}

QLineEdit* lineEdit(const QString& name, QWidget* parent) {
    return named<QLineEdit>(name, parent);
}

QLineEdit* passwordEdit(const QString& name, QWidget* parent) {
    return named<PasswordEdit>(name, parent);
}

QSpinBox* spinEdit(const QString& name, QWidget* parent) {
    auto* box = named<QSpinBox>(name, parent);
    // Wide on purpose: a number outside the field's range is refused at "Ok" with a message
    // naming the field, rather than silently clamped.
    box->setRange(-999999, 999999);
    return box;
}

QCheckBox* checkBox(const QString& name, const QString& caption, QWidget* parent) {
    auto* box = named<QCheckBox>(name, parent);
    box->setText(caption);
    return box;
}

// "Сервер:" host ":" port in one row.
QWidget* hostRow(QLineEdit* host, QLineEdit* port, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(host, 1);
    h->addWidget(new QLabel(QStringLiteral(":"), row));
    port->setMaximumWidth(64);
    h->addWidget(port);
    return row;
}

std::unique_ptr<dialup::TDialUp> systemDialUp(const Clock& clock) {
    if (qEnvironmentVariableIsSet("PHARM_DIALUP_SCRIPT")) {
        QString error;
        auto script =
            dialup::ScriptedDialUp::parse(qEnvironmentVariable("PHARM_DIALUP_SCRIPT"), &error);
        // A script that cannot be read lists no entries; the transfer tool reports it.
        return std::make_unique<dialup::ScriptedDialUp>(
            script ? std::move(*script) : dialup::ScriptedDialUp::Script{}, clock);
    }
    return std::make_unique<dialup::NetworkManagerDialUp>();
}

} // namespace

const QStringList& TOptionsForm::TlsModes() {
    static const QStringList modes{QStringLiteral("off"), QStringLiteral("try"),
                                   QStringLiteral("require")};
    return modes;
}

TOptionsForm::TOptionsForm(MainFrame& frame, dialup::TDialUp& dialUp, QWidget* parent)
    : QDialog(parent)
    , frame_(frame)
    , credentials_(admin::credentialsPath(frame.dm().folders().exePath)) {
    setObjectName(QStringLiteral("OptionsForm"));
    setWindowTitle(QStringLiteral("Настройки"));

    pages_ = named<QTabWidget>(QStringLiteral("PageControl1"), this);
    // Every tab in sight, the administrator's two included: the dialog is as wide as they need.
    pages_->setUsesScrollButtons(false);
    pages_->setElideMode(Qt::ElideNone);
    pages_->addTab(buildCustomerPage(), QStringLiteral("Клиент"));
    pages_->addTab(buildInetPage(), QStringLiteral("Inet"));
    pages_->addTab(buildDialUpPage(), QStringLiteral("Dial up"));
    pages_->addTab(buildProxyPage(), QStringLiteral("Прокси"));
    pages_->addTab(buildExportPage(), QStringLiteral("Экспорт"));
    pages_->addTab(buildFtpPage(), QStringLiteral("FTP"));
    pages_->addTab(buildAddPage(), QStringLiteral("Дополнительно"));

    auto* ok = named<QPushButton>(QStringLiteral("BtnOk"), this);
    ok->setText(QStringLiteral("Ok"));
    ok->setDefault(true);
    auto* cancel = named<QPushButton>(QStringLiteral("BtnCancel"), this);
    cancel->setText(QStringLiteral("Отмена"));
    auto* admin = named<QPushButton>(QStringLiteral("EnterPassword"), this);
    admin->setText(QStringLiteral("Пароль администратора"));
    admin->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &TOptionsForm::BtnOkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(admin, &QPushButton::clicked, this, &TOptionsForm::EnterPasswordClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(admin);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);
    // Wide enough for all seven tabs, measured while all of them are still shown.
    const int tabs =
        pages_->tabBar()->sizeHint().width() + 2 * layout->contentsMargins().left() + 8;
    setMinimumSize(std::max(371, tabs), 308);

    // FormCreate.
    engine::TCustInfo& cust = frame_.dm().CustInfo();
    IniFile& ini = frame_.ini();
    findChild<QLineEdit*>(QStringLiteral("CustNameEdit"))->setText(cust.GetName());
    findChild<QLineEdit*>(QStringLiteral("CustCodeEdit"))->setText(cust.GetCode());
    if (const std::optional<engine::UpdateMode> mode = engine::ReadUpdateMode(ini)) {
        switch (*mode) {
        case engine::UpdateMode::Never:
            dontUpdate_->setChecked(true);
            break;
        case engine::UpdateMode::Automatic:
            autoUpdate_->setChecked(true);
            break;
        case engine::UpdateMode::Ask:
            askUpdate_->setChecked(true);
            break;
        }
    }
    setPageShown(page(QStringLiteral("FTP")), false);
    setPageShown(page(QStringLiteral("Add")), false);
    pages_->setCurrentIndex(0);

    form_ = std::make_unique<WidgetOptionForm>(this);
    options_.IniFile = &ini;
    options_.Form = form_.get();
    engine::RegisterSettingsOptions(options_);
    engine::RegisterAidOptions(options_);

    dialUp.ListEntries();
    entries_->addItems(dialUp.Entries());

    options_.LoadOptions();
    loadFtpSecurity();

    DirectConnectChBClick();
    ProxyChBClick();
    ChBEntryMyParamsClick();
    connect(directConnect_, &QCheckBox::toggled, this, &TOptionsForm::DirectConnectChBClick);
    connect(proxy_, &QCheckBox::toggled, this, &TOptionsForm::ProxyChBClick);
    connect(myParams_, &QCheckBox::toggled, this, &TOptionsForm::ChBEntryMyParamsClick);
}

TOptionsForm::~TOptionsForm() = default;

QWidget* TOptionsForm::buildCustomerPage() {
    auto* p = named<QWidget>(QStringLiteral("Customer"), nullptr);
    // One column of rows, so that a setting added later is one more row.
    auto* column = new QVBoxLayout(p);
    column->setObjectName(QStringLiteral("CustomerLayout"));
    auto* fields = new QFormLayout;
    fields->setObjectName(QStringLiteral("CustomerFields"));
    fields->addRow(QStringLiteral("Клиент"), lineEdit(QStringLiteral("CustNameEdit"), p));
    fields->addRow(QStringLiteral("Код"), lineEdit(QStringLiteral("CustCodeEdit"), p));
    fields->addRow(QStringLiteral("Пароль"), passwordEdit(QStringLiteral("edHTTPPass"), p));
    column->addLayout(fields);

    // The delivery addresses: the navigator's three buttons left of the grid.
    auto* grid = new AddressGrid(p);
    grid_ = grid;
    grid_->setObjectName(QStringLiteral("AddressGrid"));
    addresses_ = new AddressListModel(frame_.dm().AddressesTb, grid_);
    grid_->setModel(addresses_);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->verticalHeader()->setFixedWidth(14);
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setColumnWidth(0, 267);
    grid_->setMinimumWidth(267 + 14 + grid_->verticalScrollBar()->sizeHint().width() + 4);
    grid_->setMinimumHeight(90);
    auto navigator = [p](const QString& name, const QString& text, const QString& tip) {
        auto* b = named<QToolButton>(name, p);
        b->setText(text);
        b->setToolTip(tip);
        b->setMinimumSize(26, 24);
        return b;
    };
    auto* insert = navigator(QStringLiteral("InsertAddressBtn"), QStringLiteral("+"),
                             QStringLiteral("Добавить"));
    auto* remove = navigator(QStringLiteral("DeleteAddressBtn"), QStringLiteral("−"),
                             QStringLiteral("Удалить"));
    auto* post = navigator(QStringLiteral("PostAddressBtn"), QStringLiteral("✓"),
                           QStringLiteral("Сохранить"));
    connect(insert, &QToolButton::clicked, this, &TOptionsForm::insertAddress);
    connect(remove, &QToolButton::clicked, this, &TOptionsForm::deleteAddress);
    connect(post, &QToolButton::clicked, this, &TOptionsForm::postAddress);
    // Without its table (a data folder that could not be set up) the grid only shows.
    for (QToolButton* b : {insert, remove, post})
        b->setEnabled(frame_.dm().AddressesTb.isOpen());
    auto* navigators = new QVBoxLayout;
    navigators->addWidget(insert);
    navigators->addWidget(remove);
    navigators->addWidget(post);
    navigators->addStretch(1);
    auto* addressRow = new QHBoxLayout;
    addressRow->addLayout(navigators);
    addressRow->addWidget(grid_, 1);
    column->addLayout(addressRow, 1);

    // The name search retried in the other keyboard layout.
    column->addWidget(checkBox(QStringLiteral("LayoutSearchChB"),
                               QStringLiteral("Искать и в другой раскладке клавиатуры"), p));

    column->addWidget(new QLabel(QStringLiteral("Сообщение по умочанию"), p));
    auto* memo = named<QPlainTextEdit>(QStringLiteral("Memo"), p);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setFixedHeight(memo->fontMetrics().lineSpacing() * 3 + 12);
    column->addWidget(memo);
    return p;
}

QWidget* TOptionsForm::buildInetPage() {
    auto* p = named<QWidget>(QStringLiteral("DialUp"), nullptr);
    auto* column = new QVBoxLayout(p);
    directConnect_ =
        checkBox(QStringLiteral("DirectConnectChB"), QStringLiteral("Постоянное подключение"), p);
    column->addWidget(directConnect_);
    column->addWidget(
        checkBox(QStringLiteral("PassiveChB"), QStringLiteral("\"пассивный\" режим FTP"), p));
    proxy_ = checkBox(QStringLiteral("ProxyChB"), QStringLiteral("Использовать прокси"), p);
    column->addWidget(proxy_);
    auto* group = named<QGroupBox>(QStringLiteral("UpdateGroup"), p);
    group->setTitle(QStringLiteral("Обновление программы"));
    auto* radios = new QVBoxLayout(group);
    autoUpdate_ = named<QRadioButton>(QStringLiteral("AutoUpdateRBtn"), group);
    autoUpdate_->setText(QStringLiteral("Автоматически"));
    dontUpdate_ = named<QRadioButton>(QStringLiteral("DontUpdateRBtn"), group);
    dontUpdate_->setText(QStringLiteral("Не обновлять"));
    askUpdate_ = named<QRadioButton>(QStringLiteral("AskForUpdateRBtn"), group);
    askUpdate_->setText(QStringLiteral("Спрашивать при появлении новой версии"));
    updateGroup_ = new QButtonGroup(this);
    for (QRadioButton* r : {autoUpdate_, dontUpdate_, askUpdate_}) {
        updateGroup_->addButton(r);
        radios->addWidget(r);
    }
    column->addWidget(group);
    column->addStretch(1);
    return p;
}

QWidget* TOptionsForm::buildDialUpPage() {
    auto* p = named<QWidget>(QStringLiteral("DialUpSheet"), nullptr);
    auto* column = new QVBoxLayout(p);
    auto* top = new QFormLayout;
    entries_ = named<QComboBox>(QStringLiteral("EntryComboBox"), p);
    entries_->setEditable(true);
    entries_->setInsertPolicy(QComboBox::NoInsert);
    top->addRow(QStringLiteral("Учетная запись"), entries_);
    column->addLayout(top);

    auto* auth = named<QGroupBox>(QStringLiteral("AuthGroup"), p);
    auth->setTitle(QStringLiteral("Аутентификация"));
    auto* authForm = new QFormLayout(auth);
    myParams_ =
        checkBox(QStringLiteral("ChBEntryMyParams"), QStringLiteral("Свои параметры"), auth);
    authForm->addRow(myParams_);
    entryUser_ = lineEdit(QStringLiteral("EntryUserEdit"), auth);
    entryPass_ = passwordEdit(QStringLiteral("EntryPassEdit"), auth);
    authForm->addRow(QStringLiteral("Пользователь:"), entryUser_);
    authForm->addRow(QStringLiteral("Пароль:"), entryPass_);
    column->addWidget(auth);

    auto* counts = new QFormLayout;
    auto* attempts = spinEdit(QStringLiteral("DialAttCountEdit"), p);
    counts->addRow(QStringLiteral("Количество попыток"), attempts);
    auto* pause = spinEdit(QStringLiteral("PauseAfterDialEdit"), p);
    auto* pauseRow = new QHBoxLayout;
    pauseRow->addWidget(pause);
    pauseRow->addWidget(new QLabel(QStringLiteral("секунд"), p));
    pauseRow->addStretch(1);
    counts->addRow(QStringLiteral("Ожидение полного соединения"), pauseRow);
    column->addLayout(counts);
    column->addStretch(1);
    return p;
}

QWidget* TOptionsForm::buildProxyPage() {
    auto* p = named<QWidget>(QStringLiteral("ProxySheet"), nullptr);
    auto* column = new QVBoxLayout(p);
    auto* group = named<QGroupBox>(QStringLiteral("ProxyGroup"), p);
    group->setTitle(QStringLiteral("Прокси"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Сервер:"),
                 hostRow(lineEdit(QStringLiteral("ProxyHostEdit"), group),
                         lineEdit(QStringLiteral("ProxyPort"), group), group));
    form->addRow(QStringLiteral("Пользователь:"), lineEdit(QStringLiteral("ProxyUserEdit"), group));
    form->addRow(QStringLiteral("Пароль:"), passwordEdit(QStringLiteral("ProxyPassEdit"), group));
    auto* type = named<QComboBox>(QStringLiteral("cbProxyType"), group);
    type->addItems(engine::ProxyTypeNames());
    form->addRow(QStringLiteral("Тип FTP прокси:"), type);
    column->addWidget(group);
    column->addStretch(1);
    return p;
}

QWidget* TOptionsForm::buildExportPage() {
    auto* p = named<QWidget>(QStringLiteral("Export"), nullptr);
    auto* column = new QVBoxLayout(p);
    auto* group = named<QGroupBox>(QStringLiteral("ColumnsGroup"), p);
    group->setTitle(QStringLiteral("Колонки"));
    auto* grid = new QGridLayout(group);
    const struct {
        const char* name;
        const char16_t* caption;
    } columns[] = {{"CodeChB", u"Код"},
                   {"NameChB", u"Наименование"},
                   {"FGroupChB", u"Фармгруппа"},
                   {"MaderChB", u"Производитель"},
                   {"BoxChB", u"Заводская упаковка"},
                   {"PriceChB", u"Цена"},
                   {"ReestrPriceChB", u"Цена реестра"},
                   {"VATChB", u"Ставка НДС"},
                   {"ExpiredChB", u"Срок годности"},
                   {"QtyChB", u"Остаток"}};
    int i = 0;
    for (const auto& c : columns) {
        grid->addWidget(checkBox(QLatin1String(c.name), QString::fromUtf16(c.caption), group),
                        i % 5, i / 5);
        ++i;
    }
    column->addWidget(group);
    column->addWidget(
        checkBox(QStringLiteral("AutoExport"), QStringLiteral("Автоэкспорт после получения"), p));
    column->addStretch(1);
    return p;
}

QWidget* TOptionsForm::buildFtpPage() {
    auto* p = named<QWidget>(QStringLiteral("FTP"), nullptr);
    auto* column = new QVBoxLayout(p);
    auto* group = named<QGroupBox>(QStringLiteral("FtpGroup"), p);
    group->setTitle(QStringLiteral("FTP"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Сервер:"),
                 hostRow(lineEdit(QStringLiteral("HostEdit"), group),
                         lineEdit(QStringLiteral("PortEdit"), group), group));
    form->addRow(QStringLiteral("Пользователь:"), lineEdit(QStringLiteral("UserEdit"), group));
    form->addRow(QStringLiteral("Пароль:"), passwordEdit(QStringLiteral("PassEdit"), group));
    tls_ = named<QComboBox>(QStringLiteral("FtpTlsComboBox"), group);
    tls_->addItem(QStringLiteral("нет (off)"), TlsModes()[0]);
    tls_->addItem(QStringLiteral("если сервер умеет (try)"), TlsModes()[1]);
    tls_->addItem(QStringLiteral("обязательно (require)"), TlsModes()[2]);
    form->addRow(QStringLiteral("Шифрование TLS:"), tls_);
    caFile_ = named<FilenameEdit>(QStringLiteral("CAFileEdit"), group);
    caFile_->setFilter(QStringLiteral("Сертификаты PEM (*.pem *.crt);;Все файлы (*)"));
    form->addRow(QStringLiteral("Сертификаты CA:"), caFile_);
    column->addWidget(group);
    column->addWidget(new QLabel(QStringLiteral("Настройка параметров HTTP соединения"), p));
    column->addWidget(lineEdit(QStringLiteral("UrlEdit"), p));
    auto* note = new QLabel(QStringLiteral("[Код] - заменяется на код клиента\n[Пароль] - "
                                           "заменяется на пароль клиента"),
                            p);
    column->addWidget(note);
    column->addStretch(1);
    return p;
}

QWidget* TOptionsForm::buildAddPage() {
    auto* p = named<QWidget>(QStringLiteral("Add"), nullptr);
    auto* column = new QVBoxLayout(p);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Количество букв \nв номере заявки"),
                 spinEdit(QStringLiteral("LetterCountEdit"), p));
    form->addRow(QStringLiteral("Номер последней заявки"),
                 lineEdit(QStringLiteral("LastLetterEdit"), p));
    auto* help = named<FilenameEdit>(QStringLiteral("HelpFileEdit"), p);
    help->setFilter(QStringLiteral("Справка (*.chm *.htm *.html *.pdf);;Все файлы (*)"));
    form->addRow(QStringLiteral("Файл помощи"), help);
    column->addLayout(form);
    column->addStretch(1);
    return p;
}

QWidget* TOptionsForm::page(const QString& name) const {
    for (int i = 0; i < pages_->count(); ++i)
        if (pages_->widget(i)->objectName() == name)
            return pages_->widget(i);
    return nullptr;
}

bool TOptionsForm::isPageShown(const QString& name) const {
    QWidget* p = page(name);
    return p && pages_->isTabVisible(pages_->indexOf(p));
}

void TOptionsForm::setPageShown(QWidget* p, bool shown) {
    if (p)
        pages_->setTabVisible(pages_->indexOf(p), shown);
}

// --- Page and field rules -------------------------------------------------------------------

void TOptionsForm::DirectConnectChBClick() {
    setPageShown(page(QStringLiteral("DialUpSheet")), !directConnect_->isChecked());
}

void TOptionsForm::ProxyChBClick() {
    setPageShown(page(QStringLiteral("ProxySheet")), proxy_->isChecked());
}

void TOptionsForm::ChBEntryMyParamsClick() {
    const bool own = myParams_->isChecked();
    for (QLineEdit* e : {entryUser_, entryPass_}) {
        e->setReadOnly(!own);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base,
                     own ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
        e->setPalette(pal);
    }
}

// --- The administrator ----------------------------------------------------------------------

bool TOptionsForm::RxLoginDialogCheckUser(const QString& user, const QString& password) {
    return admin::verifyLogin(credentials_, user, password).ok();
}

void TOptionsForm::EnterPasswordClick() {
    // Without usable credentials nobody logs in; say why and how to set them up.
    if (const admin::CredentialsResult state = admin::checkCredentialsFile(credentials_); !state) {
        frame_.dialogs().messageDialog(userText(state), engine::UserDialogs::Icon::Warning);
        return;
    }
    activateEnglishLayout();
    TLoginDialog login(
        [this](const QString& user, const QString& password) {
            return RxLoginDialogCheckUser(user, password);
        },
        this);
    const bool allowed = login.exec() == QDialog::Accepted;
    activateRussianLayout();
    if (allowed) {
        setPageShown(page(QStringLiteral("FTP")), true);
        setPageShown(page(QStringLiteral("Add")), true);
    }
}

// --- FTP security ---------------------------------------------------------------------------

void TOptionsForm::loadFtpSecurity() {
    IniFile& ini = frame_.ini();
    loadedTls_ = ini.readString(kFtp, kTls, {});
    QString mode = loadedTls_.trimmed().toLower();
    if (mode.isEmpty())
        mode = TlsModes()[0];
    int at = tls_->findData(mode);
    if (at < 0) {
        // Kept as it is: the transfer tool refuses it, where guessing might send a login in
        // the clear.
        tls_->addItem(QStringLiteral("%1 (неизвестное значение)").arg(loadedTls_), loadedTls_);
        at = tls_->count() - 1;
    }
    tls_->setCurrentIndex(at);
    loadedCaFile_ = ini.readString(kFtp, kCaFile, {});
    caFile_->setText(loadedCaFile_);
}

void TOptionsForm::saveFtpSecurity() {
    IniFile& ini = frame_.ini();
    const QString mode = tls_->currentData().toString();
    QString before = loadedTls_.trimmed().toLower();
    if (before.isEmpty())
        before = TlsModes()[0];
    // A file that never named the key keeps it unnamed until the choice changes.
    if (mode.compare(before, Qt::CaseInsensitive) != 0 && mode != loadedTls_)
        ini.writeString(kFtp, kTls, mode);
    QString ca = caFile_->text().trimmed();
    // A certificate file inside the program folder is kept relative to it.
    const QString exe = QDir(frame_.dm().folders().exePath).absolutePath();
    if (!ca.isEmpty() && QDir::isAbsolutePath(ca) && ca.startsWith(exe + QLatin1Char('/')))
        ca = ca.mid(exe.size() + 1);
    if (ca != loadedCaFile_.trimmed())
        ini.writeString(kFtp, kCaFile, ca);
}

// --- Ok -------------------------------------------------------------------------------------

bool TOptionsForm::checkInput() {
    for (const engine::SettingsRange& r : engine::SettingsRanges()) {
        QWidget* w = findChild<QWidget*>(r.control);
        if (!w)
            continue;
        // A field on a page the user cannot see is written back as it was read.
        QWidget* p = w;
        while (p && pages_->indexOf(p) < 0)
            p = p->parentWidget();
        if (p && !pages_->isTabVisible(pages_->indexOf(p)))
            continue;
        QString text;
        if (auto* spin = qobject_cast<QSpinBox*>(w))
            text = spin->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            text = edit->text();
        const QString fault = engine::CheckSettingsRange(r, text);
        if (fault.isEmpty())
            continue;
        frame_.dialogs().messageDialog(fault, engine::UserDialogs::Icon::Warning);
        if (p)
            pages_->setCurrentWidget(p);
        w->setFocus();
        return false;
    }
    return true;
}

void TOptionsForm::BtnOkClick() {
    if (!checkInput())
        return;
    auto* grid = static_cast<AddressGrid*>(grid_);
    grid->commitEditor();
    const bool written = engine::RunCommand(frame_.dialogs(), [this] {
        engine::TCustInfo& cust = frame_.dm().CustInfo();
        cust.SetName(findChild<QLineEdit*>(QStringLiteral("CustNameEdit"))->text());
        cust.SetCode(findChild<QLineEdit*>(QStringLiteral("CustCodeEdit"))->text());
        IniFile& ini = frame_.ini();
        if (autoUpdate_->isChecked())
            engine::WriteUpdateMode(ini, engine::UpdateMode::Automatic);
        else if (dontUpdate_->isChecked())
            engine::WriteUpdateMode(ini, engine::UpdateMode::Never);
        else if (askUpdate_->isChecked())
            engine::WriteUpdateMode(ini, engine::UpdateMode::Ask);
        options_.SaveOptions();
        saveFtpSecurity();
    });
    // A settings file that cannot be written has been reported; the user's entries stay.
    if (!written)
        return;
    frame_.dm().Price().RefreshPrice();
    accept();
}

void TOptionsForm::done(int result) {
    // The addresses are the table's, whichever way the dialog closes: an open edit is posted.
    engine::RunCommand(frame_.dialogs(), [this] {
        static_cast<AddressGrid*>(grid_)->commitEditor();
        addresses_->dropEmptyNewRow();
    });
    QDialog::done(result);
}

// --- The address navigator ------------------------------------------------------------------

void TOptionsForm::insertAddress() {
    engine::RunCommand(frame_.dialogs(), [this] {
        auto* grid = static_cast<AddressGrid*>(grid_);
        grid->commitEditor();
        const int row = addresses_->insertAddress();
        const QModelIndex at = addresses_->index(row, 0);
        grid_->setCurrentIndex(at);
        grid_->setFocus();
        grid_->edit(at);
    });
}

void TOptionsForm::deleteAddress() {
    const QModelIndex at = grid_->currentIndex();
    if (!at.isValid())
        return;
    if (!frame_.dialogs().confirm(QStringLiteral("Удалить запись?")))
        return;
    engine::RunCommand(frame_.dialogs(), [this, at] {
        static_cast<AddressGrid*>(grid_)->discardEditor();
        addresses_->removeAddress(at.row());
    });
}

void TOptionsForm::postAddress() {
    engine::RunCommand(frame_.dialogs(),
                       [this] { static_cast<AddressGrid*>(grid_)->commitEditor(); });
}

void ShowOptionsDialog(MainFrame& frame) {
    const SystemClock clock;
    const std::unique_ptr<dialup::TDialUp> dialUp = systemDialUp(clock);
    TOptionsForm form(frame, *dialUp, frame.window());
    form.exec();
}

} // namespace pharm::ui
