#pragma once

#include "model/chat_message.h"
#include "render/attributed_text.h"

#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace kestrune {

// One Markdown table: cell texts already rendered, alignments per column, and its Markdown for copying.
struct TableBlock {
    // How many columns and rows a cell covers from its own place; a cell covered by another covers none.
    struct CellSpan {
        int columns = 1;
        int rows = 1;
        bool operator==(const CellSpan &) const = default;
    };

    std::vector<AttributedText> header;
    std::vector<std::vector<AttributedText>> rows; // rows may have different lengths
    std::vector<Qt::Alignment> alignments;         // one per column
    QString markdownSource;
    // One per cell, counted over the header's cells and then each body row's (as find counts them); empty
    // when no cell spans. A covered cell's text is empty.
    std::vector<CellSpan> spans;

    // The larger of the header's cell count and the longest row's.
    [[nodiscard]] qsizetype columnCount() const;

    bool operator==(const TableBlock &) const = default;
};

// One image of a message: the bytes of the image file and its upright pixel size.
struct ImageBlock {
    QByteArray data;
    QSize pixelSize; // already swapped for orientations that turn the image by 90 degrees

    // From a content block's image source: strict Base64 (no line breaks or other characters outside the
    // alphabet) of an image whose header gives a positive size; nothing otherwise. Only the header is read.
    [[nodiscard]] static std::optional<ImageBlock> fromSource(const ContentBlock::ImageSource *source);
    [[nodiscard]] static std::optional<ImageBlock> fromBase64(const QString &data);

    bool operator==(const ImageBlock &) const = default;
};

// One block of a rendered message, in display order.
struct MessageBlock {
    struct Text {
        AttributedText text; // may hold attachment characters (formulas, nested tables)
        bool operator==(const Text &) const = default;
    };
    struct Code {
        std::optional<QString> language; // the fence's info string; nothing when the fence had none
        QString source;                  // plain "\n" line breaks
        bool operator==(const Code &) const = default;
    };
    struct Table {
        TableBlock table;
        bool operator==(const Table &) const = default;
    };
    struct Images {
        std::vector<ImageBlock> images; // one row
        bool operator==(const Images &) const = default;
    };

    std::variant<Text, Code, Table, Images> value;

    [[nodiscard]] static MessageBlock text(AttributedText text) { return {Text{std::move(text)}}; }
    [[nodiscard]] static MessageBlock code(std::optional<QString> language, QString source)
    {
        return {Code{std::move(language), withLineFeeds(std::move(source))}};
    }
    [[nodiscard]] static MessageBlock table(TableBlock table) { return {Table{std::move(table)}}; }
    [[nodiscard]] static MessageBlock images(std::vector<ImageBlock> images) { return {Images{std::move(images)}}; }

    [[nodiscard]] const Text *asText() const { return std::get_if<Text>(&value); }
    [[nodiscard]] const Code *asCode() const { return std::get_if<Code>(&value); }
    [[nodiscard]] const Table *asTable() const { return std::get_if<Table>(&value); }
    [[nodiscard]] const Images *asImages() const { return std::get_if<Images>(&value); }

    bool operator==(const MessageBlock &) const = default;
};

// A message as displayed: its blocks, the joined text and its widest unwrapped extent. Made once (on the
// render queue, the warm-up queue or the main thread) and shared as shared_ptr<RenderedMessage>; only the
// height caches change afterwards. Thread: any for the immutable part; the height caches on the main thread only.
class RenderedMessage final {
public:
    RenderedMessage(std::vector<MessageBlock> blocks, AttributedText attributed, qreal naturalWidth)
        : m_blocks(std::move(blocks)), m_attributed(std::move(attributed)), m_naturalWidth(naturalWidth)
    {
    }
    // Takes over the measured heights of the rendering it replaces, whose text is laid out the same (code
    // highlighted later differs in colour only). Thread: main, as for the caches.
    void keepHeightsOf(const RenderedMessage &original);

    [[nodiscard]] const std::vector<MessageBlock> &blocks() const { return m_blocks; }
    [[nodiscard]] const AttributedText &attributed() const { return m_attributed; }
    // The widest unwrapped extent, measured for a user's message only (0 otherwise): no other row follows it.
    [[nodiscard]] qreal naturalWidth() const { return m_naturalWidth; }
    // The memory the rendering holds, roughly, the thumbnails of its images included once decoded.
    [[nodiscard]] qsizetype approximateBytes() const;

    // Layout width -> full height of the text, as measured by the chat view.
    QHash<qreal, qreal> heightCache;
    // Layout width -> height of the folded text of a long message.
    QHash<qreal, qreal> collapsedHeightCache;
    // Layout width -> result of a height probe stopped at 400 points, kept when it came out above 400.
    QHash<qreal, qreal> foldProbeCache;

    // The full height for width; when collapsed and no full height is known, the fold probe's.
    [[nodiscard]] std::optional<qreal> cachedHeight(qreal width, bool collapsed) const;

private:
    std::vector<MessageBlock> m_blocks;
    AttributedText m_attributed;
    qreal m_naturalWidth = 0;
};

} // namespace kestrune
