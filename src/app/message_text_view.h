#pragma once

#include "app/read_only_text_menu.h"
#include "model/transcript_links.h"
#include "render/attributed_text.h"
#include "render/known_commits.h"
#include "render/message_block_builder.h"
#include "render/table_view.h"
#include "render/text_color.h"

#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

class ImageAttachment;
struct Alert;

// A widget up the parent chain of a message text view that opens commits and transcripts (the main split
// view). Each returns whether it took the request; one that does not lets it travel further up.
class MessageLinkHandler {
public:
    virtual ~MessageLinkHandler();
    virtual bool openCommit(const CommitLink &commit) = 0;
    virtual bool openTranscript(const TranscriptLinkRequest &request) = 0;
};

// What the text view asks of the rest of the program; process-wide, replaced by tests and by the layers
// that provide them (known commits, message copy text and file opening).
struct MessageTextServices {
    // The commit a "kestrune-commit" link stands for, or nothing while git has not confirmed it for its
    // repository.
    std::function<std::optional<CommitLink>(const QUrl &)> commitLink;
    // A local file link: images open in their application, other files are revealed. False when no program
    // showed it.
    std::function<bool(const QUrl &)> openFile;
    // http, https and mailto links. False when no program took the link.
    std::function<bool(const QUrl &)> openWeb;
    // Tells the user that a link went nowhere, over the view's window.
    std::function<void(QWidget *window, const Alert &alert)> showAlert;
    // The text that copying puts on the clipboard.
    std::function<QString(const AttributedText &)> copyText;

    [[nodiscard]] static const MessageTextServices &current();
    static void setCurrent(MessageTextServices services);
    [[nodiscard]] static MessageTextServices defaults();
};

// The read-only, selectable view of one rendered message: code-block and inline-code backgrounds under the
// text, attachments (tables, formulas, image thumbnails), find highlights, link hover and routing, tool-call
// toggles, heights for a width, and copying. Its laid-out documents come from the shared TextDocumentCache,
// so a text is filled and laid out once per width and palette, whichever view shows it; scrolling repaints
// only paint. Paints in the appearance of its palette unless one is set. Thread: main only.
class MessageTextView final : public QWidget {
    Q_OBJECT
public:
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        [[nodiscard]] qsizetype end() const { return start + length; }
        bool operator==(const Range &) const = default;
    };
    // A find hit inside a table cell: the table's attachment character, the cell index (header cells first,
    // then each body row's), and the range in that cell's text.
    struct TableCellHighlight {
        qsizetype attachmentLocation = 0;
        qsizetype cell = 0;
        Range range;
    };

    static constexpr qreal kCodeBlockMargin = MessageBlockBuilder::kCodeBackgroundMargin;

    explicit MessageTextView(QWidget *parent = nullptr);
    ~MessageTextView() override;

    // Replaces the content; resets hover, selection and find state.
    void setText(const AttributedText &text);
    [[nodiscard]] const AttributedText &text() const { return m_text; }
    // Fixes the appearance; without it the view follows its palette.
    void setAppearance(Appearance appearance);
    // A view that only measures, never shown: the documents it lays out are the first the shared cache lets
    // go, before any that a view showed, and it has no image decoded for a thumbnail.
    void setMeasuringOnly(bool measuringOnly) { m_measuringOnly = measuringOnly; }

    // The full height at width, rounded up; a trailing code block's lower margin counts.
    [[nodiscard]] qreal height(qreal width);
    // The full height when it is at most limit; otherwise the first block bottom past limit, unrounded,
    // laying out no further.
    [[nodiscard]] qreal height(qreal width, qreal limit);
    // The bottom of the whole lines that end within limit (0.5 pt of tolerance), rounded up; 0 when none.
    [[nodiscard]] qreal collapsedHeight(qreal width, qreal limit);

    [[nodiscard]] std::optional<QRectF> rectForCharacterRange(Range range);
    // The characters of the lines from top to bottom (in the view), as the text is laid out for the view's width
    // now; nothing while it is not, which this never changes.
    [[nodiscard]] std::optional<Range> laidOutRange(qreal top, qreal bottom) const;
    [[nodiscard]] std::optional<QRectF> rectForTableCell(qsizetype cell, qsizetype attachmentLocation);

    // ranges do not overlap. current: the range of the match the find stands on, drawn apart from the others;
    // it belongs to the highlights, so it lasts as long as they do and goes with the text.
    void setFindHighlights(std::vector<Range> ranges, const std::vector<TableCellHighlight> &tableHits,
                           std::optional<Range> current = std::nullopt);
    void clearFindHighlights();
    [[nodiscard]] const std::vector<Range> &findHighlights() const { return m_findHighlights; }
    [[nodiscard]] std::optional<Range> currentFindHighlight() const { return m_currentFindHighlight; }
    // Hits inside the table at this attachment location, or nothing.
    [[nodiscard]] const TableCellHighlights *tableFindHighlights(qsizetype attachmentLocation) const;

    [[nodiscard]] std::optional<Range> hoveredLinkRange() const { return m_hoveredLink; }
    void clearHoveredLink();

    // The toggle key of a tool-call header under a point, also on the right half of its last character.
    [[nodiscard]] std::optional<QString> toggleAt(QPointF point);
    // The link destination under a point, as written in the text.
    [[nodiscard]] std::optional<QString> linkAt(QPointF point);
    // Acts on a click on a link: routes it by scheme, and says so when nothing opened a web or file link;
    // other schemes do nothing.
    void activateLink(const QString &linkText);

    void setSelection(Range range);
    [[nodiscard]] Range selection() const;

    // Copy and Select All, as a right-click shows them.
    [[nodiscard]] ReadOnlyTextMenu contextMenu();
    void showContextMenu(QPoint globalPosition);

