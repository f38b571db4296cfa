// The RAR header reader (RAR 1.5-4.x and RAR 5): the input is the archive.
#include "fuzzsupport.h"

#include "pharm/archive/rar.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pharm::archive;
    static const QString path = pharm::fuzz::scratch(QStringLiteral("rarheaders")) + "/input.rar";
    pharm::fuzz::writeFile(path, pharm::fuzz::bytes(data, size));
    const RarArchive ar = ReadRarHeaders(path);
    if (!ar.ok()) {
        if (ar.message.isEmpty())
            pharm::fuzz::fail(QStringLiteral("an error without a message"));
        return 0;
    }
    // What the extractor relies on: every entry's data lies inside the file.
    for (const RarEntry& e : ar.entries)
        if (e.dataOffset < 0 || e.packedSize > size ||
            std::uint64_t(e.dataOffset) > size - e.packedSize)
            pharm::fuzz::fail(QStringLiteral("entry %1: data at %2, %3 bytes, in an archive of %4")
                                  .arg(e.name)
                                  .arg(e.dataOffset)
                                  .arg(e.packedSize)
                                  .arg(size));
    return 0;
}
