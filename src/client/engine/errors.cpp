/*
 * Turns the different error types into one user-facing text by passing their message and detail to
 * userText, and shows such texts in an error dialog.
 */
#include "pharm/engine/errors.h"

#include "pharm/engine/folders.h"
#include "pharm/result.h"

namespace pharm::engine {

// what() carries the combined text, while both parts are kept separately so that ErrorText can
// combine them again.
Error::Error(const QString& message, const QString& detail)
    : std::runtime_error(userText(message, detail).toStdString())
    , message_(message)
    , detail_(detail) {}

QString ErrorText(const table::Error& e) {
    return userText(e.userMessage(), e.message());
}

QString ErrorText(const IniError& e) {
    return userText(e.userMessage(), e.detail());
}

QString ErrorText(const Error& e) {
    return userText(e.message(), e.detail());
}

QString ErrorText(const jobfile::JobFileError& e) {
    return userText(e.message(), e.detail());
}

void ReportError(UserDialogs& ui, const QString& text) {
    ui.messageDialog(text, UserDialogs::Icon::Error);
}

// Returns null once an IniError has been reported, so the caller must test the result and need not
// show the error again.
std::unique_ptr<IniFile> OpenSettings(const Folders& folders, UserDialogs& ui) {
    try {
        return std::make_unique<IniFile>(folders.inProgram(QStringLiteral("Options.ini")));
    } catch (const IniError& e) {
        ReportError(ui, ErrorText(e));
        return nullptr;
    }
}

} // namespace pharm::engine