public slots:
    // Puts the copy text of the selection on the clipboard; nothing when the selection is empty. A slot, as
    // Select All is: the Edit menu reaches the focused widget's by name.
    void copy();
    void selectAll();

public:
    std::function<void(const QString &)> onToggleCall;
    qreal codeBlockCornerRadius = 3;

    [[nodiscard]] const TextPalette &textPalette() const { return *m_palette; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Takes the (shared, maybe already laid out) document of the text at width.
    void layoutForWidth(qreal width);
    // The document at the view's own width; null for empty text.
    const QTextDocument *shownDocument();
    void usePalette(const TextPalette &palette);
    void forgetLayout();
    void requestThumbnails();
    // One rectangle per line the range touches.
    [[nodiscard]] std::vector<QRectF> lineRects(Range range);
    [[nodiscard]] qsizetype indexAt(QPointF point) const;
    [[nodiscard]] std::optional<Range> linkRangeAt(qsizetype index) const;
    [[nodiscard]] const ImageAttachment *imageAt(QPointF point) const;
    void paintBackgrounds(QPainter &painter, const QRectF &clip) const;
    // One rectangle per line of each find highlight that the clip shows.
    [[nodiscard]] std::vector<QRectF> findRects(const QRectF &clip) const;
    void paintFindBorders(QPainter &painter, const std::vector<QRectF> &rects) const;

    AttributedText m_text;
    std::shared_ptr<QTextDocument> m_document; // shared with the views showing the same text at this width
    const TextPalette *m_palette;
    bool m_appearanceFixed = false;
    bool m_measuringOnly = false;
    qreal m_layoutWidth = -1;
    std::vector<Range> m_findHighlights; // sorted by start
    std::optional<Range> m_currentFindHighlight;
    std::map<qsizetype, TableCellHighlights> m_tableFindHighlights;
    std::optional<Range> m_hoveredLink;
    qsizetype m_anchor = 0;
    qsizetype m_position = 0;
    bool m_selecting = false;
    const ImageAttachment *m_pressedImage = nullptr;
};

} // namespace kestrune
