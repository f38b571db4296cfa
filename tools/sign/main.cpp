// sign: makes the key pair and the detached signatures that updates are checked against.
//
//   sign keygen PUBLIC SECRET     a new key pair; PUBLIC is the program folder's update.pub
//   sign sign SECRET FILE [SIG]   writes FILE's signature to SIG (default FILE.sig)
//   sign verify PUBLIC FILE [SIG] exit status 0 when FILE's signature is good
#include "pharm/signature.h"

#include <QString>

#include <cstdio>

namespace {

int usage() {
    std::fputs("usage: sign keygen PUBLIC SECRET\n"
               "       sign sign SECRET FILE [SIG]\n"
               "       sign verify PUBLIC FILE [SIG]\n",
               stderr);
    return 2;
}

int report(const pharm::signature::Result& r, const char* good) {
    if (!r) {
        std::fprintf(stderr, "sign: %s\n", userText(r).toUtf8().constData());
        return 1;
    }
    std::printf("%s\n", good);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    namespace sig = pharm::signature;
    if (argc < 2)
        return usage();
    const QString cmd = QString::fromLocal8Bit(argv[1]);
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    auto sigOf = [&](int file, int given) {
        return argc > given ? arg(given) : arg(file) + QLatin1String(sig::kSignatureSuffix);
    };
    if (cmd == QLatin1String("keygen") && argc == 4)
        return report(sig::generateKeyPair(arg(2), arg(3)), "key pair written");
    if (cmd == QLatin1String("sign") && (argc == 4 || argc == 5))
        return report(sig::signFile(arg(3), arg(2), sigOf(3, 4)), "signed");
    if (cmd == QLatin1String("verify") && (argc == 4 || argc == 5))
        return report(sig::verifyFile(arg(3), sigOf(3, 4), arg(2)), "good signature");
    return usage();
}
