#include "render/message_text_preparation.h"

#include "model/text_folding.h"
#include "render/chat_font_settings.h"
#include "render/markdown_renderer.h"

#include <QFontInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace kestrune {

namespace {

constexpr qsizetype kLineCutMinimum = 32769; // a line feed before this keeps the whole 64 KiB

const QRegularExpression &pastedContentPattern()
{
    // The closing tag may repeat the opening id; one with another id does not end the section.
    static const QRegularExpression pattern(
        QStringLiteral("<pasted_content id=\"([^\"]*)\">\\n?(.*?)\\n?</pasted_content(?: id=\"\\1\")?>"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// The length of text.toUtf8(), counted without encoding: a lone surrogate becomes one byte ("?") there.
qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size; ++at) {
        const char16_t unit = text[at].unicode();
        if (unit < 0x80) {
            ++bytes;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (!QChar::isSurrogate(unit)) {
            bytes += 3;
        } else if (QChar::isHighSurrogate(unit) && at + 1 < size && QChar::isLowSurrogate(text[at + 1].unicode())) {
            bytes += 4;
            ++at;
        } else {
            ++bytes;
        }
    }
    return bytes;
}

// The UTF-8 bytes that show of a text cut for display, and the length of all of it.
struct ShownStart {
    QByteArray bytes;
    qint64 length = 0;
};

// What shows of a text longer than its extent's limit; nothing when it shows whole.
std::optional<ShownStart> shownStart(const QString &text, TextExtent extent)
{
    // UTF-16 length bounds the UTF-8 length from below (and three times it from above): most texts are
    // decided without encoding them.
    if (text.size() * 3 <= kDisplayByteLimit)
        return std::nullopt;
    qsizetype limit = kDisplayByteLimit;
    if (extent == TextExtent::Further) {
        // Each unit is at least one byte: the walk need not go past kFurtherByteLimit of them.
        const QStringView walked = QStringView(text).first(std::min(text.size(), kFurtherByteLimit));
        const qsizetype units = TextFolding::utf8Prefix(walked, kFurtherStrippedByteLimit, TextFolding::Markers::Dropped).units;
        const qint64 bytes = std::min<qint64>(utf8Length(walked.first(units)), kFurtherByteLimit);
        limit = std::max(kDisplayByteLimit, qsizetype(bytes));
    }
    const qint64 length = utf8Length(text);
    if (length <= limit)
        return std::nullopt;
    // Only the head is encoded: a text of many megabytes costs no copy. Each unit is at least one byte, and
    // two more units keep a pair of surrogates at the limit whole.
    QByteArray head = QStringView(text).first(std::min(text.size(), limit + 2)).toUtf8();
    qsizetype kept = limit;
    if (extent == TextExtent::Capped) {
        const qsizetype lastLineFeed = QByteArrayView(head).first(limit).lastIndexOf('\n');
        if (lastLineFeed >= kLineCutMinimum)
            kept = lastLineFeed;
    }
    head.truncate(kept);
    return ShownStart{std::move(head), length};
}

bool hasVisibleCharacter(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return true;
    }
    return false;
}

} // namespace

QString formattedFileSize(qint64 bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    struct Unit {
        double size;
        const char *name;
        int decimals;
    };
    static constexpr Unit kUnits[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    const Unit *unit = &kUnits[0];
    for (const Unit &candidate : kUnits) {
        // Round first so that 999,999 bytes reads "1 MB", not "1000 KB".
        const double value = double(bytes) / candidate.size;
        const double factor = candidate.decimals == 0 ? 1 : candidate.decimals == 1 ? 10 : 100;
        if (std::round(value * factor) / factor < 1000 || &candidate == &kUnits[std::size(kUnits) - 1]) {
            unit = &candidate;
            break;
        }
    }
    const double value = double(bytes) / unit->size;
    QString number = QString::number(value, 'f', unit->decimals);
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return number + u' ' + QLatin1String(unit->name);
}

QString truncatedForDisplay(const QString &text, TextExtent extent)
{
    const std::optional<ShownStart> shown = shownStart(text, extent);
    if (!shown)
        return text;
    // fromUtf8 turns a character cut in half into U+FFFD.
    QString result = QString::fromUtf8(shown->bytes);
    result += QStringLiteral("\n\n*\u2026 ") + formattedFileSize(shown->length - shown->bytes.size())
        + QStringLiteral(" more not shown here \u2013 Export the chat for the full text.*");
    return result;
}

bool hidesPastDisplayCut(const QString &text, const QString &query)
{
    if (query.isEmpty())
        return false;
    const std::optional<ShownStart> capped = shownStart(text, TextExtent::Capped);
    if (!capped)
        return false;
    const std::optional<ShownStart> further = shownStart(text, TextExtent::Further);
    const qsizetype last = (further ? QString::fromUtf8(further->bytes) : text).lastIndexOf(query, Qt::CaseInsensitive);
    return last >= 0 && last + query.size() > QString::fromUtf8(capped->bytes).size();
}

AttributedText pastedContentText(const QString &content)
{
    QString text = withLineFeeds(content);
    while (text.endsWith(u'\n'))
        text.chop(1);
    text = u'\u201C' + text + u'\u201D';

    const QFont body = ChatFontSettings::current().bodyFont;
    TextAttributes attributes;
    QFont italic = body;
    italic.setItalic(true);
    if (QFontInfo(italic).italic()) {
        attributes.font = italic;
    } else {
        attributes.font = body;
        attributes.obliqueness = 0.15;
    }
    attributes.foreground = TextColor{ColorRole::Label};
    ParagraphStyle paragraph;
    paragraph.lineSpacing = 1.5;
    attributes.paragraphStyle = paragraph;

    AttributedTextBuilder builder;
    const qsizetype lastParagraph = text.lastIndexOf(u'\n') + 1;
    builder.append(QStringView(text).first(lastParagraph), attributes);
    paragraph.paragraphSpacing = 9;
    attributes.paragraphStyle = paragraph;
    builder.append(QStringView(text).sliced(lastParagraph), attributes);
    return builder.take();
}

std::vector<MessageBlock> renderUserText(const QString &text)
{
    if (!text.contains(QLatin1String("<pasted_content")))
        return renderMarkdown(text);
    const QRegularExpression &pattern = pastedContentPattern();
    if (!pattern.isValid())
        return renderMarkdown(text);

    std::vector<MessageBlock> blocks;
    qsizetype cursor = 0;
    const auto appendMarkdown = [&](qsizetype end) {
        const QString segment = text.sliced(cursor, end - cursor);
        if (!hasVisibleCharacter(segment))
            return;
        for (MessageBlock &block : renderMarkdown(segment))
            blocks.push_back(std::move(block));
    };
    auto matches = pattern.globalMatch(text);
    if (!matches.hasNext())
        return renderMarkdown(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        appendMarkdown(match.capturedStart());
        blocks.push_back(MessageBlock::text(pastedContentText(match.captured(2))));
        cursor = match.capturedEnd();
    }
    appendMarkdown(text.size());
    return blocks;
}

} // namespace kestrune
