/*
 * Finds records by field value and manages the indexes of an open table: building index files,
 * attaching them, choosing the order and flushing. Both locate overloads turn the wanted value
 * into a test on raw record bytes plus, where the current tag is keyed on the same field, a key in
 * that tag's form, and pass both to locateWith. The shared state is indexFiles, tag and curTree in
 * d: setIndexFiles fills the list, setIndex picks a tag from it, and a change or rebuild clears
 * curTree. On a table with a master, a new order also means a new link and a move to the first
 * record.
 */
#include "ndx.h"
#include "pharm/cp1251.h"
#include "pharm/paths.h"
#include "view.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace pharm::table {

// --- locate ----------------------------------------------------------------------------------

bool Table::locate(QStringView fieldName, const QString& value, Match match) {
    d->requireOpen();
    d->checkBrowse();
    const int f = field(fieldName);
    const FieldDef& fd = d->def(f);
    // Numeric fields leave through the other overload, and text that does not parse as a number is
    // simply not found. Types outside this list, such as M and T, are a usage error rather than a
    // failed search.
    switch (fd.type) {
    case 'C':
    case 'V':
        break;
    case 'N':
    case 'F':
    case 'I':
    case 'B':
    case 'Y': {
        long double v;
        return parseNumberText(value, &v) && locate(fieldName, v);
    }
    case 'D':
    case 'L':
        break;
    default:
        d->usage(QStringLiteral("cannot locate on field %1").arg(fd.describe()));
    }
    bool lossless = true;
    QByteArray bytes = cp1251::encode(value, &lossless);
    // Text that code page 1251 cannot hold cannot equal stored bytes, so the search ends without
    // reading a record.
    if (!lossless)
        return false;
    if (fd.type == 'D') {
        // The dashed form is tried first, then the compact one, and either ends as eight digits:
        // "2024-03-05" becomes "20240305". An incomplete date such as "2024-03" fails both and is
        // not found, even when a prefix match was asked for.
        const QDate dt = QDate::fromString(value.trimmed(), QStringLiteral("yyyy-MM-dd")).isValid()
                             ? QDate::fromString(value.trimmed(), QStringLiteral("yyyy-MM-dd"))
                             : QDate::fromString(value.trimmed(), QStringLiteral("yyyyMMdd"));
        if (!dt.isValid())
            return false;
        bytes = dt.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        match = Match::Exact;
    }
    if (fd.type == 'L') {
        const QString t = value.trimmed().toUpper();
        // Any text that does not start with T or Y, the empty one included, looks for false.
        bytes = QByteArray(
            1, t.startsWith(QLatin1Char('T')) || t.startsWith(QLatin1Char('Y')) ? 'T' : 'F');
        match = Match::Exact;
    }
    const bool prefix = match == Match::Prefix;
    const int trimmed = trimmedLength(bytes.constData(), int(bytes.size()));
    // This bound keeps the memcmp calls below inside the field. A prefix is measured with all its
    // bytes, while an exact value is measured by its trimmed length, so trailing padding alone
    // does not make it too long.
    if ((prefix ? bytes.size() : trimmed) > fd.width)
        return false;
    auto fieldMatches = [&](const char* data) {
        const char* p = data + fd.offset;
        // Logical values are compared by what parseLogical makes of the byte, not by the byte
        // itself. A result other than 1 or 0 matches neither search.
        if (fd.type == 'L')
            return parseLogical(p[0]) == (bytes[0] == 'T' ? 1 : 0);
        if (prefix)
            return std::memcmp(p, bytes.constData(), std::size_t(bytes.size())) == 0;
        const int n = trimmedLength(p, fd.width);
        return n == trimmed && std::memcmp(p, bytes.constData(), std::size_t(n)) == 0;
    };
    BTree* t = d->tree();
    // The tree helps only when its tag is keyed on this very field and holds character keys. A
    // date or logical search therefore goes on to the call without a key, where fieldMatches alone
    // decides. The test of t comes first because d->tag is dereferenced after it.
    if (t && d->tag->computable() && d->tag->field == f && d->tag->kind == KeyKind::Char) {
        std::vector<unsigned char> key;
        int length = 0;
        if (!d->tag->textKey(bytes, prefix, key, &length))
            return false;
        // The length is the one textKey reports, not key.size(), so a prefix search must keep the
        // two apart.
        return d->locateWith(key.data(), std::size_t(length), fieldMatches);
    }
    return d->locateWith(nullptr, 0, fieldMatches);
}

