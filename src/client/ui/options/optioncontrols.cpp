/*
 * Supplies a file-name box and a password box, and lets the widgets of a form be found by name and
 * read or written as QVariants by index. controlKindOf sorts a widget into a kind through the
 * kKinds table, and value and setValue both switch on that kind, so the two must agree on the
 * type: a double for spin boxes, a bool for check boxes, a string list for memos and a string for
 * the rest. The list of widgets is taken once, in the WidgetOptionForm constructor, so widgets
 * added later have no index.
 */
#include "options/optioncontrols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace pharm::ui {

using engine::ControlKind;

FilenameEdit::FilenameEdit(QWidget* parent)
    : QWidget(parent)
    , edit_(new QLineEdit(this))
    , browse_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(edit_, 1);
    row->addWidget(browse_);
    browse_->setText(QStringLiteral("..."));
    browse_->setToolTip(QStringLiteral("Выбрать файл"));
    // Focus given to the box goes to its line edit, so the user can type at once.
    setFocusProxy(edit_);
    connect(browse_, &QToolButton::clicked, this, &FilenameEdit::browse);
}

QString FilenameEdit::text() const {
    return edit_->text();
}

void FilenameEdit::setText(const QString& text) {
    edit_->setText(text);
}

// A chooser set in choose_ takes the place of the standard dialog. An empty answer, as from a
// cancelled dialog, keeps the present path.
void FilenameEdit::browse() {
    const QString chosen = choose_ ? choose_(text())
                                   : QFileDialog::getOpenFileName(
                                         window(), QStringLiteral("Выбор файла"), text(), filter_);
    if (!chosen.isEmpty())
        edit_->setText(chosen);
}

PasswordEdit::PasswordEdit(QWidget* parent)
    : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
}

// While the text equals the mask it is treated as one unit. Typing "a" clears it and the base
// class then inserts "a", so no part of the mask mixes with the new password; Backspace or Delete
// empties the box and goes no further. Arrow keys carry no printable text and leave the mask as it
// is.
void PasswordEdit::keyPressEvent(QKeyEvent* event) {
    if (!isReadOnly() && text() == engine::kPasswordMask) {
        const bool erases = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
        const bool types = !event->text().isEmpty() && event->text().front().isPrint();
        if (erases) {
            clear();
            event->accept();
            return;
        }
        if (types)
            clear();
    }
    QLineEdit::keyPressEvent(event);
}

void PasswordEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // A click places the cursor after focusing; the selection comes after it.
    if (text() == engine::kPasswordMask)
        QTimer::singleShot(0, this, [this] {
            // Checked again because the text may have changed before the timer fires.
            if (text() == engine::kPasswordMask)
                selectAll();
        });
}

namespace {

// The widget classes and the kinds they are, in order: the first row a widget's class inherits
// decides, so the file-name box (which holds a line edit) is never taken for a plain edit.
const struct {
    // Compared by name through QObject::inherits, so a class in a namespace needs its full name
    // here.
    const char* className;
    ControlKind kind;
} kKinds[] = {
    {"QSpinBox", ControlKind::SpinEdit},
    {"QDoubleSpinBox", ControlKind::SpinEdit},
    {"pharm::ui::FilenameEdit", ControlKind::FilenameEdit},
    {"QLineEdit", ControlKind::Edit},
    {"QCheckBox", ControlKind::CheckBox},
    {"QComboBox", ControlKind::ComboBox},
    {"QPlainTextEdit", ControlKind::Memo},
};

} // namespace

// Subclasses count as their base: a PasswordEdit is a QLineEdit and so gives Edit. A null widget
// or a class outside the table, such as a label, gives nullopt.
std::optional<ControlKind> controlKindOf(const QWidget* widget) {
    if (!widget)
        return std::nullopt;
    for (const auto& k : kKinds)
        if (widget->inherits(k.className))
            return k.kind;
    return std::nullopt;
}

