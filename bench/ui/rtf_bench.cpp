// The news reader: a news file as LibreOffice writes it (7 KB), the same body repeated to about
// a megabyte, and 3.5 MB of one-letter bold and plain runs, the most fragments a file of that
// size can make. Read into a document, and read and laid out as the news window lays it out.
#include "rtf/rtfreader.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

QByteArray fixture() {
    QFile f(QStringLiteral(PHARM_SOURCE_DIR "/tests/fixtures/rtf/libreoffice.rtf"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixture's body (from its first paragraph to its end) repeated to `bytes`.
QByteArray longNews(qsizetype bytes) {
    const QByteArray whole = fixture();
    const qsizetype body = whole.indexOf("\\pard");
    const QByteArray head = whole.left(body);
    const QByteArray part = whole.mid(body, whole.lastIndexOf('}') - body);
    QByteArray out = head;
    while (out.size() < bytes)
        out += part;
    return out + "}";
}

QByteArray manyRuns() {
    QByteArray out = "{\\rtf1 ";
    for (int i = 0; i < 500000; ++i)
        out += i % 50 == 0 ? "{\\b a}b\\par " : "{\\b a}b";
    return out + "}";
}

const QByteArray& input(int which) {
    static const QByteArray inputs[] = {fixture(), longNews(1 << 20), manyRuns()};
    return inputs[which];
}

void BM_ReadNews(benchmark::State& state) {
    const QByteArray& data = input(int(state.range(0)));
    const bool layout = state.range(1) != 0;
    for (auto _ : state) {
        QTextDocument doc;
        pharm::rtf::read(data, doc);
        if (layout) {
            doc.setTextWidth(1000);
            benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
        }
        benchmark::DoNotOptimize(doc.blockCount());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
    state.SetLabel(std::to_string(data.size() / 1024) + " KB");
}
BENCHMARK(BM_ReadNews)
    ->ArgNames({"file", "layout"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
