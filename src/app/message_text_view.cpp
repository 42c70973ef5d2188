/*
 * Shows one attributed text as a read-only widget: it measures, paints and hit-tests the text and
 * handles selection, links, image thumbnails, toggles and find highlights. A new text or palette
 * drops the laid-out document, and layoutForWidth() takes one for the needed width from the shared
 * cache when it is next measured or shown. Document positions and indexes into m_text are used as
 * the same numbers, so a hit in the layout leads straight to the attributes there. Mouse events
 * turn a point into such an index; a click on a link goes through activateLink() to the
 * replaceable services or to a parent widget that accepts it.
 */
#include "app/message_text_view.h"

#include "app/desktop_alerts.h"
#include "app/image_preview_window.h"
#include "platform/workspace.h"
#include "render/image_attachment.h"
#include "render/link_policy.h"
#include "app/text_document.h"
#include "render/message_copy_text.h"
#include "store/home_directory.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace kestrune {

MessageLinkHandler::~MessageLinkHandler() = default;

namespace {

// The one set of services that all views share. It is built on the first call, and current() hands
// out a reference to it, so a later setCurrent() also changes what holders of that reference see.
MessageTextServices &servicesStorage()
{
    static MessageTextServices services = MessageTextServices::defaults();
    return services;
}

// Mixes each colour channel linearly: fraction 0 gives a, 1 gives b. A red of 0 mixed with
// kIndigo's 88 at 0.35 comes to about 31. The alpha stays that of a.
QColor blend(QColor a, QColor b, qreal fraction)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * fraction),
                            float(a.greenF() + (b.greenF() - a.greenF()) * fraction),
                            float(a.blueF() + (b.blueF() - a.blueF()) * fraction), a.alphaF());
}

const QColor kIndigo(88, 86, 214);

// The rectangle of the characters from..to (document positions) on one line of the block at blockPosition
// drawn in blockRect: at least one pixel wide, so that an empty piece still shows where it is.
QRectF linePieceRect(const QTextLine &line, const QRectF &blockRect, qsizetype blockPosition, qsizetype from,
                     qsizetype to)
{
    // A text line counts from the start of its block, not of the document: in a block at 120,
    // document position 125 is cursor position 5.
    const qreal x0 = line.cursorToX(int(from - blockPosition));
    const qreal x1 = line.cursorToX(int(to - blockPosition));
    // The end can lie left of the start in right-to-left text, so the smaller x is the left edge
    // and the width is the absolute difference.
    return QRectF(blockRect.left() + std::min(x0, x1), blockRect.top() + line.y(), std::max(std::abs(x1 - x0), 1.0),
                  line.height());
}

} // namespace

const MessageTextServices &MessageTextServices::current()
{
    return servicesStorage();
}

// Replaces the whole set, not single functions. A function left empty is allowed: activateLink()
// skips the step it stands for, and copy() falls back to the plain text.
void MessageTextServices::setCurrent(MessageTextServices services)
{
    servicesStorage() = std::move(services);
}

MessageTextServices MessageTextServices::defaults()
{
    MessageTextServices services;
    services.commitLink = [](const QUrl &url) { return CommitLink::fromUrl(url, KnownCommits::shared()); };
    services.openFile = [](const QUrl &url) {
        // Built at the first file link that is opened and then kept for all later ones.
        static DesktopWorkspace workspace([] { QApplication::beep(); });
        return openLinkedFile(url.toLocalFile(), HomeDirectory::path(), workspace);
    };
    services.openWeb = [](const QUrl &url) { return openOnDesktop(url); };
    services.showAlert = [](QWidget *window, const Alert &alert) { alert.show(window); };
    services.copyText = &MessageCopyText::plainText;
    return services;
}

