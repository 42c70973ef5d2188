#pragma once

#include "render/attributed_text.h"
#include "render/table_view.h"

#include <QFont>
#include <QObject>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTextDocument;

namespace kestrune {

class TextPalette;

// Draws the attachments (formulas, tables) of attributed text shown in a QTextDocument: each attachment
// character becomes an inline object of kObjectType whose format carries the attachment. Register one with
// registerHandler on the document that fillTextDocument filled. Thread: the document's (main only).
class AttachmentTextObject final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kObjectType = QTextFormat::UserObject + 1;
    static constexpr int kAttachmentProperty = QTextFormat::UserProperty + 1;

    // palette must outlive this object (the palettes of TextPalette do).
    explicit AttachmentTextObject(const TextPalette &palette, QObject *parent = nullptr);

    // Find hits inside the tables of the document, by attachment position; nothing for none. A document may
    // be shown by several views: the one painting sets its own hits for the paint and clears them after.
    using TableHighlights = std::function<const TableCellHighlights *(int positionInDocument)>;

    void setPalette(const TextPalette &palette) { m_palette = &palette; }
    void setTableHighlights(TableHighlights highlights) { m_tableHighlights = std::move(highlights); }
    // Registers a new handler on document, owned by the document.
    static AttachmentTextObject *registerHandler(QTextDocument &document, const TextPalette &palette);
    // The handler registered on document, if any.
    [[nodiscard]] static AttachmentTextObject *of(const QTextDocument &document);
    [[nodiscard]] static std::shared_ptr<const TextAttachment> attachment(const QTextFormat &format);

    QSizeF intrinsicSize(QTextDocument *document, int positionInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int positionInDocument,
                    const QTextFormat &format) override;
    // Where the attachment's own box is, given the rectangle that the document draws its object in: the
    // same, unless the attachment reaches below the baseline.
    [[nodiscard]] static QRectF box(const TextAttachment &item, const QRectF &rect, const QTextDocument *document,
                                    int positionInDocument);

private:
    const TextPalette *m_palette;
    TableHighlights m_tableHighlights;
};

// Replaces the document's content by text: one block per paragraph with its paragraph style, one char
// format per run (colours resolved in palette), attachments as inline objects for AttachmentTextObject;
// text without a font of its own takes defaultFont (by default the chat body font of now). Its paragraphs
// keep their shaped glyphs once laid out, so that painting does not shape them again. Thread: the
// document's; any, as long as the text's attachments are.
void fillTextDocument(QTextDocument &document, const AttributedText &text, const TextPalette &palette);
void fillTextDocument(QTextDocument &document, const AttributedText &text, const TextPalette &palette,
                      const QFont &defaultFont);

// The width an attachment at a position is laid out in: the document's text width less its margins and the
// indent of the attachment's paragraph (a table in a list item or a quote is narrower than the text).
[[nodiscard]] qreal attachmentLineWidth(const QTextDocument &document, int positionInDocument);

// Documents of rendered text, filled and laid out once per text, palette and width, and shared by the views
// that show them: a chat row reused for a message it showed before takes the document as it was laid out,
// instead of filling and laying out the whole text again, and a row measured ahead of the reader shows the
// document that was measured. A long text's document can be made on the layout thread instead (prepare), so
// that the main thread only paints it. The documents are never changed once made (a view that needs another
// width takes another document). Bounded by count and by the bytes the laid-out texts hold, the least
// recently shown going first, and before them the ones made here and only measured so far (one the layout
// thread made counts as shown); a document still shown lives on with its views.
// Thread: main only (the layout thread works on documents of its own until it hands them over).
class TextDocumentCache final {
public:
    static constexpr std::size_t kMaxDocuments = 96;
    static constexpr qsizetype kMaxBytes = 32 * 1024 * 1024;
    // What a laid-out character holds, about: its glyph kept for painting (some 40 bytes), its text and the
    // share of its line's layout.
    static constexpr qsizetype kBytesPerLaidOutCharacter = 64;
    // Filling and laying out costs about half a microsecond per character and as much as 16 characters per
    // run: texts up to this weight take a couple of milliseconds, heavier ones go to the layout thread.
    static constexpr qsizetype kLightWeight = 4'000;
    static constexpr qsizetype kRunWeight = 16;

    // Shown documents are kept before ones only measured, which the reader may never scroll to.
    enum class Use { Show, Measure };

    TextDocumentCache();
    ~TextDocumentCache();
    TextDocumentCache(const TextDocumentCache &) = delete;
    TextDocumentCache &operator=(const TextDocumentCache &) = delete;

