// The news reader: the input is a rich-text file, read into a document that is then laid out
// as the news window lays it out. Damage must be reported, and the text must hold no control
// characters that the format has no words for.
#include "fuzzsupport.h"

#include "rtf/rtfreader.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "rtf_fuzzer";
    static char* argv[] = {name, nullptr};
    // Fonts and layout need the application; no screen is needed.
    static const bool platform = qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    (void)platform;

    const QByteArray input = pharm::fuzz::bytes(data, size);
    QTextDocument doc;
    const pharm::rtf::ReadReport report = pharm::rtf::read(input, doc);
    if (!report.complete && report.problem.isEmpty())
        pharm::fuzz::fail(QStringLiteral("damage without a report"));
    if (input.trimmed().startsWith("{\\rtf")) {
        const QString text = doc.toRawText();
        for (QChar c : text)
            if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
                pharm::fuzz::fail(
                    QStringLiteral("control character %1 in the text").arg(c.unicode()));
    }
    doc.setTextWidth(600);
    (void)doc.documentLayout()->documentSize();
    return 0;
}
