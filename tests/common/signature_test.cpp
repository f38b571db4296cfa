/*
 * Signs files with fresh Ed25519 keys and checks what verification says about them, through the
 * library and through the command-line tool. Signed sets up a key pair, a file and a signature
 * that fit together; a test then spoils one of them on disk and verifies again, and the files are
 * read anew by path. The SignTool tests trade keys and signatures with the openssl program in both
 * directions, so the result does not rest on our own code agreeing with itself. They need openssl,
 * python3 and the built tool.
 */
#include "pharm/signature.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace pharm;
using pharm::test::readFile;
using pharm::test::TempDir;
using pharm::test::writeFile;
using signature::Status;

namespace {

// A file to sign with bytes a text reader would trip over.
QByteArray sample() {
    // The length is given because the data holds a NUL, at which a plain C string would end after
    // four bytes. The literal is split because the E of ELF is a hex digit and would otherwise be
    // read as part of \x7f.
    QByteArray data("\x7f"
                    "ELF\0\r\n\x1a",
                    8);
    // The step 37 is odd, so the bytes run through all 256 values before they repeat. The whole
    // sample has 8 + 5000 = 5008 bytes.
    for (int i = 0; i < 5000; ++i)
        data.append(char(i * 37));
    return data;
}

// The order of the members matters: t comes first because the paths below it are made from it.
struct Signed {
    TempDir t;
    QString pub = t.file("update.pub");
    QString sec = t.file("secret.key");
    QString file = t.file("client");
    QString sig = t.file("client.sig");

    // signFile() needs the secret key and the file, so both are made before it. The checks are
    // EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    Signed() {
        EXPECT_TRUE(signature::generateKeyPair(pub, sec));
        writeFile(file, sample());
        EXPECT_TRUE(signature::signFile(file, sec, sig));
    }
    signature::Result verify() const { return signature::verifyFile(file, sig, pub); }
};

// The code stays -1 when a program did not start, crashed or took too long. The tests expect 0, 1
// or 2, so such a run fails their checks.
struct Ran {
    int code = -1;
    QByteArray out;
};

Ran run(const QString& program, const QStringList& args, const QString& dir = QString()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    // The limit is 60 seconds. waitForFinished() also returns false when the program could not be
    // started.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), p.readAll()};
}

// The content line of one of our key or signature files.
QByteArray contentLine(const QString& path) {
    for (const QByteArray& line : readFile(path).split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            return line;
    return {};
}

} // namespace

TEST(Signature, ASignedFileVerifiesAndAnyChangeToItFails) {
    Signed s;
    const signature::Result good = s.verify();
    EXPECT_TRUE(good) << good.message.toStdString();
    EXPECT_TRUE(good.message.isEmpty());

    const QByteArray data = sample();
    // The signed file has 5008 bytes and the altered ones 5008, 5009, 5007 and 0, so changes of
    // content and of length are both tried. The byte appended is a NUL, which code that measures C
    // strings would miss.
    const struct {
        const char* what;
        QByteArray bytes;
    } altered[] = {
        {"one bit flipped", QByteArray(data).replace(4000, 1, QByteArray(1, char(data[4000] ^ 1)))},
        {"a byte appended", data + '\0'},
        {"the last byte cut", data.left(data.size() - 1)},
        {"emptied", QByteArray()},
    };
    // Each alteration starts from the original bytes, not from the previous one, and the signature
    // stays the one made for the original.
    for (const auto& c : altered) {
        writeFile(s.file, c.bytes);
        const signature::Result r = s.verify();
        EXPECT_EQ(r.kind, Status::BadSignature) << c.what;
        EXPECT_TRUE(r.message.contains(s.file)) << r.message.toStdString();
    }
}

