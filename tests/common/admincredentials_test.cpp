// The administrator's credentials file: written hashed and closed to others, logins checked by
// the library's verification, and every file that cannot serve refused with a message that says
// how to make one.
#include "pharm/admincredentials.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pharm::test {
namespace {

using admin::Status;

// Writes one pair, looks at the file itself, then tries logins that each differ from the pair in
// one detail.
TEST(AdminCredentials, WrittenHashedForItsOwnerAndCheckedExactly) {
    TempDir t;
    const QString file = admin::credentialsPath(t.path());
    ASSERT_TRUE(admin::writeCredentials(file, "Админ", "пароль с пробелом"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray data = readFile(file);
    // The first line is the user name in clear text; the second is the Argon2id hash string, which
    // carries its own parameters and salt.
    EXPECT_TRUE(data.startsWith("Админ\n$argon2id$")) << data.toStdString();
    EXPECT_FALSE(data.contains("пароль"));
    EXPECT_TRUE(admin::checkCredentialsFile(file));
    const struct {
        QString user, password;
        Status status;
    } cases[] = {
        {"Админ", "пароль с пробелом", Status::Ok},
        {"админ", "пароль с пробелом", Status::Refused}, // letter case counts in both
        {"Админ", "Пароль с пробелом", Status::Refused},
        {"Админ", "пароль с пробелом ", Status::Refused},
        {"Админ", "", Status::Refused},
        {"", "", Status::Refused},
    };
    // An unknown user and a wrong password both give Refused, so the status does not tell which of
    // the two was wrong.
    for (const auto& c : cases)
        EXPECT_EQ(admin::verifyLogin(file, c.user, c.password).kind, c.status)
            << c.user.toStdString() << "/" << c.password.toStdString();
    // A second write replaces the first at once.
    ASSERT_TRUE(admin::writeCredentials(file, "admin", "new"));
    // The file holds one administrator: the new pair takes the place of the old one and is not
    // added beside it.
    EXPECT_EQ(admin::verifyLogin(file, "Админ", "пароль с пробелом").kind, Status::Refused);
    EXPECT_TRUE(admin::verifyLogin(file, "admin", "new"));
    // The credentials file is alone in the folder, so neither write left a temporary or backup
    // file behind.
    EXPECT_EQ(QDir(t.path()).entryList(QDir::Files), QStringList{admin::kCredentialsFile});
}

TEST(AdminCredentials, AFileThatCannotServeIsRefusedSayingHowToMakeOne) {
    // Well formed in both lines, so in the two rows that use it unchanged only the file mode can
    // be the reason for the refusal.
    const QByteArray good = "admin\n$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g\n";
    const struct {
        const char* what;
        QByteArray content; // empty: no file
        // Each exposed row adds a single read bit to 0600: 0640 the group's, 0604 everyone else's.
        // Either one is enough.
        mode_t mode;
        Status status;
        const char* says;
    } cases[] = {
        {"missing", {}, 0600, Status::Missing, "не задан"},
        {"readable by the group", good, 0640, Status::Exposed, "chmod 600"},
        {"readable by all", good, 0604, Status::Exposed, "chmod 600"},
        {"a plain password", "admin:secret\n", 0600, Status::Malformed, "повреждён"},
        {"no hash line", "admin\n", 0600, Status::Malformed, "повреждён"},
        {"an empty user", "\n$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\n", 0600,
         Status::Malformed, "повреждён"},
        {"a third line", good + "more\n", 0600, Status::Malformed, "повреждён"},
    };
    // A new folder for each case keeps the file of one row from being found by the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const QString file = admin::credentialsPath(t.path());
        if (!c.content.isEmpty()) {
            writeFile(file, c.content);
            // The mode is set after writing because chmod, unlike the creation of a file, is not
            // narrowed by the umask.
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.mode), 0);
        }
        const admin::CredentialsResult r = admin::checkCredentialsFile(file);
        EXPECT_EQ(r.kind, c.status);
        EXPECT_TRUE(r.message.contains(c.says)) << r.message.toStdString();
        // Whatever the reason, the message names the file, in the platform's own path form, and
        // the adminpass command.
        EXPECT_TRUE(r.message.contains(QDir::toNativeSeparators(file)));
        EXPECT_TRUE(r.message.contains("adminpass")) << r.message.toStdString();
        // No login gets past such a file.
        EXPECT_EQ(admin::verifyLogin(file, "admin", "secret").kind, c.status);
    }
}

TEST(AdminCredentials, NothingIsWrittenForAnEmptyNameOrPassword) {
    TempDir t;
    const QString file = admin::credentialsPath(t.path());
    // The name takes up exactly one line of the file, so one with a line feed in it would push the
    // hash off the second line; it is refused like an empty name.
    const struct { QString user, password; } cases[] = {{"", "x"}, {"a\nb", "x"}, {"admin", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(admin::writeCredentials(file, c.user, c.password).kind, Status::Malformed);
        // The cases share one path, so this also shows that the next one starts without a file.
        EXPECT_FALSE(QFile::exists(file));
    }
    // Name and password are acceptable here, and only the missing parent folders stop the write.
    // They are not created, and the error is IoError instead of Malformed.
    const admin::CredentialsResult r =
        admin::writeCredentials(t.file("no/such/folder/f"), "a", "b");
    EXPECT_EQ(r.kind, Status::IoError);
    EXPECT_TRUE(r.message.contains("no/such/folder")) << r.message.toStdString();
}

} // namespace
} // namespace pharm::test