bool Table::locate(QStringView fieldName, long double value) {
    d->requireOpen();
    d->checkBrowse();
    const int f = field(fieldName);
    const FieldDef& fd = d->def(f);
    // A number sought in a non-numeric field is written as text and handed to the text overload:
    // 20240305 becomes "20240305", which a D field reads as a date. The two overloads cannot call
    // each other endlessly, since the types that the text one sends here all have a numeric client
    // type.
    if (fd.clientType() != ClientType::Float && fd.clientType() != ClientType::SmallInt &&
        fd.clientType() != ClientType::Integer)
        return locate(fieldName, QString::number(double(value), 'g', 17), Match::Exact);
    // The target is narrowed to double once, so the key and the record test work from the same
    // value.
    const double target = double(value);
    auto fieldMatches = [&](const char* data) { return comparableNumber(fd, data) == target; };
    BTree* t = d->tree();
    if (t && d->tag->computable() && d->tag->field == f) {
        std::vector<unsigned char> key;
        if (!d->tag->numberKey(target, key))
            return false;
        return d->locateWith(key.data(), key.size(), fieldMatches);
    }
    return d->locateWith(nullptr, 0, fieldMatches);
}

// --- indexes ---------------------------------------------------------------------------------

namespace {
QString besideTable(const QString& tablePath, const QString& name) {
    // A relative name is taken from the table's own directory, not the current one of the process:
    // "a.ndx" for /data/t.dbf gives /data/a.ndx.
    if (QDir::isAbsolutePath(name))
        return paths::resolve(name);
    return paths::resolve(QFileInfo(tablePath).absolutePath() + QLatin1Char('/') + name);
}
} // namespace

void Table::buildIndex(const QString& file, const QString& tag, const QString& keyExpression) {
    buildIndexes({{file, tag, keyExpression}});
}

void Table::buildIndexes(const std::vector<IndexBuild>& builds) {
    // The work runs in two passes. The first checks every request, and only then are keys
    // collected and files written, so a usage error in a later request leaves the earlier files
    // untouched.
    d->requireWritable();
    d->checkBrowse();
    struct Checked {
        QString path;
        QString name;
        QString keyExpression;
        bool cdx = false;
        // Borrowed from the table's field definitions, so an entry must not outlive them.
        const FieldDef* field = nullptr;
        KeyKind kind = KeyKind::Other;
    };
    std::vector<Checked> checked;
    for (const IndexBuild& b : builds) {
        const QString& tag = b.tag;
        const QString& keyExpression = b.keyExpression;
        const QString path = besideTable(d->tf->path(), b.file);
        const QString suffix = QFileInfo(path).suffix().toLower();
        // The extension alone chooses the format, in either letter case.
        const bool cdx = suffix == QLatin1String("cdx");
        if (!cdx && suffix != QLatin1String("ndx"))
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("an index file name ends in .ndx or .cdx"));
        if (cdx) {
            // The emptiness test must come first, as tag[0] is read after it. isLetter and
            // isLetterOrNumber accept letters of other scripts, hence the extra limit of 128.
            // "A_1" passes and "1A" does not.
            bool ok =
                !tag.isEmpty() && tag.size() <= 10 && tag[0].isLetter() && tag[0].unicode() < 128;
            for (QChar c : tag)
                ok = ok && c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
            if (!ok)
                throw Error(
                    Error::Kind::Usage, path,
                    QStringLiteral("tag name \"%1\" is not 1 to 10 Latin letters, digits or '_'")
                        .arg(tag));
        }
        const int f = keyField(keyExpression, d->header());
        if (f < 0)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("key expression \"%1\" is not a field of %2")
                            .arg(keyExpression, d->tf->path()));
        const FieldDef& fd = d->def(f);
        const KeyKind kind = keyKindOf(fd.type);
        if (kind != KeyKind::Char && kind != KeyKind::Number && kind != KeyKind::Date)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("cannot index field %1").arg(fd.describe()));
        // The width limits concern character keys only, because there the field width decides the
        // key size.
        if (!cdx && kind == KeyKind::Char && fd.width > kNdxMaxKey)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("an NDX key holds at most %1 bytes; field %2 is wider")
                            .arg(kNdxMaxKey)
                            .arg(fd.describe()));
        if (cdx && kind == KeyKind::Char && fd.width > kCdxMaxKey)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("a CDX key holds at most %1 bytes; field %2 is wider")
                            .arg(kCdxMaxKey)
                            .arg(fd.describe()));
        // A CDX tag is stored in upper case. An NDX file ignores the requested tag and takes its
        // name from the file, so "a.b.ndx" gives "a.b".
        checked.push_back({path, cdx ? tag.toUpper() : QFileInfo(path).completeBaseName(),
                           keyExpression.trimmed(), cdx, &fd, kind});
    }
    // One refresh for all.
    d->tf->refresh();
    TableFile* tf = d->tf.get();
    // The records are read in file order, a few hundred kilobytes at a time past the record
    // cache, so that a build holds its keys and little else.
    const std::uint32_t perRead =
        std::max<std::uint32_t>(1, std::uint32_t((256 * 1024) / std::size_t(tf->recordLength())));
    // With 100-byte records one block holds 2621 of them. The lower bound of 1 keeps the block
    // usable for a record longer than the whole budget.
    std::vector<char> block(std::size_t(perRead) * std::size_t(tf->recordLength()));
    // The loaded range is half-open, so two zeros mean that nothing is loaded and the first
    // request reads.
    std::uint32_t blockFirst = 0, blockEnd = 0;
    // The pointer returned leads into block and holds only until a call that loads another range.
    // Record numbers start at 1 and must not exceed count(), or the unsigned subtraction below
    // would wrap.
    const auto record = [&](std::uint32_t r) -> const char* {
        if (r < blockFirst || r >= blockEnd) {
            const std::uint32_t n = std::min(perRead, tf->count() - r + 1);
            tf->readRecords(r, n, block.data());
            blockFirst = r;
            blockEnd = r + n;
        }
        return block.data() + std::size_t(r - blockFirst) * std::size_t(tf->recordLength());
    };
    // One reading for every index: the client builds its two in a row.
    std::vector<KeySource> sources;
    for (const Checked& c : checked)
        sources.push_back({c.field, c.kind});
    std::vector<SortedKeys> collected = collectKeys(record, tf->count(), sources);
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const Checked& c = checked[i];
        const SortedKeys keys = std::move(collected[i]);
        // An index that is already attached is replaced through its own IndexFile object. Other
        // files are only written here; attaching them is left to setIndexFiles.
        if (std::shared_ptr<IndexFile> open = tf->attached(c.path)) {
            open->replace(c.name, c.keyExpression, c.kind, keys);
        } else {
            // Rewritten over the old file rather than truncated first: its cached pages are
            // reused.
            File out;
            out.open(c.path,
                     QFileInfo::exists(c.path) ? File::Mode::ReadWrite : File::Mode::Create);
            writeIndexFile(out, c.cdx, c.name, c.keyExpression, c.kind, keys);
        }
        // The cached tree may be the one just replaced, so it is dropped after each build.
        d->curTree = nullptr;
    }
    if (d->tag)
        d->notifyReset(); // the current order was rebuilt
}

