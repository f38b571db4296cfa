/*
 * Carries one record of a table through an edit. Changed bytes live in `buf` and new memo texts in
 * `pendingMemo`; the setters leave the files alone until a post. append() and edit() prepare the
 * buffer and set the state, the public setters go down to writeNumber(), setTextValue() or
 * writeNull(), and post() or cancel() returns to Browse. A post writes memo texts, then the
 * record, then the indexes. deleteRecord() and emptyTable() act on the file at once.
 */
#include "memo.h"
#include "pharm/cp1251.h"
#include "view.h"

namespace pharm::table {

// --- Table::Impl: posting and field writing ----------------------------------------------------

void Table::Impl::checkBrowse() {
    // Closes an open edit: a changed record is posted, an untouched one dropped without a write. A
    // failed post throws from here with the edit still open, so callers do this before changing
    // anything of their own.
    if (state == State::Edit || state == State::Insert) {
        if (modified || !pendingMemo.empty())
            post();
        else
            cancel();
    }
}

// What a post changed in the memo file, to take it back when the record cannot be written.
struct Table::Impl::MemoUndo {
    MemoFile* memo = nullptr;
    // Taken before the first memo write of the post. Texts given a new block are left to the
    // rollback; only those overwritten in place need an entry in `rewritten`.
    MemoFile::Mark mark;
    std::vector<std::pair<std::uint32_t, QByteArray>> rewritten; // in place: block, old text