// The palette is held by pointer and usePalette() compares addresses, so the palettes handed out
// must outlive the view.
MessageTextView::MessageTextView(QWidget *parent) : QWidget(parent), m_palette(&TextPalette::forPalette(palette()))
{
    // Without tracking, move events come only while a button is down, and links could not light up
    // under a hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // paintEvent() draws only the text and its highlights, so what lies behind the view has to be
    // painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

MessageTextView::~MessageTextView() = default;

// Everything that refers to positions or attachments of the old text is dropped along with it: the
// hovered link, the find highlights, the selection and the pressed image. A caller that wants find
// highlights on the new text must set them again.
void MessageTextView::setText(const AttributedText &text)
{
    clearHoveredLink();
    m_findHighlights.clear();
    m_currentFindHighlight.reset();
    m_tableFindHighlights.clear();
    m_anchor = m_position = 0;
    // A plain pointer into an attachment that m_text keeps alive; it would dangle once the text is
    // replaced.
    m_pressedImage = nullptr;
    m_text = text;
    forgetLayout();
    requestThumbnails();
}

// From here on the view keeps to this appearance: event() no longer follows palette changes of the
// widget.
void MessageTextView::setAppearance(Appearance appearance)
{
    m_appearanceFixed = true;
    usePalette(TextPalette::forAppearance(appearance));
}

// Formats in the document hold real colours, so another palette needs another document. The same
// palette object returns early and keeps the layout.
void MessageTextView::usePalette(const TextPalette &palette)
{
    if (&palette == m_palette)
        return;
    m_palette = &palette;
    forgetLayout();
}

void MessageTextView::forgetLayout()
{
    // The document for the text, palette and width is taken when first needed: often laid out already.
    m_document.reset();
    // Marks the layout as missing, so that the next layoutForWidth() takes a document whatever
    // width it is given.
    m_layoutWidth = -1;
    update();
}

void MessageTextView::requestThumbnails()
{
    // A view that only measures paints nothing: the size of an image is known without decoding it, and its
    // thumbnail is decoded once a view shows it.
    if (m_measuringOnly)
        return;
    QScreen *screen = QGuiApplication::primaryScreen();
    // With no screen at all, thumbnails are asked for at twice their size in points.
    const qreal scale = screen ? screen->devicePixelRatio() : 2;
    for (const auto &run : m_text.runs()) {
        const auto image = std::dynamic_pointer_cast<const ImageAttachment>(run.attributes().attachment);
        if (!image)
            continue;
        // The thumbnail may be ready only after the view is gone, and then the call does nothing.
        // A repaint is enough when it arrives, since the image's size was known when the text was
        // laid out.
        image->requestThumbnail([view = QPointer<MessageTextView>(this)](const QImage &) {
            if (view)
                view->update();
        }, scale);
    }
}

void MessageTextView::layoutForWidth(qreal width)
{
    // Widths within half a pixel count as the same: after a layout at 640, 640.4 keeps it and 641
    // replaces it. The second test keeps the -1 of forgetLayout() from ever passing as a width.
    if (std::abs(width - m_layoutWidth) <= 0.5 && m_layoutWidth >= 0)
        return;
    m_layoutWidth = width;
    // The document comes from a cache and other views may hold the same one, so this view must
    // leave no state of its own in it. The use tells the cache whether the document is for
    // measuring only or for showing.
    m_document = TextDocumentCache::shared().document(
        m_text, *m_palette, width, m_measuringOnly ? TextDocumentCache::Use::Measure : TextDocumentCache::Use::Show);
}

// Null when the view has no width and was never measured; callers must check before they use
// m_document.
const QTextDocument *MessageTextView::shownDocument()
{
    // Laid out for the width the view has now; a view without one keeps what it was measured at.
    if (width() > 0)
        layoutForWidth(width());
    return m_document.get();
}

// The full height of the text at this width, rounded up so that a fraction of a pixel is not cut
// off. An empty text has height 0 and is not laid out. The view is left laid out at this width.
qreal MessageTextView::height(qreal width)
{
    if (m_text.isEmpty())
        return 0;
    layoutForWidth(width);
    auto *layout = m_document->documentLayout();
    qreal h = layout->documentSize().height();
    // A trailing code block draws its margin below the last line; the row must show it.
    const QTextBlock last = m_document->lastBlock();
    // A block's length counts its separator, so a length of 1 is an empty block with nothing to
    // draw a box around.
    if (last.isValid() && last.length() > 1) {
        const auto &attributes = m_text.isEmpty() ? *noAttributes() : m_text.attributesAt(std::min<qsizetype>(last.position(), m_text.length() - 1));
        if (attributes.codeLanguage && last.layout() && last.layout()->lineCount() > 0) {
            const QTextLine line = last.layout()->lineAt(last.layout()->lineCount() - 1);
            const qreal top = layout->blockBoundingRect(last).top();
            h = std::max(h, top + line.y() + line.height() + kCodeBlockMargin);
        }
    }
    return std::ceil(h);
}

// Answers whether the text is taller than the limit without going through all of it. With blocks
// ending at 120, 280 and 410 and a limit of 300 it returns 410 and never looks at the blocks
// after; such a result is only a lower bound. A text whose blocks all fit gets its full height,
// which can pass the limit by a trailing code block's margin.
qreal MessageTextView::height(qreal width, qreal limit)
{
    if (m_text.isEmpty())
        return 0;
    layoutForWidth(width);
    auto *layout = m_document->documentLayout();
    qreal bottom = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        bottom = std::max(bottom, layout->blockBoundingRect(block).bottom());
        if (bottom > limit)
            return bottom;
    }
    return height(width);
}

