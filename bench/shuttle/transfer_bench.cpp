// 100 MB over loopback through the tool's transports (HTTP download, FTP download, FTP upload),
// in plain and over TLS (https, FTP with [FTP] TLS=require and the test authority as
// [FTP] CAFile), and through the curl command line on the same servers and files. Counters:
// throughput, and how far the resident set grew during the transfer (it must stay flat:
// transfers stream). BM_LoadedPairs runs both in turn beside a CPU-bound neighbour: one spinning
// process for every processor this program may use (run it under taskset to keep the
// neighbour off the rest of the machine), so that the tool and the command line compete for
// the processors with it and with the servers.
#include "pharm/shuttle/transport.h"
#include "servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pharm::shuttle;

namespace {

constexpr qint64 kSize = 100LL << 20;

qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.value(1).toLongLong() * 4096;
}

// Spinning child processes, one per processor this process may run on, for as long as it lives.
class Neighbour {
public:
    Neighbour() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (;;)
                    asm volatile("" ::: "memory");
            }
            if (pid > 0)
                children_.push_back(pid);
        }
    }
    ~Neighbour() {
        for (pid_t pid : children_)
            kill(pid, SIGKILL);
        for (pid_t pid : children_)
            waitpid(pid, nullptr, 0);
    }
    Neighbour(const Neighbour&) = delete;
    Neighbour& operator=(const Neighbour&) = delete;

private:
    std::vector<pid_t> children_;
};

struct Fixture {
    QTemporaryDir root, local;
    pharm::test::TestCertificates certs;
    std::unique_ptr<pharm::test::FtpServer> ftp, ftps;
    std::unique_ptr<pharm::test::HttpServer> http, https;
    QString big() const { return root.filePath(QStringLiteral("big.bin")); }

    Fixture() {
        QFile f(big());
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 7);
        for (qint64 n = 0; n < kSize; n += block.size())
            f.write(block);
        f.close();
        QDir().mkpath(root.filePath(QStringLiteral("in")));
        ftp = std::make_unique<pharm::test::FtpServer>(root.path());
        http = std::make_unique<pharm::test::HttpServer>(root.path());
        pharm::test::FtpServer::Options tls;
        tls.tlsCert = certs.cert();
        tls.tlsKey = certs.key();
        tls.tlsRequired = true;
        ftps = std::make_unique<pharm::test::FtpServer>(root.path(), tls);
        https = std::make_unique<pharm::test::HttpServer>(root.path(), certs.cert(), certs.key());
        if (!certs.ok())
            std::fprintf(stderr, "certificates: %s\n", qPrintable(certs.error()));
        // The tool trusts the system's store and [FTP] CAFile; the command line, whose --cacert
        // replaces the store, is given both in one file, so that it does the same work.
        const char* system = curl_version_info(CURLVERSION_NOW)->cainfo;
        QFile bundle(cliCaFile());
        QFile systemFile(QString::fromLocal8Bit(system ? system : ""));
        QFile ours(certs.caFile());
        if (bundle.open(QIODevice::WriteOnly) && systemFile.open(QIODevice::ReadOnly) &&
            ours.open(QIODevice::ReadOnly))
            bundle.write(systemFile.readAll() + '\n' + ours.readAll());
        else
            std::fprintf(stderr, "no system CA bundle for the command line\n");
        for (const auto* s : {ftp.get(), ftps.get()})
            if (!s->isRunning())
                std::fprintf(stderr, "FTP server: %s\n", qPrintable(s->error()));
        for (const auto* s : {http.get(), https.get()})
            if (!s->isRunning())
                std::fprintf(stderr, "HTTP server: %s\n", qPrintable(s->error()));
    }
    QString cliCaFile() const { return local.filePath(QStringLiteral("cli-ca.pem")); }
    const pharm::test::FtpServer& ftpServer(bool tls) const { return tls ? *ftps : *ftp; }
    const pharm::test::HttpServer& httpServer(bool tls) const { return tls ? *https : *http; }
    QString ftpUrl(bool tls, const QString& path) const {
        const pharm::test::FtpServer& s = ftpServer(tls);
        return QStringLiteral("ftp://%1:%2@127.0.0.1:%3/%4")
            .arg(s.user(), s.password())
            .arg(s.port())
            .arg(path);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

enum class TransferKind { HttpGet, FtpGet, FtpPut };

// Whether the received file is the one sent, byte for byte.
bool sameFile(const QString& a, const QString& b) {
    QFile x(a), y(b);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size())
        return false;
    while (!x.atEnd())
        if (x.read(1 << 20) != y.read(1 << 20))
            return false;
    return true;
}

