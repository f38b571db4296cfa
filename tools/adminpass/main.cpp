// adminpass: sets the administrator who may open the settings dialog's "FTP" and
// "Дополнительно" pages.
//
//   adminpass PROGRAM_DIR USER
//
// Asks for the password twice on the terminal (not echoed), or reads one line from standard
// input when that is no terminal, and writes PROGRAM_DIR/admin.pass (the user name and the
// password's Argon2id hash, mode 0600), replacing an earlier one.
#include "pharm/admincredentials.h"

#include <QString>

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

int usage() {
    std::fputs("usage: adminpass PROGRAM_DIR USER\n"
               "  the password is asked on the terminal, or read as one line from standard "
               "input\n",
               stderr);
    return 2;
}

bool readLine(std::string* line) {
    line->clear();
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\n')
            return true;
        line->push_back(char(c));
    }
    return !line->empty();
}

// One line from the terminal with echo off.
bool askHidden(const char* prompt, std::string* line) {
    std::fputs(prompt, stderr);
    termios saved{};
    const bool tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = readLine(line);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return usage();
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString user = QString::fromLocal8Bit(argv[2]);
    std::string password;
    if (::isatty(STDIN_FILENO)) {
        std::string again;
        if (!askHidden("Password: ", &password) || !askHidden("Again: ", &again))
            return usage();
        if (password != again) {
            std::fputs("adminpass: the two passwords differ; nothing written\n", stderr);
            return 1;
        }
    } else if (!readLine(&password)) {
        std::fputs("adminpass: no password on standard input; nothing written\n", stderr);
        return 1;
    }
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    const QString file = pharm::admin::credentialsPath(dir);
    const pharm::admin::CredentialsResult r =
        pharm::admin::writeCredentials(file, user, QString::fromLocal8Bit(password));
    password.assign(password.size(), '\0');
    if (!r) {
        std::fprintf(stderr, "adminpass: %s\n", pharm::userText(r).toUtf8().constData());
        return 1;
    }
    std::printf("%s written\n", file.toLocal8Bit().constData());
    return 0;
}