    [[nodiscard]] static TextDocumentCache &shared();
    // What filling and laying out text costs, in characters.
    [[nodiscard]] static qsizetype weight(const AttributedText &text);
    [[nodiscard]] static bool isLight(const AttributedText &text) { return weight(text) <= kLightWeight; }

    // text's document at width in palette's colours, with the body font of now; filled on a miss, laid out
    // as far as it is asked. Empty text has none.
    [[nodiscard]] std::shared_ptr<QTextDocument> document(const AttributedText &text, const TextPalette &palette,
                                                          qreal width, Use use = Use::Show);
    // Whether document() has that document kept, so that taking it fills and lays out nothing.
    [[nodiscard]] bool contains(const AttributedText &text, const TextPalette &palette, qreal width) const;
    // Fills and lays out the document that document() would give on the layout thread, keeps it as a shown one,
    // then runs ready on the main thread; at once when it is kept already. Asking again while it is made adds
    // a ready call, not a layout; a request to show it goes before those to measure. slot names what
    // shows the text (a chat row's render key): a request of the same slot for another document (a newer
    // rendering of the row, another width after a resize) supersedes the older one, whose ready is not run
    // and whose document, when no other slot waits for it, is not made or is dropped. A document made with
    // the fonts of before a change, or before clear(), is dropped and ready is not run: whoever shows the text
    // asks again.
    void prepare(const AttributedText &text, const TextPalette &palette, qreal width, Use use, const QString &slot,
                 std::function<void()> ready);
    // Whether some document is still being made on the layout thread.
    [[nodiscard]] bool isPreparing() const { return !m_preparing.empty(); }
    // Whether some document that a view is to show is still being made (those only measured aside).
    [[nodiscard]] bool isPreparingToShow() const;
    // How many documents were filled on this thread since the process started (each fill is one full layout
    // to come), and how many the layout thread handed over; backgroundLayouts() counts as well those it made
    // that were no longer wanted when they arrived (a newer rendering, a cleared cache, other fonts).
    [[nodiscard]] qint64 fills() const { return m_fills; }
    [[nodiscard]] qint64 backgroundFills() const { return m_backgroundFills; }
    [[nodiscard]] qint64 backgroundLayouts() const;
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] qsizetype bytes() const { return m_bytes; }
    void clear();

private:
    // What a document is made of.
    struct Key {
        AttributedText text; // keeps the text, and with it its identity, alive
        const TextPalette *palette = nullptr;
        qreal width = 0;
        QFont font;
        [[nodiscard]] bool matches(const Key &other) const;
    };
    struct Entry {
        Key key;
        std::shared_ptr<QTextDocument> document;
    };
    struct Waiting {
        QString slot;
        std::function<void()> ready;
    };
    struct Preparing {
        Key key;
        Use use = Use::Show;
        std::vector<Waiting> waiting{};
        // Set once nobody waits for it any more: the layout thread then skips it.
        std::shared_ptr<std::atomic_bool> dropped = std::make_shared<std::atomic_bool>(false);
    };
    struct Layout; // the layout thread

    // With the body font of now.
    [[nodiscard]] static Key keyOf(const AttributedText &text, const TextPalette &palette, qreal width);
    // Filled and laid out as far as the document's own layout goes by itself. Thread: any.
    [[nodiscard]] static std::shared_ptr<QTextDocument> makeDocument(const Key &key);
    [[nodiscard]] std::vector<Entry>::const_iterator find(const Key &key) const;
    // Stops waiting for slot's documents of texts other than key's, and drops those nobody waits for then.
    void dropSuperseded(const Key &key, const QString &slot);
    // Takes a document made on the layout thread, unless it is stale.
    void deliver(quint64 request, std::shared_ptr<QTextDocument> document);
    // Keeps a new entry: the last when shown, else the first.
    void keep(Entry entry, Use use);
    // Drops the entries that go first until within bounds, but for the one at index keep.
    void trim(std::size_t keep);

    std::vector<Entry> m_entries; // the first to go first: measured ones, then the least recently shown
    std::map<quint64, Preparing> m_preparing; // by request number
    quint64 m_lastRequest = 0;
    qsizetype m_bytes = 0;
    qint64 m_fills = 0;
    qint64 m_backgroundFills = 0;
    std::shared_ptr<TextDocumentCache *> m_self; // what deliveries find, while this cache lives
    std::unique_ptr<Layout> m_layout;
};

} // namespace kestrune