// The bottom of the last whole line that fits, so that a collapsed text never cuts through a line.
// Lines of 20 pixels with a limit of 90 give 80. When even the first line is too tall the result
// is 0.
qreal MessageTextView::collapsedHeight(qreal width, qreal limit)
{
    if (m_text.isEmpty())
        return 0;
    layoutForWidth(width);
    auto *layout = m_document->documentLayout();
    qreal remembered = 0;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const qreal top = layout->blockBoundingRect(block).top();
        const QTextLayout *lines = block.layout();
        for (int i = 0; lines && i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const qreal bottom = top + line.y() + line.height();
            // Half a pixel of slack keeps a line that passes the limit only by rounding; the
            // result can then be a pixel over the limit.
            if (bottom > limit + 0.5)
                return std::ceil(remembered);
            remembered = bottom;
        }
    }
    return std::ceil(remembered);
}

std::vector<QRectF> MessageTextView::lineRects(Range range)
{
    std::vector<QRectF> rects;
    if (range.start < 0 || range.length < 0 || range.end() > m_text.length() || !shownDocument())
        return rects;
    auto *layout = m_document->documentLayout();
    for (QTextBlock block = m_document->findBlock(int(range.start)); block.isValid() && block.position() <= range.end();
         block = block.next()) {
        const QRectF blockRect = layout->blockBoundingRect(block);
        const QTextLayout *lines = block.layout();
        for (int i = 0; lines && i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const qsizetype lineStart = block.position() + line.textStart();
            const qsizetype lineEnd = lineStart + line.textLength();
            const qsizetype from = std::max(range.start, lineStart);
            const qsizetype to = std::min(range.end(), lineEnd);
            // A range with characters skips the lines it only touches at an edge, which would
            // otherwise get a one-pixel sliver.
            if (from > to || (from == to && range.length > 0))
                continue;
            rects.push_back(linePieceRect(line, blockRect, block.position(), from, to));
        }
    }
    return rects;
}

// The box around all lines of the range, so for a range that wraps it also covers text that is not
// in the range. Empty when the range has no rectangle at all.
std::optional<QRectF> MessageTextView::rectForCharacterRange(Range range)
{
    QRectF united;
    for (const QRectF &rect : lineRects(range))
        united |= rect;
    if (united.isNull())
        return std::nullopt;
    return united;
}

// The characters between two heights, read from the layout as it stands. It never lays out: with
// no document, or with one made for another width than the view has now, there is no answer.
std::optional<MessageTextView::Range> MessageTextView::laidOutRange(qreal top, qreal bottom) const
{
    if (!m_document || std::abs(width() - m_layoutWidth) > 0.5 || bottom < top)
        return std::nullopt;
    auto *layout = m_document->documentLayout();
    const qsizetype from = std::clamp<qsizetype>(layout->hitTest(QPointF(0, top), Qt::FuzzyHit), 0, m_text.length());
    // The lower bound is from, not 0, so the length cannot become negative.
    const qsizetype to = std::clamp<qsizetype>(layout->hitTest(QPointF(width(), bottom), Qt::FuzzyHit), from,
                                               m_text.length());
    return Range{from, to - from};
}

