#pragma once
// A program folder with a price list for the window tests, the main window over it, and the
// ways a user drives the price grid: keys (Cyrillic characters too), clicks, the modal answers.

#include "enginefixture.h"
#include "modal.h"
#include "testframe.h"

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
// ORDER of the first row named `name` in `path`, read after the program closed it: the
// table opened read-only. -1 when there is no such row, 0 for an empty ORDER.
int orderInFile(const QString& path, const QString& name);

// ORDER by NAME as python3-dbfread, an independent reader, sees price.dbf: 0 for an empty ORDER.
std::map<QString, int> ordersByDbfread(const QString& path);

class PriceWindowFixture {
public:
    // Options.ini holds today's price date and `ini`; price.dbf holds `rows`.
    explicit PriceWindowFixture(const std::vector<PriceRow>& rows, const QString& ini = {});
    ~PriceWindowFixture();

    // The main window and its start-up, which shows the price window.
    void open();
    // Closes the price window (its close handling runs) and the program.
    void close();

    TestFrame& frame() const { return *frame_; }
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

    QString price() const { return program.data("price.dbf"); }
    // Message boxes answered with OK so far.
    QStringList messages() const { return answerer_ ? answerer_->seen() : QStringList(); }

    Program program;

    // Back in the main window after a message box, as the user would be.
    void activate();

private:
    std::unique_ptr<TestFrame> frame_;
    std::unique_ptr<ModalAnswerer> answerer_;
};

} // namespace pharm::test