TEST(Signature, EachFailureHasItsOwnReason) {
    struct Case {
        const char* what;
        // An ASSERT that fails inside one of these functions leaves only that function; the loop
        // below still goes on to verify.
        std::function<void(Signed&)> spoil;
        Status status;
        const char* named; // the file that the reason must name
    };
    // Most rows break a single rule. An Ed25519 public key has 32 bytes, so 31 bytes in valid
    // base64 can fail only by their length. For the other algorithm, mid(8) cuts off "ed25519 ",
    // seven characters and a blank, and keeps the key itself unchanged.
    const Case cases[] = {
        {"no key file", [](Signed& s) { QFile::remove(s.pub); }, Status::MissingKey, "update.pub"},
        {"no signature", [](Signed& s) { QFile::remove(s.sig); }, Status::MissingSignature,
         "client.sig"},
        {"no file", [](Signed& s) { QFile::remove(s.file); }, Status::MissingFile, "client"},
        {"key of the wrong length",
         [](Signed& s) { writeFile(s.pub, "ed25519 " + QByteArray(31, 'k').toBase64() + "\n"); },
         Status::MalformedKey, "update.pub"},
        {"key not in base64", [](Signed& s) { writeFile(s.pub, "ed25519 *not-base64*\n"); },
         Status::MalformedKey, "update.pub"},
        {"key of another algorithm",
         [](Signed& s) { writeFile(s.pub, "rsa " + contentLine(s.pub).mid(8) + "\n"); },
         Status::MalformedKey, "update.pub"},
        {"two keys",
         [](Signed& s) {
             // The line is taken before the file is written, since writing replaces it.
             const QByteArray line = contentLine(s.pub);
             writeFile(s.pub, line + "\n" + line + "\n");
         },
         Status::MalformedKey, "update.pub"},
        {"empty key file", [](Signed& s) { writeFile(s.pub, ""); }, Status::MalformedKey,
         "update.pub"},
        {"the secret key in place of the public one",
         [](Signed& s) {
             // QFile::copy() does not overwrite, so the public key has to go first.
             QFile::remove(s.pub);
             QFile::copy(s.sec, s.pub);
         },
         Status::MalformedKey, "update.pub"},
        {"a folder in place of the key",
         [](Signed& s) {
             // The name must be free before a folder can take it. Something then exists under the
             // key's name but cannot be read as a file, hence IoError and not MissingKey.
             QFile::remove(s.pub);
             QDir().mkdir(s.pub);
         },
         Status::IoError, "update.pub"},
        {"signature cut short",
         [](Signed& s) { writeFile(s.sig, contentLine(s.sig).chopped(8) + "\n"); },
         Status::MalformedSignature, "client.sig"},
        {"signature without key id",
         [](Signed& s) {
             // A signature line has three words: the algorithm, the key id and the signature in
             // base64. Here the middle one is left out.
             const QList<QByteArray> w = contentLine(s.sig).split(' ');
             writeFile(s.sig, w[0] + " " + w[2] + "\n");
         },
         Status::MalformedSignature, "client.sig"},
        {"signature file holding the raw bytes",
         [](Signed& s) {
             writeFile(s.sig, QByteArray::fromBase64(contentLine(s.sig).split(' ')[2]));
         },
         Status::MalformedSignature, "client.sig"},
        {"signed with another key",
         [](Signed& s) {
             // The signature fits the file, but its key id belongs to the other key. That is
             // reported as WrongKey, not as a bad signature.
             const QString other = s.t.file("other.key");
             ASSERT_TRUE(signature::generateKeyPair(s.t.file("other.pub"), other));
             ASSERT_TRUE(signature::signFile(s.file, other, s.sig));
         },
         Status::WrongKey, "client"},
        {"another key's signature under our key id",
         [](Signed& s) {
             // Our line is kept before signFile() replaces it, because its key id is needed below.
             const QByteArray ours = contentLine(s.sig);
             ASSERT_TRUE(signature::generateKeyPair(s.t.file("o.pub"), s.t.file("o.key")));
             ASSERT_TRUE(signature::signFile(s.file, s.t.file("o.key"), s.sig));
             const QList<QByteArray> theirs = contentLine(s.sig).split(' ');
             // The id now matches our key, so comparing ids finds nothing and the signature check
             // itself has to refuse.
             writeFile(s.sig, "ed25519 " + ours.split(' ')[1] + " " + theirs[2] + "\n");
         },
         Status::BadSignature, "client"},
    };
    for (const Case& c : cases) {
        // A new set for each case, so that no damage carries over to the next.
        Signed s;
        c.spoil(s);
        const signature::Result r = s.verify();
        EXPECT_EQ(r.kind, c.status) << c.what;
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.named)))
            << c.what << ": " << r.message.toStdString();
        // The system's own words go to the detail, not into the Russian sentence.
        if (r.kind == Status::IoError) {
            EXPECT_FALSE(r.detail.isEmpty()) << c.what;
        }
    }
}

