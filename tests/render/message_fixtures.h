/*
 * Builds the chat messages that render tests feed in, and flattens rendered blocks into strings
 * they can compare. A tool call and its result belong together when the id given to one is the
 * toolUseId given to the other; toolRow then wraps such blocks into one message. The functions are
 * inline so that several test sources can include them.
 */
#pragma once

#include "model/chat_message.h"
#include "render/rendered_message.h"

#include <QBuffer>
#include <QImage>
#include <QStringList>
#include <QString>

#include <initializer_list>
#include <utility>
#include <vector>

namespace kestrune::testing {

inline AnyCodable::Object object(std::initializer_list<std::pair<const char *, AnyCodable>> members)
{
    AnyCodable::Object result;
    for (const auto &[key, value] : members)
        result.emplace(QString::fromUtf8(key), value);
    return result;
}

inline AnyCodable text(const QString &value)
{
    return AnyCodable(value);
}

// A null name or id leaves the field unset, while an empty string sets it to empty, so tests can
// build incomplete calls. The input is set in either case, to an empty object by default.
inline ContentBlock call(const QString &name, const QString &id, AnyCodable::Object input = {},
                         const QString &type = QStringLiteral("tool_use"))
{
    ContentBlock block;
    block.type = type;
    if (!name.isNull())
        block.name = name;
    if (!id.isNull())
        block.id = id;
    block.input = AnyCodable(std::move(input));
    return block;
}

// As with call, null strings leave their fields unset: a null output means no content, an empty
// one means empty text.
inline ContentBlock result(const QString &toolUseId, const QString &output, bool isError = false,
                           const QString &type = QStringLiteral("tool_result"))
{
    ContentBlock block;
    block.type = type;
    if (!toolUseId.isNull())
        block.toolUseId = toolUseId;
    if (!output.isNull())
        block.content = MessageContent::text(output);
    // Success leaves the flag unset instead of storing false.
    if (isError)
        block.isError = true;
    return block;
}

inline ContentBlock textBlock(const QString &text)
{
    ContentBlock block;
    block.type = QStringLiteral("text");
    block.text = text;
    return block;
}

// A real PNG of the given size, as Base64.
inline QString pngBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(buffer.data().toBase64());
}

// The block is labelled PNG whatever the string holds, so it can also carry data that does not
// decode.
inline ContentBlock imageBlock(const QString &base64)
{
    ContentBlock block;
    block.type = QStringLiteral("image");
    block.source = ContentBlock::ImageSource{QStringLiteral("base64"), QStringLiteral("image/png"), base64};
    return block;
}

// Rows that must be told apart need ids of their own, since the default is the same for each.
inline ChatMessage toolRow(std::vector<ContentBlock> blocks, const QString &id = QStringLiteral("row"))
{
    return ChatMessage(id, MessageRole::Tool, MessageContent::blocks(std::move(blocks)));
}

// The plain strings of the text blocks, and "```lang\nsource" for code blocks.
inline QStringList describeBlocks(const std::vector<MessageBlock> &blocks)
{
    // Code without a language reads the same as code with an empty one, so this cannot tell them
    // apart.
    QStringList out;
    for (const MessageBlock &block : blocks) {
        if (const auto *text = block.asText())
            out.append(text->text.string());
        else if (const auto *code = block.asCode())
            out.append(QStringLiteral("```") + code->language.value_or(QString()) + u'\n' + code->source);
        else if (const auto *images = block.asImages())
            out.append(QStringLiteral("[images %1]").arg(images->images.size()));
        else
            out.append(QStringLiteral("[table]"));
    }
    return out;
}

} // namespace kestrune::testing
