/*
 * Turns rendered text back into text for copying, with Markdown where the rendering replaced it.
 * plainText walks the string with two cursors, a character index and the run containing it; in
 * each round one kind of content (attachment, code block, inline code or plain text) is written
 * out and the index moves past it. Code may span several runs, which stretchEnd joins so that it
 * is fenced once.
 */
#include "render/message_copy_text.h"

#include "render/image_attachment.h"
#include "render/math_rendering.h"
#include "render/table_view.h"

namespace kestrune::MessageCopyText {

namespace {

constexpr char16_t kLineSeparator = u'\u2028';
constexpr char16_t kThinSpace = u'\u2009';

// Copied text breaks lines with "\n" where the rendering broke them with a line separator.
QString separatorsAsLineFeeds(QStringView text)
{
    QString out = text.toString();
    out.replace(QChar(kLineSeparator), QChar(u'\n'));
    return out;
}

// The end of the longest stretch of runs from runIndex that all satisfy same.
template<typename Predicate>
qsizetype stretchEnd(std::span<const AttributedText::Run> runs, std::size_t runIndex, Predicate same)
{
    // The first run is taken untested, as callers have already checked it. Runs of one piece of
    // code differ when, for instance, part of it is a link.
    std::size_t last = runIndex;
    while (last + 1 < runs.size() && same(runs[last + 1].attributes()))
        ++last;
    return runs[last].start + runs[last].length;
}

} // namespace

// The fence is one backtick longer than the longest row of them inside, so nothing in the code can
// close it: a row of two gives a fence of three.
QString inlineCodeMarkdown(QStringView text)
{
    qsizetype longest = 0;
    qsizetype current = 0;
    for (const QChar c : text) {
        current = c == u'`' ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    const QString fence(longest + 1, u'`');
    // A backtick at either end would merge with the fence. Markdown takes one space off both sides
    // again, so the padding goes on both.
    const QString pad = text.startsWith(u'`') || text.endsWith(u'`') ? QStringLiteral(" ") : QString();
    return fence + pad + text.toString() + pad + fence;
}

QString plainText(const AttributedText &text)
{
    const QString &string = text.string();
    const auto runs = text.runs();
    QString out;
    out.reserve(string.size());
    std::size_t runIndex = 0;
    qsizetype index = 0;
    while (index < string.size()) {
        // No bounds check: this relies on the runs being in order and covering every character of
        // the string.
        while (runs[runIndex].start + runs[runIndex].length <= index)
            ++runIndex;
        const AttributedText::Run &run = runs[runIndex];
        const TextAttributes &attributes = run.attributes();
        if (attributes.attachment && string[index] == kAttachmentCharacter) {
            const TextAttachment *attachment = attributes.attachment.get();
            // Tables give their Markdown, formulas their LaTeX in dollars, images "[Image]".
            if (dynamic_cast<const TableAttachment *>(attachment) || dynamic_cast<const MathAttachment *>(attachment)
                || dynamic_cast<const ImageAttachment *>(attachment))
                out += attachment->sourceText();
            // Other kinds of attachment add nothing, but the index must still move on or the loop
            // would not end.
            ++index;
            continue;
        }
        if (attributes.codeLanguage) {
            const QString &language = *attributes.codeLanguage;
            const qsizetype end = stretchEnd(runs, runIndex, [&](const TextAttributes &next) {
                return next.codeLanguage == language;
            });
            const QString code = separatorsAsLineFeeds(QStringView(string).sliced(index, end - index));
            // Code of a single line is copied bare, without fence or language.
            if (code.contains(u'\n'))
                out += QStringLiteral("```") + language + u'\n' + code + QStringLiteral("\n```");
            else
                out += code;
            index = end;
            continue;
        }
        if (attributes.codeInline) {
            const qsizetype end = stretchEnd(runs, runIndex, [](const TextAttributes &next) { return next.codeInline; });
            QStringView code = QStringView(string).sliced(index, end - index);
            // Thin spaces at the ends are treated as padding of the rendering, not as code.
            while (code.startsWith(kThinSpace))
                code = code.sliced(1);
            while (code.endsWith(kThinSpace))
                code.chop(1);
            out += inlineCodeMarkdown(code);
            index = end;
            continue;
        }
        const qsizetype end = run.start + run.length;
        // An attachment character inside the run stops it: it contributes by its kind.
        qsizetype stop = index;
        // The character at index was not an attachment, or the branch above would have taken it,
        // so stop moves at least one ahead.
        while (stop < end && !(attributes.attachment && string[stop] == kAttachmentCharacter))
            ++stop;
        out += separatorsAsLineFeeds(QStringView(string).sliced(index, stop - index));
        index = stop;
    }
    return out;
}

} // namespace kestrune::MessageCopyText
