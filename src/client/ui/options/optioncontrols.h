#pragma once
// The settings dialog's controls as the option model sees them: which widget class is which kind
// of control (one table, in optioncontrols.cpp), how each kind shows and returns its value, and
// the two widgets of our own it needs: a file-name box with a browse button, and a password box
// whose mask is typed over rather than into.

#include "pharm/engine/options.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QToolButton;

namespace pharm::ui {

// A one-line edit with a browse button that opens a file chooser.
class FilenameEdit : public QWidget {
    Q_OBJECT
public:
    explicit FilenameEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* edit() const { return edit_; }
    QToolButton* browseButton() const { return browse_; }
    // The file filter of the chooser ("Справка (*.chm *.html);;Все файлы (*)").
    void setFilter(const QString& filter) { filter_ = filter; }
    // Replaces the file chooser (tests); it gets the current text and returns the chosen file,
    // empty when cancelled.
    void setChooser(std::function<QString(const QString&)> choose) { choose_ = std::move(choose); }

private:
    void browse();

    QLineEdit* edit_;
    QToolButton* browse_;
    QString filter_;
    std::function<QString(const QString&)> choose_;
};

// Shows typed characters as dots. While it shows the password mask, the first key that edits
// replaces the whole mask, so the mask never becomes part of a new password.
class PasswordEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

// The option model's kind of a widget; nullopt for a widget of no kind.
std::optional<engine::ControlKind> controlKindOf(const QWidget* widget);

// A form's widgets as the option model's components, in the form's child order.
class WidgetOptionForm : public engine::OptionForm {
public:
    explicit WidgetOptionForm(QWidget* form);

    int componentIndex(const QString& name) const override;
    std::optional<engine::ControlKind> kind(int index) const override;
    QVariant value(int index) const override;
    void setValue(int index, const QVariant& value) override;

    QWidget* component(int index) const;

private:
    std::vector<QPointer<QWidget>> widgets_;
};

} // namespace pharm::ui