// The form itself gets index 0. The search goes through all levels, so widgets inside group boxes,
// and the inner parts of compound widgets, are in the list too.
WidgetOptionForm::WidgetOptionForm(QWidget* form) {
    widgets_.emplace_back(form);
    for (QWidget* w : form->findChildren<QWidget*>())
        widgets_.emplace_back(w);
}

// The first match wins when names repeat. An empty name is turned away because it would otherwise
// match the first unnamed widget.
int WidgetOptionForm::componentIndex(const QString& name) const {
    if (name.isEmpty())
        return -1;
    for (size_t i = 0; i < widgets_.size(); ++i)
        if (widgets_[i] && widgets_[i]->objectName() == name)
            return int(i);
    return -1;
}

// An index out of range gives null, which controlKindOf turns into nullopt. The -1 of
// componentIndex can thus be passed on: value returns an invalid QVariant and setValue does
// nothing.
QWidget* WidgetOptionForm::component(int index) const {
    return index >= 0 && size_t(index) < widgets_.size() ? widgets_[size_t(index)].data() : nullptr;
}

std::optional<ControlKind> WidgetOptionForm::kind(int index) const {
    return controlKindOf(component(index));
}

// The static casts rely on the kind coming from the table, where each kind stands for one class;
// only SpinEdit covers two, so it is told apart by qobject_cast.
QVariant WidgetOptionForm::value(int index) const {
    QWidget* w = component(index);
    const std::optional<ControlKind> k = controlKindOf(w);
    if (!k)
        return {};
    switch (*k) {
    case ControlKind::SpinEdit:
        if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
            return d->value();
        return double(static_cast<QSpinBox*>(w)->value());
    case ControlKind::FilenameEdit:
        return static_cast<FilenameEdit*>(w)->text();
    case ControlKind::Edit:
        return static_cast<QLineEdit*>(w)->text();
    case ControlKind::CheckBox:
        return static_cast<QCheckBox*>(w)->isChecked();
    case ControlKind::ComboBox:
        // A list-only box without a selection gives "".
        return static_cast<QComboBox*>(w)->currentText();
    case ControlKind::Memo: {
        // The lines as a text list holds them: none for an empty memo, and a last line break
        // starts no line of its own.
        QString text = static_cast<QPlainTextEdit*>(w)->toPlainText();
        // Splitting an empty string would give a list of one empty line, not an empty list.
        if (text.isEmpty())
            return QStringList();
        // "a\nb\n" gives the two lines "a" and "b". Only one break is cut, so "a\n\n" still gives
        // "a" and an empty line.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
    }
    return {};
}

void WidgetOptionForm::setValue(int index, const QVariant& value) {
    QWidget* w = component(index);
    const std::optional<ControlKind> k = controlKindOf(w);
    if (!k)
        return;
    switch (*k) {
    case ControlKind::SpinEdit:
        // A whole-number box gets the nearest integer, halves going away from zero: 2.5 is set as
        // 3. Either box then limits the value to its own range.
        if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
            d->setValue(value.toDouble());
        else
            static_cast<QSpinBox*>(w)->setValue(int(std::lround(value.toDouble())));
        return;
    case ControlKind::FilenameEdit:
        static_cast<FilenameEdit*>(w)->setText(value.toString());
        return;
    case ControlKind::Edit:
        static_cast<QLineEdit*>(w)->setText(value.toString());
        return;
    case ControlKind::CheckBox:
        static_cast<QCheckBox*>(w)->setChecked(value.toBool());
        return;
    case ControlKind::ComboBox: {
        auto* box = static_cast<QComboBox*>(w);
        // An editable box takes any text. A list-only box needs an exact match, case included;
        // without one findText returns -1, which clears the selection, and value then reads "".
        if (box->isEditable())
            box->setEditText(value.toString());
        else
            box->setCurrentIndex(
                box->findText(value.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive));
        return;
    }
    case ControlKind::Memo:
        static_cast<QPlainTextEdit*>(w)->setPlainText(value.toStringList().join(QLatin1Char('\n')));
        return;
    }
}

} // namespace pharm::ui
