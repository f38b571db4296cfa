/*
 * Drives one table, and an index file if given, through reading, searching and filtering, and
 * reports whether anything but the engine's Error escaped. exerciseReadOnly opens the table, walks
 * and searches it without an index, then repeats both under each index tag. Small try blocks
 * around the stages let a damaged spot end one stage while later ones still run. The outermost
 * handlers turn foreign exceptions into the returned text.
 */
#include "exercise.h"

#include "pharm/table/table.h"

#include <exception>

namespace pharm::test {

using namespace pharm::table;

namespace {

// Calls each typed reader whatever the field's type; an Error skips the readers left for that
// field, and the loop goes on to the next.
void readFields(Table& t) {
    for (int f = 0; f < t.fieldCount(); ++f) {
        try {
            t.text(f);
            t.number(f);
            t.integer(f);
            t.date(f);
            t.boolean(f);
            t.isNull(f);
            t.value(f);
            t.raw(f);
        } catch (const Error&) {
        }
    }
}

// Bounded: a damaged index may list records many times over.
void walk(Table& t, int limit) {
    try {
        int n = 0;
        for (t.first(); !t.eof() && n < limit; t.next(), ++n)
            readFields(t);
    } catch (const Error&) {
    }
    // A try block of its own, so the backward walk runs even when the forward one ended in an
    // Error.
    try {
        int n = 0;
        for (t.last(); !t.bof() && n < 50; t.prior(), ++n)
            readFields(t);
    } catch (const Error&) {
    }
}

void locateEverywhere(Table& t) {
    for (int f = 0; f < t.fieldCount() && f < 4; ++f) {
        try {
            const QString name = t.fieldDef(f).name;
            t.locate(name, QStringLiteral("A"), Match::Prefix);
            t.locate(name, QStringLiteral("1"), Match::Exact);
            t.locate(name, 1.0L);
        } catch (const Error&) {
        }
    }
}

} // namespace

QString exerciseReadOnly(const QString& table, const QString& index) {
    try {
        Table t;
        Table::OpenOptions o;
        o.readOnly = true;
        try {
            t.open(table, o);
        } catch (const Error&) {
            return {};
        }
        t.setShowDeleted(true);
        walk(t, 3000);
        try {
            t.info();
            t.recordNumbers();
            if (t.fieldCount() > 0) {
                t.setFilter(t.fieldDef(0).name + QStringLiteral(" = '1' .OR. .T."));
                t.setFiltered(true);
                t.refresh();
                t.setFiltered(false);
            }
        } catch (const Error&) {
        }
        locateEverywhere(t);
        if (!index.isEmpty()) {
            try {
                inspectIndexFile(index);
            } catch (const Error&) {
            }
            try {
                // Quoted, because the list is split at blanks, commas and semicolons, which a path
                // may contain.
                t.setIndexFiles(QLatin1Char('"') + index + QLatin1Char('"'));
                for (const QString& tag : t.indexTags()) {
                    try {
                        t.setIndex(tag);
                        walk(t, 3000);
                        locateEverywhere(t);
                        // Enters by record number instead of from an end of the index order, then
                        // steps on from there.
                        t.gotoRecord(1);
                        t.next();
                        t.refresh();
                    } catch (const Error&) {
                    }
                }
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
        return {};
    } catch (const std::exception& e) {
        return QStringLiteral("unexpected exception: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unexpected exception");
    }
    return {};
}

} // namespace pharm::test