// A table is a single attachment character in the text. The cell's rectangle is worked out inside
// the table and then moved by the top left corner of that character's box. Nothing is returned for
// a location outside the text, one that holds no table, or a cell the table does not have.
std::optional<QRectF> MessageTextView::rectForTableCell(qsizetype cell, qsizetype attachmentLocation)
{
    if (attachmentLocation < 0 || attachmentLocation >= m_text.length())
        return std::nullopt;
    const auto *table = dynamic_cast<const TableAttachment *>(m_text.attributesAt(attachmentLocation).attachment.get());
    const auto box = rectForCharacterRange({attachmentLocation, 1});
    // This check must come before m_document is used below: a box exists only if there is a
    // document.
    if (!table || !box)
        return std::nullopt;
    // The metrics the box was sized with: a table in a list item or a quote has less than the whole width.
    const auto metrics = table->metrics(attachmentLineWidth(*m_document, int(attachmentLocation)));
    const auto rect = TableBlockView::cellRect(cell, table->table().header, table->table().rows, metrics.columnWidths,
                                               metrics.rowHeights, table->table().spans);
    if (!rect)
        return std::nullopt;
    return rect->translated(box->topLeft());
}

void MessageTextView::setFindHighlights(std::vector<Range> ranges, const std::vector<TableCellHighlight> &tableHits,
                                       std::optional<Range> current)
{
    // Table hits are appended to the map's lists, so the old ones have to go first or they would
    // pile up.
    clearFindHighlights();
    for (const auto &hit : tableHits)
        m_tableFindHighlights[hit.attachmentLocation][hit.cell].emplace_back(hit.range.start, hit.range.length);
    m_findHighlights = std::move(ranges);
    // findRects() does a binary search by the end of each range. Sorting by start puts the ends in
    // order too, as long as no range lies inside another.
    std::sort(m_findHighlights.begin(), m_findHighlights.end(),
              [](const Range &a, const Range &b) { return a.start < b.start; });
    m_currentFindHighlight = current;
    update();
}

void MessageTextView::clearFindHighlights()
{
    if (m_findHighlights.empty() && m_tableFindHighlights.empty() && !m_currentFindHighlight)
        return;
    m_findHighlights.clear();
    m_currentFindHighlight.reset();
    m_tableFindHighlights.clear();
    update();
}

// Null when the table has no hits. The pointer leads into the map and holds only until the
// highlights are next set or cleared.
const TableCellHighlights *MessageTextView::tableFindHighlights(qsizetype attachmentLocation) const
{
    const auto found = m_tableFindHighlights.find(attachmentLocation);
    return found == m_tableFindHighlights.end() ? nullptr : &found->second;
}

void MessageTextView::clearHoveredLink()
{
    if (m_hoveredLink)
        update();
    m_hoveredLink.reset();
}

// Finds the nearest cursor position, not the character under the point: it can equal the text's
// length, and it is -1 without a document. Callers check the range before they read attributes.
qsizetype MessageTextView::indexAt(QPointF point) const
{
    return m_document ? m_document->documentLayout()->hitTest(point, Qt::FuzzyHit) : -1;
}

std::optional<QString> MessageTextView::toggleAt(QPointF point)
{
    if (m_text.isEmpty())
        return std::nullopt;
    layoutForWidth(width());
    const qsizetype index = indexAt(point);
    // The nearest cursor position to the right half of a character is the one after it. Over the
    // right half of a toggle's last character, say 9, the index is 10, and only index - 1 still
    // finds the toggle.
    for (const qsizetype i : {index, index - 1}) {
        if (i >= 0 && i < m_text.length() && !m_text.attributesAt(i).toolToggle.isEmpty())
            return m_text.attributesAt(i).toolToggle;
    }
    return std::nullopt;
}

// A link can be split into several runs, for instance by a bold word. The run that holds the index
// is widened over its neighbours as long as they have the same link: runs 10..14 and 14..20 with
// one address give start 10 and length 10 for index 12. Two links to the same address with nothing
// between them count as one.
std::optional<MessageTextView::Range> MessageTextView::linkRangeAt(qsizetype index) const
{
    if (index < 0 || index >= m_text.length())
        return std::nullopt;
    const auto runs = m_text.runs();
    const auto at = std::find_if(runs.begin(), runs.end(), [&](const auto &run) { return run.start + run.length > index; });
    if (at == runs.end() || !at->attributes().link)
        return std::nullopt;
    const QUrl &link = *at->attributes().link;
    auto first = at;
    while (first != runs.begin() && std::prev(first)->attributes().link == link)
        --first;
    auto last = at;
    while (std::next(last) != runs.end() && std::next(last)->attributes().link == link)
        ++last;
    return Range{first->start, last->start + last->length - first->start};
}

