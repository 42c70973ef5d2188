// Which messages the search index stores, and the text it stores for each; and the query prepared alike.
#include "search/content_search_index.h"

#include "model/text_folding.h"
#include "model/text_helpers.h"

#include <QStringEncoder>

#include <cstring>

namespace kestrune {

namespace {

constexpr unsigned char kReplacementCharacter[] = {0xEF, 0xBF, 0xBD};

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Cuts the bytes from start on to the limit; a character the cut splits becomes U+FFFD.
void cutToLimit(QByteArray &bytes, qsizetype start)
{
    const qsizetype limit = ContentSearchIndex::kMessageTextLimit;
    if (bytes.size() - start <= limit)
        return;
    qsizetype cut = start + limit;
    if (!isContinuationByte(bytes[cut])) {
        bytes.truncate(cut);
        return;
    }
    // A character of at most four bytes: its lead byte lies at most three bytes back.
    while (cut > start && isContinuationByte(bytes[cut - 1]) && start + limit - cut < 3)
        --cut;
    if (cut > start)
        --cut; // the lead byte
    bytes.truncate(cut);
    bytes.append(reinterpret_cast<const char *>(kReplacementCharacter), 3);
}

bool hasCommandMarkers(const QString &text)
{
    return containsUTF8(text, "<command-name>") || containsUTF8(text, "<local-command-")
           || containsUTF8(text, "<task-notification>");
}

// The first units of the message's text (its eager text, else its content's plain text), without a copy of the
// rest; whole tells whether that is all of it.
QString messageTextHead(const ChatMessage &message, qsizetype units, bool &whole)
{
    if (const auto &eager = message.eagerText()) {
        whole = eager->size() <= units;
        return whole ? *eager : eager->first(units);
    }
    return message.content().plainTextHead(units, whole);
}

// The message's indexed bytes appended to out, not yet cut: its text without command tags and inline markers,
// in UTF-8. Only a head of the text is prepared, long enough to fill the limit; markers alone may need more
// heads, each four times longer.
void appendPrepared(QByteArray &out, const ChatMessage &message, QStringEncoder &encoder)
{
    const qsizetype start = out.size();
    // Every unit left after stripping is at least one byte: this many units fill the limit unless markers go.
    qsizetype units = 2 * ContentSearchIndex::kMessageTextLimit;
    for (;;) {
        bool whole = false;
        QString text = messageTextHead(message, units, whole);
        // Command and task messages wrap their contents in tags: the tags go, what they hold stays searchable.
        if (hasCommandMarkers(text)) {
            if (const auto &pattern = TextFolding::tagPattern())
                text.replace(*pattern, QStringLiteral(" "));
        }
        text = TextFolding::stripInlineMarkup(text);

        // Encoded straight into the output: a transcript of many messages costs no buffer per message.
        out.resize(start + encoder.requiredSpace(text.size()));
        char *const end = encoder.appendToBuffer(out.data() + start, text);
        out.truncate(end - out.constData());
        // More than the limit, so that a character or marker cut at the head's end lies past the cut.
        if (whole || out.size() - start > ContentSearchIndex::kMessageTextLimit + 8)
            return;
        out.truncate(start);
        units *= 4;
    }
}

} // namespace

bool ContentSearchIndex::hasSearchableText(const ChatMessage &message)
{
    if (const auto &eager = message.eagerText())
        return hasNonWhitespace(*eager);
    const MessageContent &content = message.content();
    if (content.kind() == MessageContent::Kind::Text)
        return hasNonWhitespace(content.textValue());
    for (const auto &block : content.blockList()) {
        const auto text = block.plainText();
        if (text && hasNonWhitespace(*text))
            return true;
    }
    return false;
}

QByteArray ContentSearchIndex::indexText(std::span<const ChatMessage> messages)
{
    QByteArray out;
    // Stateless: a lone surrogate at the end of one message must not pair with the start of the next.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    for (const auto &message : messages) {
        const qsizetype start = out.size();
        appendPrepared(out, message, encoder);
        cutToLimit(out, start);
        const QByteArrayView written(out.constData() + start, out.size() - start);
        if (needsComposition(written)) {
            const QByteArray composed = QString::fromUtf8(written).normalized(QString::NormalizationForm_C).toUtf8();
            out.truncate(start);
            out.append(composed);
            cutToLimit(out, start);
        }
        out.append('\n');
    }
    return out;
}

bool ContentSearchIndex::needsComposition(QByteArrayView utf8)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    const qsizetype size = utf8.size();
    qsizetype at = 0;
    // ASCII eight bytes at a time: most of a transcript.
    for (; at + 8 <= size; at += 8) {
        quint64 word;
        std::memcpy(&word, bytes + at, 8);
        if (word & 0x8080808080808080u)
            break;
    }
    for (; at < size; ++at) {
        const unsigned char byte = bytes[at];
        if (byte >= 0xC0 && (byte < 0xC2 || byte > 0xCB) && byte != 0xD0 && byte != 0xD1)
            return true;
    }
    return false;
}

bool ContentSearchIndex::needsComposition(QStringView text)
{
    // The same test on UTF-16: lead bytes 0xC2 to 0xCB hold U+0080 to U+02FF, 0xD0 and 0xD1 U+0400 to U+047F.
    for (const QChar unit : text) {
        const char16_t value = unit.unicode();
        if (value >= 0x300 && (value < 0x400 || value > 0x47F))
            return true;
    }
    return false;
}

QByteArray ContentSearchIndex::foldedQuery(const QString &query)
{
    const QString composed = needsComposition(QStringView(query)) ? query.normalized(QString::NormalizationForm_C) : query;
    const QString stripped = TextFolding::stripInlineMarkup(composed);
    return TextFolding::lowered(stripped.isEmpty() ? composed : stripped);
}

} // namespace kestrune