    void undo() noexcept {
        if (!memo)
            return;
        try {
            for (const auto& [block, text] : rewritten)
                memo->write(block, text);
            memo->rollback(mark);
        } catch (const Error&) {
            // Called while the post's own failure is on its way up; that one is reported.
        }
    }
};

// Puts each pending text into the memo file and its block number into `buf`. pendingMemo stays as
// it is, so a failed post can be tried again, and `undo` is filled as the loop runs: a throw at
// the third memo still finds the first two recorded.
void Table::Impl::writeMemos(MemoUndo& undo) {
    MemoFile* memo = tf->memo();
    for (auto& [f, bytes] : pendingMemo) {
        if (!memo)
            usage(QStringLiteral("has no memo file for field %1").arg(def(f).name));
        if (!undo.memo) {
            undo.memo = memo;
            undo.mark = memo->mark();
        }
        const std::uint32_t old = reader().memoBlock(f);
        QByteArray oldText;
        if (old != 0) {
            try {
                oldText = memo->read(old);
            } catch (const Error&) {
                // Not a memo to keep: whatever the write does with it, nothing is lost.
            }
        }
        const std::uint32_t now = memo->write(old, bytes);
        // The same block number back means the old text was overwritten, so its copy is kept. With
        // old 12 and now 40 no entry is made.
        if (now != 0 && now == old)
            undo.rewritten.emplace_back(old, oldText);
        storeMemoBlock(def(f), buf.data(), now);
    }
}

// Nothing is written until every index file has the room the change may need, memo texts go
// before the record, and a memo or record write that fails takes back what the post wrote:
// the files are then as they were and the edit stays pending, as it was.
void Table::Impl::post() {
    if (state != State::Edit && state != State::Insert)
        return;
    const bool inserted = state == State::Insert;
    // The record as the file has it, copied before the write: indexUpdate() needs the old bytes
    // when the file already holds the new ones.
    std::vector<char> old;
    if (!inserted)
        old.assign(raw(rec), raw(rec) + buf.size());
    tf->reserveIndexRoom(inserted ? nullptr : old.data(), buf.data());
    // Only memo texts change the record being posted (their block numbers); a copy to take
    // back is needed only then.
    std::vector<char> pending;
    if (!pendingMemo.empty())
        pending = buf;
    MemoUndo undo;
    try {
        // Sets the block numbers in `buf` that the record write below carries. `rec` is assigned
        // only once appendRecord() has returned, so after a failed insert it keeps its former
        // value.
        writeMemos(undo);
        if (inserted)
            rec = tf->appendRecord(buf.data());
        else
            tf->writeRecord(rec, buf.data());
    } catch (const Error&) {
        undo.undo();
        tf->trimIndexRoom();
        // The buffer may name blocks that were just taken back, so the former numbers must return
        // with them.
        if (!pending.empty())
            buf = pending;
        throw;
    }
    if (inserted)
        tf->indexInsert(rec, buf.data());
    else
        tf->indexUpdate(rec, old.data(), buf.data());
    tf->flushIndexes();
    // The edit ends before anyone is told of it, so a handler that calls post() again gets an
    // immediate return instead of a second write.
    state = State::Browse;
    modified = false;
    pendingMemo.clear();
    eof = bof = false;
    curTree = nullptr;
    // Loops over a copy, so a change to the list of details while they follow cannot invalidate
    // the iteration.
    for (Table* detail : std::vector<Table*>(details))
        detail->d->followMaster();
    if (inserted)
        notifyReset();
    notifyRecordChanged(rec);
    fire(afterPost, rec);
}

// Drops the edit without touching the files: the buffer is loaded again from the current record,
// or made empty when there is none. Outside Edit and Insert it does nothing.
void Table::Impl::cancel() {
    if (state != State::Edit && state != State::Insert)
        return;
    state = State::Browse;
    modified = false;
    pendingMemo.clear();
    if (rec != 0 && rec <= tf->count())
        std::memcpy(buf.data(), raw(rec), buf.size());
    else
        setEmpty();
}

// Where encodeNumber() asks for text, the number is written with up to 15 significant digits, so
// 0.1 gives "0.1". The message for a number that does not fit shows 17, where the same double
// reads 0.10000000000000001.
void Table::Impl::writeNumber(int f, long double v) {
    const FieldDef& fd = def(f);
    switch (encodeNumber(fd, buf.data(), v)) {
    case Encoded::Done:
        touched(f);
        return;
    case Encoded::Text:
        setTextValue(f, QString::number(double(v), 'g', 15));
        return;
    case Encoded::NotFit:
        notFit(f, QStringLiteral("the number %1").arg(double(v), 0, 'g', 17));
    case Encoded::NotNumeric:
        break;
    }
    usage(QStringLiteral("field %1 is not numeric").arg(fd.describe()));
}

// A memo becomes null through an empty pending text, so the memo file is left alone until the
// post.
void Table::Impl::writeNull(int f) {
    const FieldDef& fd = def(f);
    if (isMemoType(fd.type))
        pendingMemo[f] = QByteArray();
    else if (fd.system)
        usage(QStringLiteral("field %1 is kept by the engine").arg(fd.name));
    else
        encodeNull(fd, buf.data());
    touched(f, fd.nullable);
}

// encodeTextValue() writes what it can into the buffer itself and otherwise says who goes on: a
// memo text waits as Windows-1251 bytes, a number goes to writeNumber(), a null to writeNull().
// Text that does not convert throws a Value error quoting it.
void Table::Impl::setTextValue(int f, const QString& text) {
    const FieldDef& fd = def(f);
    const TextValue v = encodeTextValue(fd, buf.data(), text);
    auto notA = [&](const char* what) {
        return Error(Error::Kind::Value, tf->path(),
                     QStringLiteral("\"%1\" is not %2 for field %3")
                         .arg(text, QLatin1String(what), fd.describe()));
    };
    switch (v.kind) {
    case TextValue::Written:
        touched(f);
        return;
    case TextValue::Null:
        writeNull(f);
        return;
    case TextValue::Memo:
        pendingMemo[f] = cp1251::encode(text);
        touched(f);
        return;
    case TextValue::Number:
        writeNumber(f, v.number);
        return;
    case TextValue::NotNumber:
        throw notA("a number");
    case TextValue::NotDate:
        throw notA("a date");
    case TextValue::NotLogical:
        throw notA("a logical value");
    case TextValue::Unwritable:
        break;
    }
    usage(QStringLiteral("field %1 of type %2 cannot be written").arg(fd.name).arg(QChar(fd.type)));
}

// --- Table: editing ---------------------------------------------------------------------------

State Table::state() const {
    return d->state;
}

// Starts a new record in the buffer only; the file grows at post(). In a linked detail table the
// link field is filled from the master's value, through the Impl writers.
void Table::append() {
    d->requireWritable();
    d->checkBrowse();
    d->blank();
    // Nullable fields start null, as Visual FoxPro has them.
    for (std::size_t i = 0; i < d->header().fields.size(); ++i)
        if (d->header().nullBit[i] >= 0)
            setNullFlag(*d->tf->layout(), d->buf.data(), int(i), true);
    d->state = State::Insert;
    d->modified = false;
    d->pendingMemo.clear();
    if (d->master && d->link != Impl::Link::None && d->linkField >= 0 &&
        d->link != Impl::Link::Empty) {
        const Impl& m = *d->master->d;
        const int mf = d->master->fieldIndex(d->linkName);
        if (mf >= 0) {
            if (d->linkIsText)
                d->setTextValue(d->linkField, m.self->text(mf));
            else
                d->writeNumber(d->linkField, m.self->number(mf));
            d->modified = false; // the link alone is no change worth posting
        }
    }
}

// During an edit or insert a second call returns at once, so changes made so far are not
// overwritten by the file's bytes.
void Table::edit() {
    d->requireWritable();
    if (d->state == State::Edit || d->state == State::Insert)
        return;
    if (d->rec == 0)
        d->usage(QStringLiteral("has no current record to edit"));
    std::memcpy(d->buf.data(), d->raw(d->rec), d->buf.size()); // the file's latest
    d->state = State::Edit;
    d->modified = false;
    d->pendingMemo.clear();
}

void Table::post() {
    d->requireOpen();
    d->post();
}

void Table::cancel() {
    d->requireOpen();
    d->cancel();
}

// An insert has no record in the file yet, so deleting it is just a cancel. Otherwise pending
// changes are dropped and the record is flagged as deleted.
void Table::deleteRecord() {
    d->requireWritable();
    if (d->state == State::Insert) {
        d->cancel();
        return;
    }
    d->cancel();
    if (d->rec == 0)
        d->usage(QStringLiteral("has no current record to delete"));
    // Kept so that listeners hear of the deleted record, wherever `rec` stands after settle().
    const std::uint32_t r = d->rec;
    d->tf->writeDeleted(r, true);
    d->settle();
    d->notifyReset();
    d->notifyRecordChanged(r);
    d->scrolled();
}

void Table::emptyTable() {
    d->requireWritable();
    // If this post throws, the file is not emptied.
    d->checkBrowse();
    d->tf->empty();
    d->setEmpty();
    d->notifyReset();
    d->scrolled();
}

bool Table::modified() const {
    return d->modified || !d->pendingMemo.empty();
}

// --- reading ---------------------------------------------------------------------------------

QString Table::text(int f) const {
    d->checkField(f);
    return d->reader().text(f);
}

long double Table::number(int f) const {
    d->checkField(f);
    return d->reader().number(f);
}

std::int64_t Table::integer(int f) const {
    d->checkField(f);
    return d->reader().integer(f);
}

bool Table::boolean(int f) const {
    d->checkField(f);
    return d->reader().boolean(f);
}

QDate Table::date(int f) const {
    d->checkField(f);
    return d->reader().date(f);
}

bool Table::isNull(int f) const {
    d->checkField(f);
    return d->reader().isNull(f);
}

QVariant Table::value(int f) const {
    d->checkField(f);
    return d->reader().value(f);
}

QByteArrayView Table::raw(int f) const {
    d->checkField(f);
    return d->reader().raw(f);
}

// Tests the deletion flag, first byte of the buffered record; false without an open table or a
// current record.
bool Table::isDeleted() const {
    return d->tf && d->rec != 0 && d->buf[0] == '*';
}

// --- writing ---------------------------------------------------------------------------------

void Table::setText(int f, const QString& text) {
    d->requireEditing(f);
    d->setTextValue(f, text);
}

void Table::setNumber(int f, long double value) {
    d->requireEditing(f);
    d->writeNumber(f, value);
}

void Table::setInteger(int f, std::int64_t value) {
    d->requireEditing(f);
    d->writeNumber(f, (long double)value);
}

void Table::setBoolean(int f, bool value) {
    d->requireEditing(f);
    const FieldDef& fd = d->def(f);
    if (fd.type == 'L') {
        d->buf[std::size_t(fd.offset)] = value ? 'T' : 'F';
        d->touched(f);
        return;
    }
    if (fd.type == 'N' || fd.type == 'F' || fd.type == 'I') {
        d->writeNumber(f, value ? 1 : 0);
        return;
    }
    d->usage(QStringLiteral("field %1 is not logical").arg(fd.describe()));
}

void Table::setDate(int f, const QDate& value) {
    d->requireEditing(f);
    const FieldDef& fd = d->def(f);
    if (fd.type != 'D')
        d->usage(QStringLiteral("field %1 is not a date").arg(fd.describe()));
    if (!value.isValid()) {
        d->writeNull(f);
        return;
    }
    // YYYYMMDD leaves four digits for the year; 10000 would need a ninth byte.
    if (value.year() < 1 || value.year() > 9999)
        d->notFit(f, QStringLiteral("the date %1").arg(value.toString(Qt::ISODate)));
    formatDate(value, d->buf.data() + fd.offset);
    d->touched(f);
}

void Table::setNull(int f) {
    d->requireEditing(f);
    d->writeNull(f);
}

// The type held by the variant picks the setter. A date-time loses its time of day, and types not
// listed go in as their text.
void Table::setValue(int f, const QVariant& value) {
    d->requireEditing(f);
    if (!value.isValid() || value.isNull()) {
        d->writeNull(f);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        setBoolean(f, value.toBool());
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        d->writeNumber(f, (long double)value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        d->writeNumber(f, value.toDouble());
        return;
    case QMetaType::QDate:
        setDate(f, value.toDate());
        return;
    case QMetaType::QDateTime:
        setDate(f, value.toDateTime().date());
        return;
    default:
        d->setTextValue(f, value.toString());
    }
}

} // namespace pharm::table
