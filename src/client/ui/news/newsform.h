#pragma once
// TNewsForm, "новости": the MDI child showing the wholesaler's news, the common news or this
// customer's, read from the news folder with the rich-text reader; printed through the print
// dialog, one job per copy.
//
// TBillsForm, "счета": the place of a list of the wholesaler's bills. Its layout is there, but
// no data reaches it and its commands change nothing; it is reached through the hidden menu.

#include <QWidget>

#include <memory>

class QAction;
class QPrinter;
class QTableView;
class QTextEdit;

namespace pharm::ui {

class MainFrame;

class TNewsForm : public QWidget {
    Q_OBJECT
public:
    // FormCreate, by the news kind the main window keeps: 0 the personal news, or else the
    // common news, or nothing, errors ignored; 1 the common news; 2 the personal news. An
    // unreadable file of kind 1 or 2 is reported and the window stays empty. Then the kind is 0.
    TNewsForm(MainFrame& frame, int& newsKind, QWidget* parent = nullptr);
    ~TNewsForm() override;

    // Run by the main window when the MDI area activates this window: the news of a kind still
    // set are read again (an unreadable file is an error of the engine's kind, for the main
    // window's report, and the text stays); the print button is bound here, the send button
    // to nothing.
    void FormActivate();
    // The two buttons: the file is read, or the text stays when it cannot be.
    void CommonNewsExecute();
    void NewsForYouExecute();
    // The print dialog; each copy chosen there is a print job of its own titled "Новости".
    void PrintExecute();
    // The printing itself, for a printer the dialog has set up.
    void printCopies(QPrinter& printer);

    QTextEdit* richEdit() const;
    QAction* commonNewsAction() const;
    QAction* newsForYouAction() const;
    QAction* printAction() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class TBillsForm : public QWidget {
    Q_OBJECT
public:
    explicit TBillsForm(MainFrame& frame, QWidget* parent = nullptr);
    ~TBillsForm() override;

    // The print button is bound to this window's print action, which does nothing.
    void FormActivate();
    // Both ask, and change nothing whatever the answer.
    void DeleteExecute();
    void DeleteAllExecute();
    void ToolButton3Click() {}

    QTableView* billsGrid() const;
    QTableView* linesGrid() const;
    QAction* deleteAction() const;
    QAction* deleteAllAction() const;
    QAction* printAction() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pharm::ui
