#pragma once
// The price grid's pieces under the price window: the model with the grid's colours and fonts,
// the table view and its row indicator, the cell delegate with the drawing rules and the
// quantity editor's rules, the lookup boxes, and the key and quantity helpers they share.
// Private to the price window.

#include "mainframe.h"
#include "models/pricemodel.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/fieldlist.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <array>
#include <functional>
#include <optional>

namespace pharm::ui::pricegrid {

using engine::UserDialogs;
using Col = PriceModel::Column;

inline const QString kSection = QStringLiteral("PriceForm");
inline const QString kAll = QStringLiteral("<ВСЕ>");
inline constexpr int kRowHeight = 17;
inline constexpr int kPanelDesignHeight = 106;
inline constexpr int kPanelMinHeight = 100;

struct ColumnDesign {
    int width; // pixels
    bool shown;
};
// Design widths and visibility; "default" widths are those of a column of that kind.
inline constexpr std::array<ColumnDesign, PriceModel::ColumnCount> kDesign{{
    {90, false}, // Код
    {262, true}, // Наименование
    {137, true}, // Производитель
    {58, true},  // Реестр
    {62, true},  // Цена
    {63, true},  // Цена+
    {54, true},  // Остаток
    {52, true},  // Заказ
    {64, true},  // Сумма
    {58, false}, // Срок годн.
    {64, false}, // В коробке
    {40, false}, // НДС
    {220, true}, // Группа
}};

inline bool isNavigationKey(int key) {
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

// The character a key press delivers to the grid, as the platform's character message would:
// printable text, Backspace and Enter; nothing for control and function keys.
inline std::optional<QChar> typedChar(const QKeyEvent* e) {
    if (e->key() == Qt::Key_Backspace)
        return QChar(8);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return QChar(13);
    const QString text = e->text();
    if (text.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return std::nullopt;
    const QChar c = text.front();
    if (c.unicode() < 32 || c.unicode() == 127)
        return std::nullopt;
    return c;
}

// What the ORDER cell's editor text stores: an int, or an invalid QVariant for an empty cell;
// nullopt when the text is no whole number. Longer than six characters stands for the largest
// quantity the column takes.
inline std::optional<QVariant> orderValue(QString text) {
    if (text.size() > 6)
        text = QStringLiteral("999999");
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QVariant();
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return QVariant(v);
}

inline QString notWholeNumber(const QString& text) {
    return QStringLiteral("«%1» — не целое число.").arg(text);
}

inline QString tooLarge(int most) {
    return QStringLiteral("Количество не может быть больше %1.").arg(most);
}

// PriceColors: the font colours of the COLOR values.
inline const std::array<QColor, 18> kPriceColors{{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {128, 128, 128},
    {192, 192, 192},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {192, 192, 192},
    {128, 128, 128},
    {255, 255, 255},
}};
inline const QColor kOrderedBackground(217, 255, 255);

// The price model with the grid's colours and fonts.
class PriceGridModel : public PriceModel {
public:
    using PriceModel::PriceModel;

    QVariant data(const QModelIndex& index, int role) const override {
        switch (role) {
        case Qt::ForegroundRole: {
            // 0 keeps the default colour, and so do values past the table.
            const int color = PriceModel::data(index, ColorRole).toInt();
            if (color > 0 && color < int(kPriceColors.size()))
                return kPriceColors[color];
            return {};
        }
        case Qt::BackgroundRole:
            if (PriceModel::data(index, OrderedRole).toBool())
                return kOrderedBackground;
            return {};
        case Qt::FontRole:
            return bold(PriceModel::data(index, BoldRole).toBool());
        default:
            return PriceModel::data(index, role);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role == Qt::FontRole && orientation == Qt::Horizontal)
            return bold(PriceModel::headerData(section, orientation, BoldRole).toBool());
        return PriceModel::headerData(section, orientation, role);
    }

private:
    static QVariant bold(bool on) {
        if (!on)
            return {};
        QFont f;
        f.setPixelSize(11);
        f.setBold(true);
        return f;
    }
};

// --- The grid ------------------------------------------------------------------------------

class PriceGrid : public QTableView {
public:
    using QTableView::QTableView;

    std::function<bool(QKeyEvent*)> keyHandler;     // true: the event was handled
    std::function<void(QMouseEvent*)> mouseHandler; // runs before the grid's own handling

    void baseKeyPress(QKeyEvent* e) { QTableView::keyPressEvent(e); }
    bool editing() const { return state() == EditingState; }

    void keyboardSearch(const QString&) override {} // the engine searches, not the view

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!keyHandler || !keyHandler(e))
            QTableView::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (mouseHandler)
            mouseHandler(e);
        QTableView::mousePressEvent(e);
    }
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        // Home and End go to the first and last row, as in a list.
        if ((action == MoveHome || action == MoveEnd) && model() && model()->rowCount() > 0) {
            const int col = currentIndex().isValid() ? currentIndex().column() : 0;
            return model()->index(action == MoveHome ? 0 : model()->rowCount() - 1, col);
        }
        return QTableView::moveCursor(action, modifiers);
    }
};

// The row indicator: a narrow column left of the grid marking the current row.
class RowIndicator : public QHeaderView {
public:
    explicit RowIndicator(QTableView* view)
        : QHeaderView(Qt::Vertical, view)
        , view_(view) {}

