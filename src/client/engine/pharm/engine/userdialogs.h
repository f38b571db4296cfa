#pragma once
// What the engine asks of the user interface. The engine never opens a window itself: the
// client's windows implement this, and the tests answer through a scripted implementation.

#include <QString>
#include <QStringList>

namespace pharm::engine {

class UserDialogs {
public:
    enum class Icon { None, Information, Warning, Error, Question };
    enum class Panel { PriceDate = 0, Search = 1, Total = 2 };

    virtual ~UserDialogs() = default;

    // A plain message box captioned with the application title ("Заявка отправлена!").
    virtual void message(const QString& text) = 0;
    // A message dialog with an icon and an OK button ("На складе нет нужного...").
    virtual void messageDialog(const QString& text, Icon icon, const QString& caption = {}) = 0;
    // A confirmation with Yes and No, captioned with the application title.
    virtual bool confirm(const QString& text) = 0;
    // A question box: caption "Вопрос", the question icon, Yes and No.
    virtual bool question(const QString& text) = 0;

    // The main window's status bar.
    virtual void setStatusText(Panel panel, const QString& text) = 0;

    // Around a run of the transfer tool: the client gets out of the way and comes back.
    virtual void minimizeApplication() {}
    virtual void restoreApplication() {}
};

} // namespace pharm::engine
