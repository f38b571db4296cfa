/*
 * Opens and closes a view of a table file and manages what decides the records it shows: filter,
 * record and field tests, deleted records and the master link. The filter text and the link may be
 * set while the table is closed; they outlast close() and are applied by open(). Calls that
 * reposition the view end with goFirst(), notifyReset() and scrolled(), in that order. Master and
 * details hold raw pointers to each other, so setMaster() and the destructor must keep both sides
 * in step.
 */
#include "memo.h"
#include "view.h"

#include <algorithm>

namespace pharm::table {

namespace {

QString clientTypeName(ClientType t) {
    switch (t) {
    case ClientType::Text:
        return QStringLiteral("text");
    case ClientType::Float:
        return QStringLiteral("floating point");
    case ClientType::SmallInt:
        return QStringLiteral("16-bit integer");
    case ClientType::Integer:
        return QStringLiteral("32-bit integer");
    case ClientType::Date:
        return QStringLiteral("date");
    case ClientType::Boolean:
        return QStringLiteral("logical");
    case ClientType::Memo:
        return QStringLiteral("memo");
    case ClientType::Other:
        break;
    }
    return QStringLiteral("other");
}

QString expected(const FieldDecl& d) {
    switch (d.type) {
    case ClientType::Text:
        return d.width ? QStringLiteral("C %1").arg(d.width) : QStringLiteral("C");
    case ClientType::Float:
        return QStringLiteral("N with decimals");
    case ClientType::SmallInt:
        return QStringLiteral("N without decimals, width at most 4");
    case ClientType::Integer:
        return QStringLiteral("N without decimals, width 5 or more");
    case ClientType::Date:
        return QStringLiteral("D");
    case ClientType::Boolean:
        return QStringLiteral("L");
    case ClientType::Memo:
        return QStringLiteral("M");
    case ClientType::Other:
        break;
    }
    return QStringLiteral("a field");
}

} // namespace

// --- Table -----------------------------------------------------------------------------------

Table::Table()
    : d(std::make_unique<Impl>()) {
    d->self = this;
}

Table::~Table() {
    // Nobody hears of a view going away: its listeners may be going too.
    for (Impl::Listeners* l : {&d->afterPost, &d->afterScroll, &d->reset, &d->recordChanged})
        for (const auto& slot : l->subscribers)
            slot->live = false;
    // An edit still pending here is one an exception interrupted: dropped, not posted.
    try {
        // Must precede close(), whose checkBrowse() would otherwise still find the edit pending.
        if (d->tf)
            d->cancel();
        close();
    } catch (const Error&) {
        // A destructor cannot report; the file is released as far as it goes.
    }
    if (d->master) {
        // The raw pointers are cut on both sides; otherwise the master would later call into a
        // destroyed detail, or a detail would follow a destroyed master.
        auto& v = d->master->d->details;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    for (Table* t : d->details) {
        t->d->master = nullptr;
        t->d->link = Impl::Link::None;
    }
}

void Table::open(const QString& path, Share share) {
    OpenOptions o;
    o.share = share;
    open(path, o);
}

void Table::open(const QString& path, const OpenOptions& options) {
    // The old table is closed even if the new one then fails to open. Until d->tf is assigned,
    // only locals hold the new file, so a missing field or a bad filter throws with this view
    // still closed.
    close();
    std::shared_ptr<TableFile> tf = TableFile::open(path, options.share, options.readOnly);
    if (options.gatherAppends)
        tf->setGatherAppends(true);
    if (options.recordCacheBytes)
        tf->setCacheBytes(options.recordCacheBytes);
    if (options.indexPageBytes)
        tf->setPageBytes(options.indexPageBytes);
    const DbfHeader& h = tf->header();
    // Each declared field must be present with the same client type; extra fields in the file are
    // accepted. Width is compared only if declared: 10 against a field of 12 fails, 0 passes. A
    // system field does not count, even if its name matches.
    for (const FieldDecl& decl : options.layout) {
        const FieldDef* f = nullptr;
        for (const FieldDef& fd : h.fields)
            if (!fd.system && fd.name.compare(decl.name, Qt::CaseInsensitive) == 0)
                f = &fd;
        if (!f)
            throw Error(Error::Kind::Layout, tf->path(),
                        QStringLiteral("has no field %1 (the program expects %2)")
                            .arg(decl.name.toUpper(), expected(decl)),
                        0, decl.name);
        if (f->clientType() != decl.type || (decl.width != 0 && f->width != decl.width))
            throw Error(Error::Kind::Layout, tf->path(),
                        QStringLiteral("field %1 is %2 (%3), the program expects %4")
                            .arg(f->name, f->describe().mid(f->name.size() + 1),
                                 clientTypeName(f->clientType()), expected(decl)),
                        0, f->name);
    }
    std::unique_ptr<Expression> expr;
    // The text may have been set while no table was open, when its field names could not be
    // resolved, so it is compiled here against the fields of this file.
    if (!d->filterText.trimmed().isEmpty()) {
        try {
            expr = std::make_unique<Expression>(d->filterText, h.fields);
        } catch (const Error& e) {
            throw Error(e.kind(), tf->path(), e.fault());
        }
    }
    d->tf = std::move(tf);
    d->tf->addView(this);
    d->readOnly = options.readOnly;
    d->share = options.share;
    d->expr = std::move(expr);
    d->state = State::Browse;
    d->modified = false;
    d->pendingMemo.clear();
    // Buffer, field test, link and position are set up before the listeners are told, because they
    // may read the table from within the event.
    d->blank();
    d->lookUpFieldTest();
    d->computeLink();
    d->goFirst();
    d->notifyReset();
    d->scrolled();
}

void Table::close() {
    if (!d->tf)
        return;
    d->checkBrowse();
    d->tf->flushAppends(); // a failure to write them is reported here, the table left open
    d->indexFiles.clear();
    d->tag = nullptr;
    d->curTree = nullptr;
    d->curPath.steps.clear();
    d->expr.reset();
    d->tf->removeView(this);
    d->tf.reset();
    d->digests = {};
    d->state = State::Inactive;
    d->rec = 0;
    d->eof = d->bof = true;
    d->buf.clear();
    d->link = d->master ? Impl::Link::Empty : Impl::Link::None;
    d->notifyReset();
    // Details follow only after this view has become inactive and said so. The copy keeps the loop
    // valid if the list changes meanwhile.
    for (Table* t : std::vector<Table*>(d->details))
        t->d->followMaster();
}

bool Table::isOpen() const {
    return d->tf != nullptr;
}
QString Table::path() const {
    return d->tf ? d->tf->path() : QString();
}
bool Table::readOnly() const {
    return d->readOnly;
}
Share Table::share() const {
    return d->share;
}

TableInfo Table::info() const {
    d->requireOpen();
    const DbfHeader& h = d->header();
    TableInfo i;
    i.path = d->tf->path();
    i.version = h.version;
    i.codePage = h.codePage;
    i.flags = h.flags;
    i.lastUpdate = h.lastUpdate();
    i.headerLength = h.headerLength;
    i.recordLength = h.recordLength;
    i.recordCount = d->tf->count();
    if (MemoFile* m = d->tf->memo()) {
        i.memoPath = m->path();
        i.memoBlockSize = m->blockSize();
        i.memoNextBlock = m->nextFree();
    }
    return i;
}

int Table::fieldCount() const {
    // System fields are counted here, while fieldIndex() passes over them, so a number below this
    // count need not be reachable by name.
    return d->tf ? int(d->header().fields.size()) : 0;
}

const FieldDef& Table::fieldDef(int field) const {
    d->checkField(field);
    return d->def(field);
}

// Returns the first match without regard to case, and -1 for an unknown name or a closed table;
// field() is the variant that throws.
int Table::fieldIndex(QStringView name) const {
    if (!d->tf)
        return -1;
    const auto& fields = d->header().fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].system &&
            QStringView(fields[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int Table::field(QStringView name) const {
    d->requireOpen();
    const int i = fieldIndex(name);
    if (i < 0)
        d->usage(QStringLiteral("has no field %1").arg(name.toString()));
    return i;
}

// --- filter ----------------------------------------------------------------------------------

void Table::setFilter(const QString& expression) {
    // Compiled before any state changes, so a faulty expression leaves the previous filter in
    // force. On a closed table the text is only stored, and open() compiles it. Blank text leaves
    // expr null.
    std::unique_ptr<Expression> expr;
    if (d->tf && !expression.trimmed().isEmpty()) {
        try {
            expr = std::make_unique<Expression>(expression, d->header().fields);
        } catch (const Error& e) {
            throw Error(e.kind(), d->tf->path(), e.fault());
        }
    }
    if (d->tf)
        d->checkBrowse();
    d->filterText = expression;
    d->expr = std::move(expr);
    if (d->tf && d->filtered) {
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    }
}

QString Table::filter() const {
    return d->filterText;
}

void Table::setFiltered(bool on) {
    if (d->tf)
        d->checkBrowse();
    d->filtered = on;
    if (d->tf) {
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    }
}

bool Table::filtered() const {
    return d->filtered;
}

void Table::setRecordTest(RecordTest test) {
    // Installing a record test drops the field test. Unlike setFilter(), this does not move to the
    // first record; listeners just get the reset event, with 0 because no single record is meant.
    d->fieldTest = nullptr;
    d->fieldTestIndex = -1;
    d->test = std::move(test);
    d->testStamp = nextStamp();
    if (d->tf && d->filtered)
        d->fire(d->reset, 0);
}

void Table::setFieldTest(const QString& field, FieldTest test) {
    d->installFieldTest(field, std::move(test));
    if (d->tf && d->filtered)
        d->fire(d->reset, 0);
}

void Table::setShowDeleted(bool on) {
    const bool changed = d->showDeleted != on;
    d->showDeleted = on;
    if (d->tf && changed)
        d->notifyReset();
}

// --- master/detail ---------------------------------------------------------------------------

void Table::setMaster(Table* master, const QString& field) {
    if (master == this)
        throw Error(Error::Kind::Usage, path(), QStringLiteral("a table cannot be its own master"));
    // Climbs from the proposed master through its own masters. If B already follows A, giving A
    // the master B visits B, then A, and is refused. Accepted chains therefore end, which this
    // loop itself depends on.
    for (Table* m = master; m; m = m->d->master)
        if (m == this)
            throw Error(Error::Kind::Usage, path(),
                        QStringLiteral("master and detail would follow each other in a circle"));
    // With either side closed the names cannot be compared yet, so the field name is just stored,
    // and open() calls computeLink() again later.
    if (master && master->isOpen() && isOpen() &&
        (master->fieldIndex(field) < 0 || fieldIndex(field) < 0))
        throw Error(Error::Kind::Usage, path(),
                    QStringLiteral("the link field %1 is missing on one side").arg(field));
    if (d->master) {
        // Taken out of the old list before being added to the new one, so setting the same master
        // twice leaves one entry.
        auto& v = d->master->d->details;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    d->master = master;
    d->linkName = field;
    if (master)
        master->d->details.push_back(this);
    d->computeLink();
    if (d->tf) {
        d->checkBrowse();
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    }
}

Table* Table::master() const {
    return d->master;
}

} // namespace pharm::table
