#pragma once
// The engine's own error, the Russian texts of the errors that reach a window, and the
// application's general error report (the rule is in pharm/result.h).

#include "pharm/engine/userdialogs.h"
#include "pharm/inifile.h"
#include "pharm/jobfile.h"
#include "pharm/table/types.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace pharm::engine {

struct Folders;

// A failure of the engine's own work: a file it cannot write, move or delete, a setting or a
// downloaded file that holds no value of its kind, an order number that cannot name a file.
// The message is the user's text in Russian, naming the file and the cause; what() is the same
// text followed by the English detail, for support.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message, const QString& detail = {});

    const QString& message() const { return message_; }
    const QString& detail() const { return detail_; }

private:
    QString message_;
    QString detail_;
};

// What a window shows for an error: the Russian message naming the file and the cause, then
// the English detail on a line of its own.
QString ErrorText(const table::Error& e);
QString ErrorText(const IniError& e);
QString ErrorText(const Error& e);
QString ErrorText(const jobfile::JobFileError& e);

// Shows `text` in an error box, captioned with the application title.
void ReportError(UserDialogs& ui, const QString& text);

// The application's general error report around one command of the user: an error of the
// engine's layers ends the command with an error box and false. Anything else (a fault of the
// program, memory exhausted) is not an error the user can act on and goes on up.
template <typename F> bool RunCommand(UserDialogs& ui, F&& command) {
    try {
        command();
        return true;
    } catch (const table::Error& e) {
        ReportError(ui, ErrorText(e));
    } catch (const IniError& e) {
        ReportError(ui, ErrorText(e));
    } catch (const Error& e) {
        ReportError(ui, ErrorText(e));
    } catch (const jobfile::JobFileError& e) {
        ReportError(ui, ErrorText(e));
    }
    return false;
}

// The first step of the program's start: the settings file beside the programs. When it is
// missing or unreadable the error box names the file and the cause, and nothing is returned: the
// program stops before any window or folder exists.
std::unique_ptr<IniFile> OpenSettings(const Folders& folders, UserDialogs& ui);

} // namespace pharm::engine