// Where a transfer of this kind leaves its copy.
QString received(TransferKind kind, const QString& local, const QString& uploaded) {
    return kind == TransferKind::FtpPut ? fixture().root.filePath(uploaded)
                                        : fixture().local.filePath(local);
}

// One transfer through Transfers, with the event loop running as in the program; the peak
// growth of the resident set is sampled meanwhile.
bool runTransfer(TransferKind kind, bool tls, qint64* growth) {
    Fixture& f = fixture();
    TransportSettings s;
    s.ftpPort = f.ftpServer(tls).port();
    s.ftpUser = f.ftpServer(tls).user();
    s.ftpPassword = f.ftpServer(tls).password();
    if (tls) {
        s.ftpTls = FtpTls::Require;
        s.caFile = f.certs.caFile();
    }
    Transfers t(s, TransportEvents{});
    const QString target = f.local.filePath(QStringLiteral("got.bin"));
    bool done = false, ok = false;
    QEventLoop* stop = nullptr;
    auto finish = [&](const TransferResult& r) {
        done = true;
        ok = r.ok();
        if (stop)
            stop->quit();
    };
    const qint64 before = residentBytes();
    qint64 peak = before;
    const QString host = QStringLiteral("127.0.0.1");
    switch (kind) {
    case TransferKind::HttpGet:
        t.httpDownload(f.httpServer(tls).url(QStringLiteral("/files/big.bin")), target, finish);
        break;
    case TransferKind::FtpGet:
        t.connectFtp(host, [&](const TransferResult& r) {
            if (r.ok())
                t.ftpDownload(host, QStringLiteral("big.bin"), target, finish);
            else
                finish(r);
        });
        break;
    case TransferKind::FtpPut:
        t.connectFtp(host, [&](const TransferResult& r) {
            if (r.ok())
                t.ftpUpload(host, f.big(), QStringLiteral("in/up.bin"), finish);
            else
                finish(r);
        });
        break;
    }
    // The program's own way of waiting: its event loop, woken by the transfer's end. (Polling
    // here with short sleeps made every hand-off wait out a sleep, which a busy machine
    // stretches.)
    QEventLoop loop;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, residentBytes()); });
    sample.start(20);
    if (!done) {
        stop = &loop;
        loop.exec();
        stop = nullptr;
    }
    peak = std::max(peak, residentBytes());
    *growth = peak - before;
    return ok;
}

