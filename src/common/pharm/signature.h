#pragma once
// Detached Ed25519 signatures for the program updates the wholesaler ships.
//
// A new client arrives as downloaded code that the next start runs, so it is accepted only with
// a signature made by the wholesaler's secret key and checked against the public key kept in
// the program folder. Three small text files, ASCII, lines ending in LF or CR LF; blank lines
// and lines starting with '#' are ignored; exactly one other line carries the content:
//
//   update.pub     "ed25519 " + base64 of the 32-byte public key
//   FILE.sig       "ed25519 " + key id + " " + base64 of the 64-byte signature of FILE's bytes
//   secret key     "ed25519-secret " + base64 of libsodium's 64-byte secret key (seed and
//                  public key); created with mode 0600, never shipped
//
// The key id is the first 8 bytes of BLAKE2b-256 of the public key in 16 lower-case hex
// digits. It only tells "signed with another key" apart from "the file was altered"; the
// signature itself decides. Base64 is the standard alphabet with padding. The signature is
// plain Ed25519 over the whole file (not the pre-hashed variant), so any Ed25519 verifier can
// check it.

#include "pharm/result.h"

#include <QString>

namespace pharm::signature {

// The public key's file in the program folder, and what a signature file adds to a file name.
inline constexpr char kPublicKeyFile[] = "update.pub";
inline constexpr char kSignatureSuffix[] = ".sig";

enum class Status {
    Ok,
    MissingFile,        // the signed file (or, for signing, the secret key) does not exist
    MissingKey,         // no public key file
    MissingSignature,   // no signature file
    MalformedKey,       // a key file that is not in the form above
    MalformedSignature, // a signature file that is not in the form above
    WrongKey,           // signed, but with a key other than ours
    BadSignature,       // the file's bytes do not match the signature
    IoError,            // a file could not be read or written
};

// The status in `kind`; `message` in Russian, naming the file; empty when Ok.
using SignatureResult = pharm::Result<Status>;

// Whether `file` carries a valid signature in `signatureFile` by the key in `publicKeyFile`.
// Reads the three files; changes nothing.
SignatureResult verifyFile(const QString& file, const QString& signatureFile,
                           const QString& publicKeyFile);

// The signing side, for the signing tool and the tests. Both refuse to overwrite an existing
// key file; the secret key file is created with mode 0600.
SignatureResult generateKeyPair(const QString& publicKeyFile, const QString& secretKeyFile);
// Writes the signature of `file` to `signatureFile` (replaced by rename when it exists).
SignatureResult signFile(const QString& file, const QString& secretKeyFile,
                         const QString& signatureFile);

} // namespace pharm::signature