void Table::setIndexFiles(const QString& list) {
    d->requireOpen();
    d->checkBrowse();
    // The new list is gathered aside, so a failure to attach one file leaves d->indexFiles and the
    // current order as they were.
    std::vector<std::shared_ptr<IndexFile>> files;
    for (const QString& name : parseIndexFileList(list)) {
        const QString path = besideTable(d->tf->path(), name);
        std::shared_ptr<IndexFile> f = d->tf->attach(path);
        if (!d->tf->readOnly()) {
            // A writable table must be able to update every index it has attached, or the index
            // would go stale at the first change. Read-only tables skip this test.
            const QString why = f->unusable();
            if (!why.isEmpty())
                throw Error(
                    Error::Kind::Usage, f->path(),
                    QStringLiteral(
                        "cannot be kept up to date (%1); open the table read-only to read it")
                        .arg(why));
        }
        if (std::find(files.begin(), files.end(), f) == files.end())
            files.push_back(std::move(f));
    }
    bool keep = false;
    for (const auto& f : files)
        for (const auto& t : f->tags())
            keep = keep || t.get() == d->tag;
    // The assignment may release the old files together with the tag that d->tag points to. That
    // is why keep is settled before it, and why d->tag is afterwards tested for null but not
    // followed.
    d->indexFiles = std::move(files);
    const bool dropped = !keep && d->tag;
    if (!keep)
        d->tag = nullptr;
    d->curTree = nullptr;
    // With a master the link is worked out anew even if the tag survived. Without one, a reset is
    // announced only when the current order was lost.
    if (d->master) {
        d->computeLink();
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    } else if (dropped) {
        d->notifyReset();
    }
}

QStringList Table::indexFiles() const {
    QStringList out;
    for (const auto& f : d->indexFiles)
        out << f->path();
    return out;
}

void Table::setIndex(const QString& tag) {
    d->requireOpen();
    d->checkBrowse();
    IndexTag* found = nullptr;
    // A blank tag leaves found null, which selects no index. Otherwise the first match in
    // attachment order wins, whatever its letter case, and an unknown tag throws before the
    // current order is touched.
    if (!tag.trimmed().isEmpty()) {
        for (const auto& f : d->indexFiles)
            for (const auto& t : f->tags())
                if (!found && t->name.compare(tag.trimmed(), Qt::CaseInsensitive) == 0)
                    found = t.get();
        if (!found)
            d->usage(QStringLiteral("no attached index has the tag %1").arg(tag));
    }
    d->tag = found;
    d->curTree = nullptr;
    if (d->master) {
        d->computeLink();
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    } else {
        d->notifyReset();
    }
}

QString Table::index() const {
    // A tag marked as removed is reported as no index, although d->tag still points to it.
    return d->tag && !d->tag->removed ? d->tag->name : QString();
}

QStringList Table::indexTags() const {
    QStringList out;
    // This is the order in which setIndex searches, so of two equal names it picks the one listed
    // first.
    for (const auto& f : d->indexFiles)
        for (const auto& t : f->tags())
            out << t->name;
    return out;
}

void Table::flush() {
    d->requireOpen();
    d->tf->flushIndexesAndTrim();
}

} // namespace pharm::table