void BM_Shuttle(benchmark::State& state, TransferKind kind, bool tls) {
    qint64 growth = 0, maxGrowth = 0;
    for (auto _ : state) {
        if (!runTransfer(kind, tls, &growth)) {
            state.SkipWithError("transfer failed");
            return;
        }
        maxGrowth = std::max(maxGrowth, growth);
        state.PauseTiming();
        const bool same = sameFile(fixture().big(), received(kind, QStringLiteral("got.bin"),
                                                             QStringLiteral("in/up.bin")));
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("the received file differs from the one sent");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["rss_growth_MB"] = double(maxGrowth) / (1 << 20);
}

QStringList curlArgs(TransferKind kind, bool tls) {
    Fixture& f = fixture();
    const QString target = f.local.filePath(QStringLiteral("cli.bin"));
    QStringList args{QStringLiteral("-s"), QStringLiteral("-S")};
    if (tls)
        args << QStringLiteral("--cacert") << f.cliCaFile() << QStringLiteral("--ssl-reqd");
    switch (kind) {
    case TransferKind::HttpGet:
        args << QStringLiteral("-o") << target
             << f.httpServer(tls).url(QStringLiteral("/files/big.bin"));
        break;
    case TransferKind::FtpGet:
        args << QStringLiteral("-o") << target << f.ftpUrl(tls, QStringLiteral("big.bin"));
        break;
    case TransferKind::FtpPut:
        args << QStringLiteral("-T") << f.big() << f.ftpUrl(tls, QStringLiteral("in/cli.bin"));
        break;
    }
    return args;
}

bool sameAsSent(TransferKind kind, bool cli) {
    return sameFile(fixture().big(),
                    cli ? received(kind, QStringLiteral("cli.bin"), QStringLiteral("in/cli.bin"))
                        : received(kind, QStringLiteral("got.bin"), QStringLiteral("in/up.bin")));
}

void BM_CurlCli(benchmark::State& state, TransferKind kind, bool tls) {
    const QStringList args = curlArgs(kind, tls);
    for (auto _ : state) {
        if (QProcess::execute(QStringLiteral("curl"), args) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.PauseTiming();
        const bool same = sameAsSent(kind, true);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("the received file differs from the one sent");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The tool and the command line in turn, beside the CPU-bound neighbour: pairing keeps the
// ratio meaningful while the machine's speed drifts. Counters: each side's median and the
// median of the pairs' ratios, with its least and greatest.
void BM_LoadedPairs(benchmark::State& state, TransferKind kind) {
    fixture();
    const QStringList args = curlArgs(kind, false);
    const Neighbour neighbour;
    std::vector<double> tool, cli, ratio;
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            QElapsedTimer clock;
            qint64 growth = 0;
            clock.start();
            const bool ok = runTransfer(kind, false, &growth);
            const double a = double(clock.nsecsElapsed()) / 1e6;
            if (!ok || !sameAsSent(kind, false)) {
                state.SkipWithError("the tool's transfer failed or differs from the file sent");
                return;
            }
            clock.restart();
            const int rc = QProcess::execute(QStringLiteral("curl"), args);
            const double b = double(clock.nsecsElapsed()) / 1e6;
            if (rc != 0 || !sameAsSent(kind, true)) {
                state.SkipWithError("curl failed or its file differs from the one sent");
                return;
            }
            tool.push_back(a);
            cli.push_back(b);
            ratio.push_back(a / b);
        }
    }
    state.counters["tool_ms"] = median(tool);
    state.counters["curl_ms"] = median(cli);
    state.counters["ratio"] = median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
}

} // namespace

#define PHARM_TRANSFER_BENCH(name, kind, tls)                                                      \
    BENCHMARK_CAPTURE(BM_Shuttle, name, kind, tls)                                                 \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(5)                                                                            \
        ->UseRealTime();                                                                           \
    BENCHMARK_CAPTURE(BM_CurlCli, name, kind, tls)                                                 \
        ->Unit(benchmark::kMillisecond)                                                            \
        ->Iterations(5)                                                                            \
        ->UseRealTime()

PHARM_TRANSFER_BENCH(HttpDownload100MB, TransferKind::HttpGet, false);
PHARM_TRANSFER_BENCH(HttpsDownload100MB, TransferKind::HttpGet, true);
PHARM_TRANSFER_BENCH(FtpDownload100MB, TransferKind::FtpGet, false);
PHARM_TRANSFER_BENCH(FtpTlsDownload100MB, TransferKind::FtpGet, true);
PHARM_TRANSFER_BENCH(FtpUpload100MB, TransferKind::FtpPut, false);
PHARM_TRANSFER_BENCH(FtpTlsUpload100MB, TransferKind::FtpPut, true);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Beside the CPU-bound neighbour, the tool and the command line in turn.
BENCHMARK_CAPTURE(BM_LoadedPairs, HttpDownload100MB, TransferKind::HttpGet)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadedPairs, FtpDownload100MB, TransferKind::FtpGet)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadedPairs, FtpUpload100MB, TransferKind::FtpPut)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