TEST(Signature, KeyAndSignatureFilesMayCarryCommentsAndWindowsLineEnds) {
    Signed s;
    // The reader must drop the carriage return and the blanks at the end of the content line, and
    // take a line with nothing but a carriage return as empty.
    for (const QString& path : {s.pub, s.sig})
        writeFile(path, "# edited on Windows\r\n\r\n" + contentLine(path) + "  \r\n# end\r\n");
    EXPECT_TRUE(s.verify()) << s.verify().message.toStdString();
}

TEST(Signature, AnEmptyFileCanBeSignedAndChecked) {
    Signed s;
    writeFile(s.file, "");
    // The signature made by the constructor is replaced here. generateKeyPair(), in contrast,
    // refuses names that are taken.
    ASSERT_TRUE(signature::signFile(s.file, s.sec, s.sig));
    EXPECT_TRUE(s.verify());
    writeFile(s.file, "x");
    EXPECT_EQ(s.verify().kind, Status::BadSignature);
}

TEST(Signature, TheSecretKeyIsPrivateAndNoKeyFileIsEverOverwritten) {
    TempDir t;
    const QString pub = t.file("update.pub"), sec = t.file("secret.key");
    // With a mask of 0 nothing is removed from the mode of a new file, so 0600 below must come
    // from generateKeyPair() and not from the user's settings. The mask belongs to the whole
    // process and is put back before the first ASSERT can leave the test.
    const mode_t old = ::umask(0);
    const signature::Result made = signature::generateKeyPair(pub, sec);
    ::umask(old);
    ASSERT_TRUE(made) << made.message.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(sec).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(contentLine(sec).startsWith("ed25519-secret "));
    EXPECT_TRUE(contentLine(pub).startsWith("ed25519 "));

    const QByteArray pubBefore = readFile(pub), secBefore = readFile(sec);
    const QString fresh = t.file("fresh");
    // One name is taken and the other free, each way round. The call must fail without leaving the
    // free one behind, or half a key pair would remain.
    for (const auto& [p, s] : {std::pair{pub, fresh}, std::pair{fresh, sec}}) {
        EXPECT_FALSE(signature::generateKeyPair(p, s));
        EXPECT_FALSE(QFileInfo::exists(fresh));
    }
    EXPECT_EQ(readFile(pub), pubBefore);
    EXPECT_EQ(readFile(sec), secBefore);

    // Signing with the public key is refused rather than producing garbage.
    writeFile(t.file("f"), "data");
    // The first word of the line tells the two kinds of key apart: "ed25519" for the public one,
    // "ed25519-secret" for the secret one.
    EXPECT_EQ(signature::signFile(t.file("f"), pub, t.file("f.sig")).kind, Status::MalformedKey);
    // A missing secret key is reported as MissingFile, while verifyFile() has MissingKey for a
    // missing public one.
    EXPECT_EQ(signature::signFile(t.file("f"), t.file("none"), t.file("f.sig")).kind,
              Status::MissingFile);
    EXPECT_FALSE(QFileInfo::exists(t.file("f.sig")));
}

// The signing tool as the wholesaler runs it, checked against OpenSSL's Ed25519.
class SignTool : public ::testing::Test {
protected:
    TempDir t;
    QString tool = pharm::test::binDir() + "/sign";

