/*
 * Serves rows from a vector through one moving position: first() sets it, next() advances it, and
 * text() and number() read the row it stands on. Texts come back as cp1251 bytes and numbers as
 * optionals. Asking for a column through the wrong one of the two fails the running test.
 */
#pragma once
// A plain list of price rows for the export writers, standing in for the price view.

#include "pharm/cp1251.h"
#include "pharm/engine/export.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <vector>

namespace pharm::test {

// An unset optional is an empty number, which is not the same as 0.
struct Row {
    QString code, name, group, mader, box, bestBefore;
    std::optional<long double> price, reestr, q;
    std::optional<int> vat;
};

class ListRows : public engine::ExportRows {
public:
    explicit ListRows(std::vector<Row> rows)
        : rows_(std::move(rows)) {}

    // When set, the bytes every row gives for its name.
    QByteArray rawName;

    // Also true for a list without rows.
    bool atFirst() const { return pos_ == 0; }

    qint64 count() override { return qint64(rows_.size()); }
    bool first() override {
        pos_ = 0;
        return !rows_.empty();
    }
    // The position stops one past the last row: with three rows the calls give true, true, false,
    // and then false again. Reading there makes at() throw, so call first() before reading again.
    bool next() override {
        if (pos_ < rows_.size())
            ++pos_;
        return pos_ < rows_.size();
    }
    // The view points into scratch_ and holds only until the next text() call; use or copy it
    // before asking for another column.
    QByteArrayView text(engine::ExportColumn c) override {
        scratch_ = bytes(c);
        return scratch_;
    }
    QByteArray bytes(engine::ExportColumn c) {
        const Row& r = rows_.at(pos_);
        using C = engine::ExportColumn;
        switch (c) {
        case C::Code:
            return cp1251::encode(r.code);
        case C::Name:
            // Tests for null, not for empty, so a test can also supply an empty name.
            return rawName.isNull() ? cp1251::encode(r.name) : rawName;
        case C::FGroup:
            return cp1251::encode(r.group);
        case C::Mader:
            return cp1251::encode(r.mader);
        case C::Box:
            return cp1251::encode(r.box);
        case C::BestBefore:
            return cp1251::encode(r.bestBefore);
        default:
            ADD_FAILURE() << "text asked of a number column";
            return {};
        }
    }
    std::optional<long double> number(engine::ExportColumn c) override {
        const Row& r = rows_.at(pos_);
        using C = engine::ExportColumn;
        switch (c) {
        case C::Price:
            return r.price;
        case C::ReestrPr:
            return r.reestr;
        case C::Q:
            return r.q;
        case C::VAT:
            // Asks whether a rate is present, so a rate of 0 is still returned as a number.
            return r.vat ? std::optional<long double>(*r.vat) : std::nullopt;
        default:
            ADD_FAILURE() << "number asked of a text column";
            return {};
        }
    }

private:
    std::vector<Row> rows_;
    QByteArray scratch_;
    std::size_t pos_ = 0;
};

} // namespace pharm::test
