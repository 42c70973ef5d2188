/*
 * Turns the files of a commit into a list of hand-painted rows. setFiles converts each file to a
 * row once, inside a model reset; the model and the delegate keep no copies and read the rows back
 * through the list by index. Selection changes by mouse, keyboard or selectRow pass through the
 * selection model to onSelectionChanged. Painting depends on whether the list has the focus in the
 * active window, which swaps the whole set of colours of a selected row.
 */
#include "app/commit_file_list.h"

#include "app/left_button_rows.h"
#include "app/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <cmath>

namespace kestrune {

namespace {

// Horizontal distances inside a row, in pixels. The badge starts at the selection inset plus
// kBadgeLeading, so 6 from the row's left edge.
constexpr int kBadgeLeading = 2;
constexpr int kNameGap = 6;
constexpr int kCountsGap = 8;
constexpr int kTrailing = 4;
// The selection is a rounded rectangle inset from the list's edges, as in the sidebar.
constexpr qreal kSelectionInset = 4;
constexpr qreal kSelectionRadius = 5;

// Works on a copy, so the family of the base font stays and only its size and weight change.
QFont sized(const QFont &base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The style hint steers Qt to another fixed-width family when the named one is not installed.
QFont countsFont()
{
    QFont font(QStringLiteral("JetBrains Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(10);
    return font;
}

} // namespace

// The square is the rect less 1.5 on each side and the letter scales with it: a 16 pixel badge
// gives a square of 13 and a letter of lround(9.36) = 9 pixels. The rect must therefore be clearly
// larger than 3 each way. Saving and restoring keeps the caller's font, pen and render hints.
void paintStatusBadge(QPainter &painter, const QRectF &rect, QChar letter, const QColor &tint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(square, 3, 3);
    painter.fillPath(path, tint);
    QFont font = sized(QApplication::font(), int(std::lround(square.height() * 0.72)), QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(square, Qt::AlignCenter, QString(letter));
    painter.restore();
}

// A flat view onto the list's own rows. It is a child of the list, which it refers to for its
// whole life.
class CommitFileList::Model final : public QAbstractListModel {
public:
    explicit Model(CommitFileList &list) : QAbstractListModel(&list), m_list(list) {}

    // The rows may change only inside this call: the view then drops its old indexes and never
    // pairs a stale row count with new rows.
    void reset(const std::function<void()> &change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent) const override
    {
        // Rows have no children, so a valid parent has none to report.
        return parent.isValid() ? 0 : int(m_list.fileCount());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Guards fileRow, which indexes the vector without a check of its own.
        if (!index.isValid() || index.row() >= m_list.fileCount())
            return {};
        const auto &row = m_list.fileRow(index.row());
        switch (role) {
        // The delegate does not use this text; it serves whoever asks the model, such as the
        // view's keyboard search. Folder "src/app" and name "a.cpp" give "src/app/a.cpp"; a file
        // without a folder gives the name alone, with no leading slash.
        case Qt::DisplayRole: return row.folder.isEmpty() ? row.name : row.folder + u'/' + row.name;
        case Qt::ToolTipRole: return row.toolTip;
        case Qt::AccessibleTextRole:
            return QString(row.letter) + u' ' + row.toolTip
                + (row.binary ? QStringLiteral(" binary") : u' ' + row.additions + u' ' + row.deletions);
        default: return {};
        }
    }

private:
    CommitFileList &m_list;
};

class CommitFileList::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(CommitFileList &list) : QStyledItemDelegate(&list), m_list(list) {}

    // Width 0 asks for no room sideways, since paint fits the texts to the row it is given. The
    // same height for every row is what setUniformItemSizes relies on.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, kRowHeight}; }

    // Lays the row out from both ends: the badge at the left, the counts at the right, then the
    // name in what remains and the folder in what the name leaves over.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.row() >= m_list.fileCount())
            return;
        const auto &row = m_list.fileRow(index.row());
        const QPalette &palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        const bool emphasized = selected && m_list.isEmphasized();
        const QRectF bounds = option.rect;
        painter->save();
        if (selected) {
            QColor fill = emphasized ? Theme::color(ColorRole::SelectedContent, palette)
                                     : Theme::color(ColorRole::Label, palette);
            // Without emphasis the fill is a faint wash of the label colour, so the normal text
            // colours still read on it.
            if (!emphasized)
                fill.setAlphaF(Theme::isDark(palette) ? 0.16f : 0.09f);
            QPainterPath path;
            path.addRoundedRect(bounds.adjusted(kSelectionInset, 1, -kSelectionInset, -1), kSelectionRadius,
                                kSelectionRadius);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(path, fill);
        }
        const QColor primary = emphasized ? palette.color(QPalette::Active, QPalette::HighlightedText)
                                          : Theme::color(ColorRole::Label, palette);
        QColor secondary = emphasized ? primary : Theme::color(ColorRole::SecondaryLabel, palette);
        if (emphasized)
            secondary.setAlphaF(0.8f);

        const qreal left = bounds.left() + kSelectionInset + kBadgeLeading;
        const QRectF badge(left, bounds.center().y() - kBadgeSize / 2.0, kBadgeSize, kBadgeSize);
        paintStatusBadge(*painter, badge, row.letter, Theme::color(row.tint, palette));

        // The counts first: they keep their width, the name takes what is left.
        const QFont counts = countsFont();
        const QFontMetricsF countsMetrics(counts);
        const qreal right = bounds.right() + 1 - kSelectionInset - kTrailing;
        qreal countsLeft = right;
        painter->setFont(counts);
        // Draws right to left, moving countsLeft to the start of each text. With right at 292,
        // deletions 12 wide, a space of 6 and additions 18 wide, countsLeft goes 280, 274, 256 and
        // the name may run to 248. Empty text moves nothing.
        const auto drawCount = [&](const QString &text, const QColor &color) {
            if (text.isEmpty())
                return;
            const qreal width = countsMetrics.horizontalAdvance(text);
            countsLeft -= width;
            painter->setPen(color);
            painter->drawText(QRectF(countsLeft, bounds.top(), width, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                              text);
        };
        if (row.binary) {
            drawCount(QStringLiteral("binary"),
                      emphasized ? secondary : Theme::color(ColorRole::TertiaryLabel, palette));
        } else {
            const QColor red = emphasized ? primary : Theme::color(ColorRole::SystemRed, palette);
            const QColor green = emphasized ? primary : Theme::color(ColorRole::SystemGreen, palette);
            // Deletions are drawn first because the drawing runs leftwards; on screen the
            // additions stand before them.
            drawCount(row.deletions, red);
            if (!row.deletions.isEmpty() && !row.additions.isEmpty())
                countsLeft -= countsMetrics.horizontalAdvance(u' ');
            drawCount(row.additions, green);
        }

        const qreal nameLeft = badge.right() + kNameGap;
        // countsLeft still equal to right means no count was drawn, so the name needs no gap and
        // may use the whole width.
        const qreal nameRight = countsLeft < right ? countsLeft - kCountsGap : right;
        const qreal available = nameRight - nameLeft;
        if (available > 0) {
            const QFont nameFont = sized(option.font, 12);
            const QFont folderFont = sized(option.font, 11);
            const QFontMetricsF nameMetrics(nameFont);
            const QFontMetricsF folderMetrics(folderFont);
            // The name has first claim on the width. If 100 are available, the name takes 60 and
            // the two spaces 7, the folder is cut to 33; a name that fills the width leaves the
            // folder out.
            const QString name = nameMetrics.elidedText(row.name, Qt::ElideMiddle, available);
            const qreal nameWidth = nameMetrics.horizontalAdvance(name);
            painter->setFont(nameFont);
            painter->setPen(primary);
            painter->drawText(QRectF(nameLeft, bounds.top(), nameWidth + 1, bounds.height()),
                              Qt::AlignVCenter | Qt::AlignLeft, name);
            const qreal folderLeft = nameLeft + nameWidth + nameMetrics.horizontalAdvance(QStringLiteral("  "));
            if (!row.folder.isEmpty() && folderLeft < nameRight) {
                const QString folder = folderMetrics.elidedText(row.folder, Qt::ElideMiddle, nameRight - folderLeft);
                painter->setFont(folderFont);
                painter->setPen(secondary);
                painter->drawText(QRectF(folderLeft, bounds.top(), nameRight - folderLeft, bounds.height()),
                                  Qt::AlignVCenter | Qt::AlignLeft, folder);
            }
        }
        painter->restore();
    }

private:
    CommitFileList &m_list;
};

CommitFileList::CommitFileList(QWidget *parent) : QListView(parent), m_model(new Model(*this))
{
    // Must come before the connect below: setModel creates the selection model that the connection
    // listens to.
    setModel(m_model);
    setItemDelegate(new Delegate(*this));
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFocusPolicy(Qt::StrongFocus);
    chooseRowsWithLeftButtonOnly(*this);
    // List and viewport both leave their background unfilled, so what the parent paints shows
    // through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The callback is looked up at each change, so it may be set or replaced after construction.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (onSelectionChanged)
            onSelectionChanged(selectedRow());
    });
}

// The reset clears the selection without a selectionChanged signal, so onSelectionChanged is not
// called for it; a caller that depends on the selection must refresh itself. References obtained
// from fileRow before this call are no longer valid.
void CommitFileList::setFiles(const std::vector<CommitDiff::File> &files)
{
    m_model->reset([&] {
        m_rows.clear();
        m_rows.reserve(files.size());
        for (const auto &file : files)
            m_rows.push_back(CommitPresentation::fileRow(file));
    });
}

int CommitFileList::selectedRow() const
{
    const auto rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// A row out of range, such as -1, clears the selection. A valid one also becomes the current
// index, so the arrow keys go on from there.
void CommitFileList::selectRow(int row)
{
    if (row < 0 || row >= fileCount()) {
        clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

bool CommitFileList::isEmphasized() const
{
    // Asked anew at each paint, so no state has to be kept in step with the focus.
    return hasFocus() && isActiveWindow();
}

} // namespace kestrune