    // update.pub as an OpenSSL public key file.
    QString opensslKey() {
        const QByteArray raw = QByteArray::fromBase64(contentLine(t.file("update.pub")).mid(8));
        // Twelve fixed bytes go before the 32 bytes of the key, which gives the 44-byte DER file
        // that openssl reads.
        const QByteArray der = QByteArray::fromHex("302a300506032b6570032100") + raw;
        writeFile(t.file("pub.der"), der);
        const Ran r = run("openssl", {"pkey", "-pubin", "-inform", "DER", "-in", t.file("pub.der"),
                                      "-out", t.file("pub.pem")});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        return t.file("pub.pem");
    }
};

TEST_F(SignTool, SignsFilesThatOpenSslAccepts) {
    Ran r = run(tool, {"keygen", t.file("update.pub"), t.file("secret.key")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    writeFile(t.file("client"), sample());
    // The tool gets no name for the signature; it puts it beside the file, with .sig added.
    r = run(tool, {"sign", t.file("secret.key"), t.file("client")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    ASSERT_TRUE(QFileInfo::exists(t.file("client.sig")));
    r = run(tool, {"verify", t.file("update.pub"), t.file("client")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();

    // openssl wants the bare signature bytes, so the third word of the line is decoded from
    // base64.
    writeFile(t.file("sig.bin"),
              QByteArray::fromBase64(contentLine(t.file("client.sig")).split(' ')[2]));
    // Ed25519 signs the message itself and not a digest made beforehand; -rawin hands over the
    // file as it is.
    r = run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", opensslKey(), "-rawin", "-in",
                        t.file("client"), "-sigfile", t.file("sig.bin")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();

    writeFile(t.file("client"), sample() + "!");
    r = run(tool, {"verify", t.file("update.pub"), t.file("client")});
    // The tool exits with 1 when a signature is refused and with 2 when arguments are missing, so
    // a script can tell the two apart.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(QString::fromUtf8(r.out).contains("client.sig")) << r.out.toStdString();
    EXPECT_EQ(run(tool, {"sign"}).code, 2);
}

TEST_F(SignTool, ChecksSignaturesMadeByOpenSsl) {
    Ran r = run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", t.file("k.pem")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    r = run("openssl", {"pkey", "-in", t.file("k.pem"), "-pubout", "-outform", "DER", "-out",
                        t.file("pub.der")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The key itself is the last 32 bytes of the DER file.
    const QByteArray pk = readFile(t.file("pub.der")).right(32);
    writeFile(t.file("update.pub"), "ed25519 " + pk.toBase64() + "\n");

    writeFile(t.file("client"), sample());
    r = run("openssl", {"pkeyutl", "-sign", "-inkey", t.file("k.pem"), "-rawin", "-in",
                        t.file("client"), "-out", t.file("sig.bin")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The key id computed by Python's BLAKE2b, not by our code.
    r = run("/usr/bin/python3",
            {"-c",
             "import hashlib,sys; print(hashlib.blake2b(open(sys.argv[1],'rb').read()[-32:],"
             " digest_size=32).hexdigest()[:16])",
             t.file("pub.der")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The key id is the first 16 of the digest's 64 hex digits, that is 8 of its 32 bytes.
    // trimmed() takes off the line end that print adds, which would otherwise break the signature
    // line in two.
    writeFile(t.file("client.sig"),
              "ed25519 " + r.out.trimmed() + " " + readFile(t.file("sig.bin")).toBase64() + "\n");

    const signature::Result good =
        signature::verifyFile(t.file("client"), t.file("client.sig"), t.file("update.pub"));
    EXPECT_TRUE(good) << good.message.toStdString();

    // Our own key must not pass for OpenSSL's: the id tells which key was expected.
    ASSERT_EQ(run(tool, {"keygen", t.file("ours.pub"), t.file("ours.key")}).code, 0);
    EXPECT_EQ(
        signature::verifyFile(t.file("client"), t.file("client.sig"), t.file("ours.pub")).kind,
        Status::WrongKey);
}
