#pragma once
// The price window of a started main window over a program folder with a price list, and the
// ways a user drives its grid: keys (Cyrillic characters too), clicks. Message boxes are
// answered with OK and the unsent-order prompt with its keep button.

#include "framefixture.h"

#include <QTableView>

#include <map>
#include <memory>
#include <vector>

namespace pharm::ui {
class TPriceForm;
}

namespace pharm::test {

// Sets fields of price.dbf before the program opens it: record `recNo` (1-based) gets `value`
// in `field`.
void setPriceField(const QString& path, std::uint32_t recNo, const QString& field,
                   const QVariant& value);

// ORDER by NAME as python3-dbfread, an independent reader, sees price.dbf: 0 for an empty ORDER.
std::map<QString, int> ordersByDbfread(const QString& path);

class PriceWindowFixture {
public:
    // Options.ini holds today's price date and `ini`; price.dbf holds `rows`.
    explicit PriceWindowFixture(const std::vector<PriceRow>& rows, const QString& ini = {});
    ~PriceWindowFixture();

    // The main window and its start-up, which shows the price window.
    void open();
    // Closes the price window as the user would (its close handling runs); the program stays.
    void closePriceWindow();
    // Closes the price window and ends the program.
    void close();

    ui::TMainForm& frame() const { return folder.form(); }
    ui::TPriceForm* form() const;
    QTableView* grid() const;
    int currentRow() const;
    // Text of a cell of the grid's model.
    QString cell(int row, int column) const;
    // The first row whose name is `name`, -1 when none.
    int rowOf(const QString& name) const;
    QString currentName() const;

    // A key as the keyboard delivers it, to the widget with the focus (the grid or its editor).
    void key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void keypad(int digit) { key(Qt::Key(Qt::Key_0 + digit), Qt::KeypadModifier); }
    // Characters typed on the top rows (Cyrillic included).
    void type(const QString& text);

    QString price() const { return folder.data("price.dbf"); }
    // The texts of the message boxes met so far.
    QStringList messages() const { return script_ ? script_->boxTexts : QStringList(); }
    // Every dialog met so far, as DialogScript logs it.
    QStringList dialogLog() const { return script_ ? script_->log : QStringList(); }

    ClientFolder folder;

    // Back in the main window after a message box, as the user would be.
    void activate();

private:
    std::unique_ptr<DialogScript> script_;
};

} // namespace pharm::test