std::optional<QString> MessageTextView::linkAt(QPointF point)
{
    layoutForWidth(width());
    const qsizetype index = indexAt(point);
    // Also the check that the index is inside the text and has a link, which the next line relies
    // on.
    if (!linkRangeAt(index))
        return std::nullopt;
    return m_text.attributesAt(index).link->toString(QUrl::FullyEncoded);
}

// The pointer belongs to the text's attachment and is valid only until the text is replaced.
const ImageAttachment *MessageTextView::imageAt(QPointF point) const
{
    if (!m_document)
        return nullptr;
    const qsizetype index = m_document->documentLayout()->hitTest(point, Qt::ExactHit);
    if (index < 0 || index >= m_text.length())
        return nullptr;
    const auto *image = dynamic_cast<const ImageAttachment *>(m_text.attributesAt(index).attachment.get());
    if (!image)
        return nullptr;
    // The hit is checked against the image's own box, widened by one pixel on each side. The cast
    // is needed because asking for the box may lay the text out.
    const auto box = const_cast<MessageTextView *>(this)->rectForCharacterRange({index, 1});
    return box && box->adjusted(-1, -1, 1, 1).contains(point) ? image : nullptr;
}

// linkRoute() alone decides where a link goes. A refused link does nothing, and so does one whose
// service is not set or whose commit or transcript address cannot be read.
void MessageTextView::activateLink(const QString &linkText)
{
    const MessageTextServices &services = MessageTextServices::current();
    const QUrl url(linkText);
    switch (linkRoute(linkText)) {
    case LinkRoute::Commit: {
        const auto commit = services.commitLink ? services.commitLink(url) : std::nullopt;
        if (!commit)
            return;
        // Asks the parents from the inside out. A handler that returns false passes the link on to
        // the next one, and if none takes it nothing happens.
        for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
            if (auto *handler = dynamic_cast<MessageLinkHandler *>(widget); handler && handler->openCommit(*commit))
                return;
        }
        return;
    }
    case LinkRoute::Transcript: {
        const auto link = TranscriptLinks::fromUrl(QStringView(linkText));
        if (!link)
            return;
        const TranscriptLinkRequest request(*link);
        for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
            if (auto *handler = dynamic_cast<MessageLinkHandler *>(widget); handler && handler->openTranscript(request))
                return;
        }
        return;
    }
    case LinkRoute::File:
        // The alert is only for a service that tried and failed.
        if (services.openFile && !services.openFile(url) && services.showAlert)
            services.showAlert(window(), Alert::noFileManager(url.toLocalFile()));
        return;
    case LinkRoute::Web:
        if (services.openWeb && !services.openWeb(url) && services.showAlert)
            services.showAlert(window(), Alert::cannotOpenLink(linkText));
        return;
    case LinkRoute::Refused:
        return;
    }
}

// Cuts the range to the text: with 10 characters, start 8 and length 5 select 8..10.
void MessageTextView::setSelection(Range range)
{
    m_anchor = std::clamp<qsizetype>(range.start, 0, m_text.length());
    m_position = std::clamp<qsizetype>(range.end(), 0, m_text.length());
    update();
}

// A drag to the left leaves the position before the anchor; the range always runs forwards. Anchor
// 12 and position 5 give start 5 and length 7.
MessageTextView::Range MessageTextView::selection() const
{
    return {std::min(m_anchor, m_position), std::abs(m_position - m_anchor)};
}

void MessageTextView::selectAll()
{
    setSelection({0, m_text.length()});
}

void MessageTextView::copy()
{
    const Range range = selection();
    // An empty selection leaves the clipboard as it is.
    if (range.length == 0)
        return;
    const auto &copyText = MessageTextServices::current().copyText;
    const AttributedText piece = m_text.mid(range.start, range.length);
    QGuiApplication::clipboard()->setText(copyText ? copyText(piece) : MessageCopyText::plainText(piece));
}

QSize MessageTextView::sizeHint() const
{
    return {640, 100};
}

void MessageTextView::resizeEvent(QResizeEvent *)
{
    // A view that only measures lays its text out at the widths it measures at; its own size is the one it was
    // made with, which a grab of the window hands it.
    if (!m_measuringOnly)
        layoutForWidth(width());
}

