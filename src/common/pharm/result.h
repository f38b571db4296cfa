#pragma once
// How failures travel, in every layer:
//
// - Inside a layer an operation that cannot go on throws the layer's typed error:
//   table::Error (the table engine), IniError (the settings file), engine::EngineError (the
//   client's engine), jobfile::JobFileError (the job file). Each names the file and the cause.
// - Where a failure is expected and handled (the input/output edges: archives, signatures,
//   transfers, exports, the updater's swap) the operation returns a Result: whether it worked,
//   the Russian text for the user and the English detail for support, and, where callers branch
//   on the cause, the operation's own kind.
// - A handler catches the errors it means by type, never std::exception or "...": whatever
//   else is thrown (a bad_alloc, a fault of the program) ends the command.

#include <QString>

namespace pharm {

// The kind of a Result whose callers only tell success from failure.
enum class Fault { None, Failed };

// `Kind` is an enumeration whose value 0 means success.
template <typename Kind = Fault> struct Result {
    Kind kind{};
    QString message; // in Russian, for the user, naming the file and the cause; empty when ok
    QString detail;  // in English (or the system's own words), for support; may be empty

    bool ok() const { return kind == Kind{}; }
    explicit operator bool() const { return ok(); }

    static Result failure(Kind kind, const QString& message, const QString& detail = {}) {
        Result r;
        r.kind = kind;
        r.message = message;
        r.detail = detail;
        return r;
    }
};

// What a user reads of a failure: the Russian message, then the English detail on a line of its
// own when there is one.
QString userText(const QString& message, const QString& detail);
template <typename Kind> QString userText(const Result<Kind>& r) {
    return userText(r.message, r.detail);
}

// The cause of a failed system call (an errno value) in Russian, without a full stop:
// "нет такого файла или папки", "отказано в доступе". An unusual code gives a general text.
QString systemCause(int err);
// The system's own (English) text for `err`.
QString systemDetail(int err);

} // namespace pharm