    // The width is all the grid asks for. (The header's own hint measures the contents of two
    // hundred rows, again after every reset of the model: at every search keystroke.)
    QSize sizeHint() const override { return {12, defaultSectionSize()}; }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(p, rect, logicalIndex);
        if (logicalIndex != view_->currentIndex().row())
            return;
        const QPoint c = rect.center();
        const QPoint tip[3] = {{c.x() - 2, c.y() - 4}, {c.x() + 2, c.y()}, {c.x() - 2, c.y() + 4}};
        p->save();
        p->setClipRect(rect);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0));
        p->drawPolygon(tip, 3);
        p->restore();
    }

private:
    QTableView* view_;
};

// --- Cell drawing and the quantity editor -------------------------------------------------

class PriceDelegate : public QStyledItemDelegate {
public:
    PriceDelegate(engine::TPrice& price, QObject* parent)
        : QStyledItemDelegate(parent)
        , price_(price) {}

    // Keys in an open editor that the window handles: Enter, Escape and the row moves.
    std::function<bool(QWidget* editor, QKeyEvent*)> editorKey;
    // While set, losing the focus neither stores nor closes the editor.
    bool holdEditor = false;
    // Stores the editor's text in the cell, when the editor closes on its own (the focus
    // went elsewhere).
    std::function<void(QLineEdit*, const QModelIndex&)> store;

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        QColor bg = pal.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
        QColor fg =
            pal.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);
        const QVariant fore = index.data(Qt::ForegroundRole);
        if (fore.isValid())
            fg = fore.value<QColor>();
        if (!selected) {
            const QVariant back = index.data(Qt::BackgroundRole);
            if (back.isValid())
                bg = back.value<QColor>();
        }
        QFont font = option.font;
        const QVariant fv = index.data(Qt::FontRole);
        if (fv.isValid())
            font.setBold(fv.value<QFont>().bold());
        p->fillRect(option.rect, bg);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty())
            return;
        const QRect r = option.rect;
        if (index.column() == Col::Name && selected && !price_.SearchText.isEmpty()) {
            // The typed part of the name in bold yellow, the rest after it in white.
            const QString& search = price_.SearchText;
            const qsizetype n = std::min(search.size(), text.size());
            QFont bold = font;
            bold.setBold(true);
            QFont regular = font;
            regular.setBold(false);
            p->setFont(bold);
            p->setPen(QColor(255, 255, 0));
            const QRect head(r.left() + 2, r.top() + 1, r.width() - 2, r.height() - 1);
            p->drawText(head, Qt::AlignLeft | Qt::AlignVCenter, text.left(n));
            const int x = r.left() + QFontMetrics(regular).horizontalAdvance(search) +
                          qRound(double(n) * 1.6);
            p->setFont(regular);
            p->setPen(Qt::white);
            const QRect tail(x, r.top() + 1, r.right() - x, r.height() - 1);
            if (tail.width() > 0)
                p->drawText(tail, Qt::AlignLeft | Qt::AlignVCenter, text.mid(n));
            return;
        }
        p->setFont(font);
        p->setPen(fg);
        const int align = index.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask;
        p->drawText(r.adjusted(2, 1, -2, 0), align | Qt::AlignVCenter, text);
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        // Only a cut cell shows its whole text.
        const QString text = index.data(Qt::DisplayRole).toString();
        QFont font = option.font;
        const QVariant fv = index.data(Qt::FontRole);
        if (fv.isValid())
            font.setBold(fv.value<QFont>().bold());
        if (!text.isEmpty() &&
            QFontMetrics(font).horizontalAdvance(text) + 4 > view->visualRect(index).width())
            QToolTip::showText(event->globalPos(), text, view);
        else
            QToolTip::hideText();
        return true;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QStringLiteral("OrderEditor"));
        QFont f = option.font;
        f.setBold(true);
        e->setFont(f);
        e->setFrame(false);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Q_UNUSED(index);
        return e;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* e = qobject_cast<QLineEdit*>(editor))
            e->setText(index.data(Qt::EditRole).toString());
    }
    // MainDBGridColumns6UpdateData: the editor's text is about to be stored.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* e = qobject_cast<QLineEdit*>(editor);
        if (!e || !e->isModified())
            return;
        if (store)
            store(e, index);
        else
            model->setData(index, e->text(), Qt::EditRole);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // A message box over the editor (the stock message, a refused text) takes the focus
        // for a moment: the editor stays open and stores nothing on its own.
        if (event->type() == QEvent::FocusOut &&
            (holdEditor || QApplication::activeModalWidget() != nullptr))
            return false;
        if (event->type() == QEvent::KeyPress && editorKey) {
            auto* editor = qobject_cast<QWidget*>(object);
            auto* ke = static_cast<QKeyEvent*>(event);
            if (editor && editorKey(editor, ke))
                return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    engine::TPrice& price_;
};

// A drop-down list over a table column, read again each time it opens so that it shows what
// the table holds now.
class LookupCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;

protected:
    void showPopup() override {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

inline QLabel* boldLabel(const QString& text, int pixels, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(true);
    l->setFont(f);
    return l;
}

} // namespace pharm::ui::pricegrid