// Draws the boxes behind code, under the text: one across the width for each code block, and a
// small one for each line of an inline code span. Needs m_document, which paintEvent() makes sure
// of.
void MessageTextView::paintBackgrounds(QPainter &painter, const QRectF &clip) const
{
    auto *layout = m_document->documentLayout();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor codeFill = m_palette->color(ColorRole::Label);
    codeFill.setAlphaF(0.06f);
    const QColor inlineFill = m_palette->appearance() == Appearance::Dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 14);
    // Qt reports -1 when a document has no text width. Such a width, or one of 100000 and more, is
    // no use for a box, and the block's own width plus 20 is taken instead.
    const qreal containerWidth = m_document->textWidth() > 0 && m_document->textWidth() < 100000 ? m_document->textWidth() : -1;
    painter.setPen(Qt::NoPen);
    painter.setBrush(inlineFill);
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QRectF blockRect = layout->blockBoundingRect(block);
        // Blocks go downwards, so the first one below the clip ends the walk. The margin is added
        // because a code box reaches that far beyond its block's lines and may show while the
        // block itself does not.
        if (blockRect.top() > clip.bottom() + kCodeBlockMargin)
            break;
        if (blockRect.bottom() < clip.top() - kCodeBlockMargin || block.length() <= 1)
            continue;
        const QTextLayout *lines = block.layout();
        if (!lines || lines->lineCount() == 0)
            continue;
        const qsizetype start = block.position();
        if (start >= m_text.length())
            continue;
        // The first character decides for the whole block, and a code block then skips the search
        // for inline spans.
        if (m_text.attributesAt(start).codeLanguage) {
            const QTextLine first = lines->lineAt(0);
            const QTextLine last = lines->lineAt(lines->lineCount() - 1);
            const qreal top = blockRect.top() + first.y();
            const qreal bottom = blockRect.top() + last.y() + last.height();
            const qreal width = containerWidth > 0 ? containerWidth : blockRect.width() + 20;
            QPainterPath path;
            path.addRoundedRect(QRectF(0, top - kCodeBlockMargin, width, bottom - top + 2 * kCodeBlockMargin),
                                codeBlockCornerRadius, codeBlockCornerRadius);
            painter.fillPath(path, codeFill);
            continue;
        }
        // Leaves out the block separator, which is counted in the length.
        const qsizetype end = start + block.length() - 1;
        // Runs and lines both go forwards: one walk over each, and only the lines in the clip are measured.
        const auto runs = m_text.runs();
        // The first run that ends after the block's start: with runs 0..5, 5..12 and 12..30 and a
        // block at 12, the third one.
        auto run = std::partition_point(runs.begin(), runs.end(),
                                        [&](const auto &candidate) { return candidate.start + candidate.length <= start; });
        int lineIndex = 0;
        for (; run != runs.end() && run->start < end && lineIndex < lines->lineCount(); ++run) {
            if (!run->attributes().codeInline)
                continue;
            const qsizetype runEnd = std::min(run->start + run->length, end);
            for (int i = lineIndex; i < lines->lineCount(); ++i) {
                const QTextLine line = lines->lineAt(i);
                const qsizetype lineStart = start + line.textStart();
                const qsizetype lineEnd = lineStart + line.textLength();
                if (lineEnd <= run->start) {
                    lineIndex = i + 1; // no later run reaches back into it
                    continue;
                }
                // The line index stays where it is, because the next run may begin on this very
                // line.
                if (lineStart >= runEnd)
                    break;
                const qreal top = blockRect.top() + line.y();
                if (top > clip.bottom()) {
                    // This line and all later ones are below the clip, so no further run of this
                    // block can show; this ends the outer loop too.
                    lineIndex = lines->lineCount();
                    break;
                }
                if (top + line.height() < clip.top())
                    continue;
                const qsizetype from = std::max(run->start, lineStart);
                const qsizetype to = std::min(runEnd, lineEnd);
                const qreal x0 = line.cursorToX(int(from - start));
                const qreal x1 = line.cursorToX(int(to - start));
                // One at a time: spans never overlap, and one path of them all fills far more slowly.
                if (x1 > x0)
                    painter.drawRoundedRect(QRectF(blockRect.left() + x0, top + 1, x1 - x0, line.height() - 2), 3, 3);
            }
        }
    }
    painter.restore();
}

