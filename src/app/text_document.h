#pragma once

#include "render/attributed_text.h"

#include <QObject>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <memory>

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

    void setPalette(const TextPalette &palette) { m_palette = &palette; }
    // Registers a new handler on document, owned by the document.
    static AttachmentTextObject *registerHandler(QTextDocument &document, const TextPalette &palette);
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
};

// Replaces the document's content by text: one block per paragraph with its paragraph style, one char
// format per run (colours resolved in palette), attachments as inline objects for AttachmentTextObject.
void fillTextDocument(QTextDocument &document, const AttributedText &text, const TextPalette &palette);

} // namespace kestrune
