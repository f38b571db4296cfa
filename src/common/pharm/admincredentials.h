#pragma once
// The administrator's credentials, which open the settings dialog's server and numbering pages.
//
// They live in a file of their own beside the programs, never in Options.ini, written by the
// `adminpass` tool: UTF-8, two lines ending in LF, the user name and then the password's
// libsodium crypto_pwhash_str hash (Argon2id). The file is its owner's alone (0600); one that
// others may read is refused, as the hash would let them guess at the password at leisure.
// There is no built-in value: without the file nobody logs in as the administrator.

#include "pharm/result.h"

#include <QString>

namespace pharm::admin {

inline constexpr char kCredentialsFile[] = "admin.pass";

// The credentials file of a program folder.
QString credentialsPath(const QString& programDir);

enum class Status {
    Ok,
    Missing,   // no credentials file: no administrator is configured
    Exposed,   // others may read the file
    Malformed, // not the two lines above
    IoError,   // the file could not be read or written
    Refused,   // a login whose user name or password does not match
};
using CredentialsResult = Result<Status>;

// Whether the file can serve logins (it exists, is its owner's alone and well formed); the
// message tells the user what is wrong and how to set it right.
CredentialsResult checkCredentialsFile(const QString& file);

// A login: Ok exactly when the user name equals the stored one (letter case counts) and the
// library verifies the password against the stored hash; Refused otherwise, or the file's own
// failure.
CredentialsResult verifyLogin(const QString& file, const QString& user, const QString& password);

// Writes (or replaces, at one rename) the file with the user name and the password's hash,
// mode 0600. Refuses an empty user name, one with a line break, and an empty password.
CredentialsResult writeCredentials(const QString& file, const QString& user,
                                   const QString& password);

// The sentence that tells how the file is made, for the messages above.
QString howToCreate(const QString& file);

} // namespace pharm::admin