// The order is the stacking: code boxes, then find fills, then the text with its selections, then
// the find borders on top.
void MessageTextView::paintEvent(QPaintEvent *event)
{
    if (!shownDocument())
        return;
    QPainter painter(this);
    const QRectF clip = event->rect();
    paintBackgrounds(painter, clip);

    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette.setColor(QPalette::Text, m_palette->color(ColorRole::Label));
    const auto addSelection = [&](Range range, const QTextCharFormat &format) {
        if (range.length <= 0 || range.start < 0 || range.end() > m_text.length())
            return; // remembered but not painted
        QTextCursor cursor(m_document.get());
        cursor.setPosition(int(range.start));
        cursor.setPosition(int(range.end()), QTextCursor::KeepAnchor);
        context.selections.append({cursor, format});
    };
    // The find highlights are filled here, not given to the document as selections: it unites the regions
    // of its selections one by one, which takes seconds for a few hundred.
    const std::vector<QRectF> found = findRects(clip);
    for (const QRectF &rect : found)
        painter.fillRect(rect, m_palette->color(ColorRole::FindHighlight));
    QTextCharFormat selected;
    selected.setBackground(palette().color(QPalette::Highlight));
    selected.setForeground(palette().color(QPalette::HighlightedText));
    // The match the find stands on looks selected, as the reader knows from other finds.
    if (m_currentFindHighlight)
        addSelection(*m_currentFindHighlight, selected);
    if (m_hoveredLink) {
        QTextCharFormat hover;
        hover.setForeground(blend(m_palette->color(ColorRole::Link), kIndigo, 0.35));
        hover.setFontUnderline(true);
        addSelection(*m_hoveredLink, hover);
    }
    addSelection(selection(), selected);
    // The document may be shown by other views too: the table hits drawn are this view's.
    AttachmentTextObject *attachments = AttachmentTextObject::of(*m_document);
    if (attachments)
        attachments->setTableHighlights([this](int position) { return tableFindHighlights(position); });
    m_document->documentLayout()->draw(&painter, context);
    // Taken off again right after the drawing: the function holds a pointer to this view, while
    // the document may next be drawn by another view or outlive this one.
    if (attachments)
        attachments->setTableHighlights({});
    paintFindBorders(painter, found);
}

// One rectangle for each piece of a match on a line, so a match that wraps gives two. Only lines
// that meet the clip are looked at, which keeps a repaint cheap in a long text with many matches.
std::vector<QRectF> MessageTextView::findRects(const QRectF &clip) const
{
    std::vector<QRectF> rects;
    if (m_findHighlights.empty())
        return rects;
    auto *layout = m_document->documentLayout();
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QRectF blockRect = layout->blockBoundingRect(block);
        if (blockRect.top() > clip.bottom())
            break;
        const QTextLayout *lines = block.layout();
        if (blockRect.bottom() < clip.top() || !lines)
            continue;
        const qsizetype start = block.position();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const qreal top = blockRect.top() + line.y();
            if (top > clip.bottom())
                break;
            if (top + line.height() < clip.top())
                continue;
            const qsizetype lineStart = start + line.textStart();
            const qsizetype lineEnd = lineStart + line.textLength();
            // Skips the matches that end at or before the line. With ends at 8, 15 and 40 and a
            // line starting at 15, the walk begins at the one ending at 40.
            auto range = std::partition_point(m_findHighlights.begin(), m_findHighlights.end(),
                                              [&](const Range &candidate) { return candidate.end() <= lineStart; });
            for (; range != m_findHighlights.end() && range->start < lineEnd; ++range) {
                if (range->length <= 0 || range->start < 0 || range->end() > m_text.length())
                    continue; // remembered but not painted
                rects.push_back(linePieceRect(line, blockRect, start, std::max(range->start, lineStart),
                                              std::min(range->end(), lineEnd)));
            }
        }
    }
    return rects;
}

void MessageTextView::paintFindBorders(QPainter &painter, const std::vector<QRectF> &rects) const
{
    const QColor border = m_palette->color(ColorRole::FindHighlightBorder);
    // A palette says with a fully transparent colour that matches have no border.
    if (border.alpha() == 0 || rects.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixels put the one-pixel pen on pixel centres: x from 10 to 40 is outlined from 9.5
    // to 40.5.
    for (const QRectF &rect : rects)
        painter.drawRoundedRect(rect.adjusted(-0.5, 0.5, 0.5, -0.5), 2, 2); // clear of the glyphs
    painter.restore();
}

// A press is tried as a toggle first, then as an image, and only then starts a selection. Toggles
// act on the press itself; images and links wait for the release.
void MessageTextView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons do nothing here (the right one's menu comes as its own event), but the press stays
    // ours: the cell around the text hands presses on its margins to the text.
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = event->position();
    if (onToggleCall) {
        if (const auto key = toggleAt(point)) {
            // Nothing of the view is used after this call, so the handler may give the view a new
            // text.
            onToggleCall(*key);
            return;
        }
    }
    if ((m_pressedImage = imageAt(point)))
        return; // no selection starts on a thumbnail
    // Without a document the index is -1, which becomes position 0.
    m_anchor = m_position = std::max<qsizetype>(indexAt(point), 0);
    m_selecting = true;
    update();
}

void MessageTextView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    // While a selection is being dragged, hovering is left alone: links do not light up and the
    // cursor does not change.
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        m_position = std::clamp<qsizetype>(indexAt(point), 0, m_text.length());
        update();
        return;
    }
    if (toggleAt(point) || imageAt(point)) {
        clearHoveredLink();
        setCursor(Qt::PointingHandCursor);
        return;
    }
    if (const auto range = linkRangeAt(indexAt(point))) {
        // Repaints only when the pointer comes to another link, not at each move within the same
        // one.
        if (m_hoveredLink != range) {
            clearHoveredLink();
            m_hoveredLink = range;
            update();
        }
        setCursor(Qt::PointingHandCursor);
        return;
    }
    clearHoveredLink();
    setCursor(Qt::IBeamCursor);
}

void MessageTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = event->position();
    // Forgets the pressed image whatever happens next. Like a button, it opens only if the release
    // is over the image that was pressed, so dragging away cancels.
    if (const ImageAttachment *image = std::exchange(m_pressedImage, nullptr)) {
        if (imageAt(point) == image)
            ImagePreviewWindow::show(image->image().data, image->image().pixelSize, window());
        return;
    }
    // Must be read before m_selecting is reset. A press that went to a toggle never set
    // m_selecting, so its release cannot follow a link; a drag that comes back to its first
    // position still counts as a click.
    const bool click = m_selecting && m_anchor == m_position;
    m_selecting = false;
    if (click) {
        if (const auto link = linkAt(point))
            activateLink(*link);
    }
}

void MessageTextView::contextMenuEvent(QContextMenuEvent *event)
{
    showContextMenu(event->globalPos());
}

// The first value tells whether there is something to copy. The two actions hold this view, so the
// menu must not outlive it.
ReadOnlyTextMenu MessageTextView::contextMenu()
{
    return {selection().length > 0, [this] { copy(); }, [this] { selectAll(); }};
}

void MessageTextView::showContextMenu(QPoint globalPosition)
{
    contextMenu().exec(this, globalPosition);
}

// No move events come once the pointer is outside, so a link left at the view's edge would stay
// lit.
void MessageTextView::leaveEvent(QEvent *event)
{
    clearHoveredLink();
    QWidget::leaveEvent(event);
}

void MessageTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // The base class ignores the key, which lets it travel on to the parent.
    QWidget::keyPressEvent(event);
}

bool MessageTextView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // An exact hit, unlike in indexAt(), so that no tip appears in the empty space beside the
        // text.
        const qsizetype index = shownDocument() ? m_document->documentLayout()->hitTest(help->pos(), Qt::ExactHit) : -1;
        QString tip;
        if (index >= 0 && index < m_text.length()) {
            const TextAttributes &attributes = m_text.attributesAt(index);
            // The text's own tip comes first, then the link's address, then the hint for an image.
            tip = attributes.toolTip;
            if (tip.isEmpty() && attributes.link)
                tip = attributes.link->toString();
            if (tip.isEmpty() && dynamic_cast<const ImageAttachment *>(attributes.attachment.get()))
                tip = tr("Click to open");
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        // Handled even with no tip, so that the widget's default tip handling does not run.
        return true;
    }
    // The document holds colours, not roles: a switch between light and dark fills it again.
    if (event->type() == QEvent::PaletteChange && !m_appearanceFixed)
        usePalette(TextPalette::forPalette(palette()));
    return QWidget::event(event);
}

} // namespace kestrune

