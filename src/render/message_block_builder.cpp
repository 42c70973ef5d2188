/*
 * Turns a message's blocks, in order, into one attributed text and finds the widest extent among
 * them. assemble appends to a single builder with a newline between neighbours; each table and
 * image becomes one placeholder character whose attributes hold the attachment. Text blocks go
 * through addLinks, which gathers candidates from web addresses, paths in inline code, other paths
 * and commit hashes, then applies them in that order, so the earlier of two overlapping ones wins.
 * Links change attributes and leave the characters alone, so offsets found in the string stay
 * valid while they are applied.
 */
#include "render/message_block_builder.h"

#include "render/chat_font_settings.h"
#include "render/image_attachment.h"
#include "render/known_commits.h"
#include "render/link_policy.h"
#include "render/table_view.h"
#include "render/text_color.h"
#include "render/text_layout.h"
#include "store/home_directory.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace kestrune::MessageBlockBuilder {

namespace {

// Breaks a line without ending the paragraph; plainText in message_copy_text.cpp turns it back
// into a line feed.
constexpr char16_t kLineSeparator = u'\u2028';
// The height of the line above a message's opening code block.
constexpr int kSpacerHeight = 1;

// A range of the text, in UTF-16 units, and where it would lead. It becomes a link only if isFree
// still holds when its turn comes.
struct LinkCandidate {
    qsizetype start;
    qsizetype length;
    QUrl url;
};

// Web addresses with a scheme, "www." addresses, and bare domains under common top-level domains. A bare
// name whose last label is also a file extension ("setup.sh", "libfoo.so") is a file, not a web site: see
// bareNameIsWebAddress. Trailing sentence punctuation is not part of them.
const QRegularExpression &webLinkPattern()
{
    // The lookbehind keeps a match from starting inside a word, a path or the part of a mail
    // address after the @. After a bare domain, (?![\w-]) refuses a longer last label:
    // "site.community" does not match as "site.com".
    static const QRegularExpression pattern(
        QStringLiteral("(?<![\\w@/.~-])(?:(?:https?://|www\\.)[^\\s<>\"'`]+"
                       "|(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+"
                       "(?:com|org|net|io|dev|ai|app|co|edu|gov|info|me|so|sh|xyz|ru|de|uk|fr|jp|cn)"
                       "(?![\\w-])(?:/[^\\s<>\"'`]*)?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// File extensions that are also top-level domains, or may become one: the last label of a bare name that
// says "file". Sorted, lower case.
constexpr std::string_view kFileExtensions[] = {
    "7z",  "a",    "app",  "bak",  "bash", "bin",  "bz2",  "c",    "cc",   "cfg",  "cjs",  "conf", "cpp",
    "cs",  "css",  "csv",  "dat",  "db",   "deb",  "diff", "dll",  "dmg",  "env",  "exe",  "fish", "gif",
    "go",  "gz",   "h",    "hpp",  "htm",  "html", "ico",  "img",  "ini",  "iso",  "jar",  "java", "jpeg",
    "jpg", "js",   "json", "jsx",  "kt",   "lock", "log",  "lua",  "m",    "md",   "mjs",  "mm",   "mov",
    "mp3", "mp4",  "o",    "patch", "pdf", "pem",  "php",  "pkg",  "pl",   "pm",   "png",  "py",   "pyc",
    "rar", "rb",   "rpm",  "rs",   "scss", "sh",   "so",   "sql",  "svg",  "swift", "tar", "tgz",  "tmp",
    "toml", "ts",  "tsx",  "txt",  "wav",  "webp", "xml",  "xz",   "yaml", "yml",  "zip",  "zsh",
};
// isFileExtension searches by halves, which finds entries reliably only in sorted order; an entry
// added out of place stops the build here.
static_assert(std::ranges::is_sorted(kFileExtensions));

// Lower-cases the label into a small stack buffer and looks it up, so "SH" is found as "sh". An
// empty label is not an extension.
bool isFileExtension(QStringView label)
{
    // Keeps the loop within lowered. The longest extension listed has five letters, so a longer
    // label could not be found anyway; a listed extension of more than eight would need both
    // numbers raised.
    if (label.size() > 8)
        return false;
    char lowered[8];
    for (qsizetype i = 0; i < label.size(); ++i) {
        const char16_t unit = label[i].toLower().unicode();
        // Narrowing to char would drop the high byte: U+0173 would become 0x73, "s", and match an
        // extension it does not spell.
        if (unit > 0x7f)
            return false;
        lowered[i] = char(unit);
    }
    // lowered has no terminating zero, so the length must be passed along.
    return std::binary_search(std::begin(kFileExtensions), std::end(kFileExtensions),
                              std::string_view(lowered, size_t(label.size())));
}

// A match without scheme or "www." is a web address only when it does not look like a file name.
bool bareNameIsWebAddress(QStringView matched)
{
    if (matched.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || matched.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || matched.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return true;
    const QStringView host = matched.first(matched.indexOf(u'/') < 0 ? matched.size() : matched.indexOf(u'/'));
    return !isFileExtension(host.sliced(host.lastIndexOf(u'.') + 1));
}

// A path needs "~/" or a first directory closed by a slash: "/usr/lib" matches, "/tmp" alone does
// not. The lookbehind at the front rejects the slashes of "and/or" and of a web address; the one
// at the end gives back sentence punctuation, so "/usr/lib." yields "/usr/lib". Spaces end a path
// here; collectInlineCodePaths handles paths that contain them.
const QRegularExpression &pathPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "(?<![\\w/.~:@\\-$])(?:~/|/[^\\s`'\"<>|*?(){}\\[\\]/]+/)[^\\s`'\"<>|*?(){}\\[\\]]*(?<![.,;:!])"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// A line number, or a line and a column, at the end: ":12" or ":12:5".
const QRegularExpression &lineSuffixPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?::\\d+){1,2}$"));
    return pattern;
}

// The end of a web match without trailing punctuation and unbalanced closing brackets.
qsizetype webLinkEnd(QStringView text, qsizetype start, qsizetype end)
{
    // One character goes per round, because removing one can expose another. "x_(c))." loses the
    // full stop, then one bracket, as two close and one opens; "x_(c)" is balanced and stays.
    while (end > start) {
        const QChar last = text[end - 1];
        if (QStringView(u".,;:!?'\"").contains(last)) {
            --end;
            continue;
        }
        if (last == u')' || last == u']') {
            const QChar open = last == u')' ? u'(' : u'[';
            const QStringView match = text.sliced(start, end - start);
            if (match.count(open) < match.count(last)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

std::optional<QUrl> webUrl(QStringView matched)
{
    QString address = matched.toString();
    if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        address.prepend(QLatin1String("http://"));
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || !isOpenableLink(url))
        return std::nullopt;
    return url;
}

QString withoutLineSuffix(const QString &path)
{
    const auto match = lineSuffixPattern().match(path);
    return match.hasMatch() ? path.first(match.capturedStart()) : path;
}

// sliced(1) drops just the tilde and keeps the slash. Other forms, such as "~name/x", come back
// unchanged, and callers reject them because they do not start with a slash.
QString expandingHome(const QString &path)
{
    if (path.startsWith(QLatin1String("~/")))
        return HomeDirectory::path() + path.sliced(1);
    return path;
}

// The target loses its line suffix while addLinks still links the whole match: "/src/a.cpp:12" is
// clickable to its end and leads to "/src/a.cpp". Whether the file exists is not checked.
std::optional<QUrl> fileUrl(const QString &matched)
{
    const QString path = expandingHome(withoutLineSuffix(matched));
    if (!path.startsWith(u'/') || path.size() <= 1)
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

// Finds paths with spaces, which pathPattern would cut short. The whole inline code must be one
// existing path, since a command looks alike: "/usr/bin/env python" names no file, so it is
// skipped here and pathPattern later links "/usr/bin/env".
void collectInlineCodePaths(const AttributedText &text, std::vector<LinkCandidate> &candidates)
{
    const QString &string = text.string();
    for (const AttributedText::Run &run : text.runs()) {
        if (!run.attributes().codeInline)
            continue;
        qsizetype start = run.start;
        qsizetype end = run.start + run.length;
        // Padding at the ends, thin spaces included, must go first: it would hide the leading
        // slash and count as a space inside the path.
        while (start < end && string[start].isSpace() && !string[start].isSurrogate())
            ++start;
        while (end > start && string[end - 1].isSpace() && !string[end - 1].isSurrogate())
            --end;
        // A slash, a space and one more character are the least that can qualify.
        if (end - start < 3)
            continue;
        const QStringView trimmed = QStringView(string).sliced(start, end - start);
        if (!trimmed.startsWith(u'/') && !trimmed.startsWith(u"~/"))
            continue;
        if (trimmed.contains(u'\n'))
            continue;
        // Tab is a control character in Unicode, outside Separator_Space, hence its own test.
        const bool hasSpace = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) {
            return c == u'\t' || c.category() == QChar::Separator_Space;
        });
        // A path without spaces is left to pathPattern, which needs no look at the disk.
        if (!hasSpace)
            continue;
        // The file system is asked last, after the cheap tests, and without the line suffix, which
        // is not part of the file's name.
        const QString path = expandingHome(withoutLineSuffix(trimmed.toString()));
        if (!path.startsWith(u'/') || path.size() <= 1 || !QFileInfo::exists(path))
            continue;
        candidates.push_back({start, end - start, QUrl::fromLocalFile(path)});
    }
}

// One character with a link or an attachment blocks the whole range, so a candidate is linked in
// full or not at all.
bool isFree(const AttributedTextBuilder &text, qsizetype start, qsizetype length)
{
    for (qsizetype i = start; i < start + length; ++i) {
        const TextAttributes &attributes = text.attributesAt(i);
        if (attributes.link || attributes.attachment)
            return false;
    }
    return true;
}

// Wider than any window: a natural width only ever meets a row's width.
constexpr qreal kNaturalWidthLimit = 16384;

// Width of the text unwrapped, up to kNaturalWidthLimit. The palette is there because the layout
// takes one; nothing is painted from it.
qreal measuredWidth(const AttributedText &text)
{
    if (text.isEmpty())
        return 0;
    // A paragraph of thousands of words is measured no further than the limit: one rendered on demand for
    // the screen is not shaped whole twice on the main thread, here and in its document.
    TextBlockLayout layout(text, TextPalette::light());
    // Rounded up, so that a row of this width is not a fraction too narrow for its text.
    return std::ceil(layout.naturalWidth(kNaturalWidthLimit));
}

// Covers tables that sit inside a text block as attachments; width can grow here but not shrink.
// For a run without an attachment the cast of a null pointer gives null, and the run is passed
// over.
void addTableWidths(const AttributedText &text, qreal &width)
{
    for (const AttributedText::Run &run : text.runs()) {
        if (const auto *table = dynamic_cast<const TableAttachment *>(run.attributes().attachment.get()))
            width = std::max(width, TableBlockView::naturalWidth(table->table().header, table->table().rows,
                                                                    table->table().spans));
    }
}

} // namespace

AttributedText codeBlockText(const std::optional<QString> &language, const QString &source)
{
    QString text = source;
    // As separate paragraphs, each line would get the spacing set below; as one, the block gets it
    // once.
    text.replace(u'\n', QChar(kLineSeparator));
    TextAttributes attributes;
    attributes.font = ChatFontSettings::current().codeFont;
    attributes.foreground = TextColor{ColorRole::Label};
    // Set even when no language was given: plainText recognises a code block by this field having
    // a value.
    attributes.codeLanguage = language.value_or(QString());
    ParagraphStyle paragraph;
    paragraph.paragraphSpacingBefore = 14;
    paragraph.paragraphSpacing = 20;
    // The indents of 10 on either side are the 20 that assemble adds to a code block's measured
    // width; change them together.
    paragraph.firstLineHeadIndent = 10;
    paragraph.headIndent = 10;
    paragraph.tailIndent = -10;
    paragraph.lineBreak = ParagraphStyle::LineBreak::ByCharWrapping;
    paragraph.lineSpacing = 1.5;
    attributes.paragraphStyle = paragraph;
    return AttributedText(text, attributes);
}

AttributedText addLinks(const AttributedText &text, const std::optional<QString> &projectPath)
{
    const QString &string = text.string();
    std::vector<LinkCandidate> candidates;

    auto webMatches = webLinkPattern().globalMatch(string);
    while (webMatches.hasNext()) {
        const auto match = webMatches.next();
        const qsizetype end = webLinkEnd(string, match.capturedStart(), match.capturedEnd());
        if (end <= match.capturedStart())
            continue;
        const QStringView matched = QStringView(string).sliced(match.capturedStart(), end - match.capturedStart());
        if (!bareNameIsWebAddress(matched))
            continue;
        if (auto url = webUrl(matched))
            candidates.push_back({match.capturedStart(), end - match.capturedStart(), std::move(*url)});
    }

    // Must come before the pathPattern search. For "/opt/my app/x" in inline code this offers the
    // whole path, and the later match "/opt/my" then finds its range taken.
    collectInlineCodePaths(text, candidates);

    // pathPattern cannot match without a slash, so most plain prose skips the search.
    if (string.contains(u'/')) {
        auto pathMatches = pathPattern().globalMatch(string);
        while (pathMatches.hasNext()) {
            const auto match = pathMatches.next();
            if (auto url = fileUrl(match.captured()))
                candidates.push_back({match.capturedStart(), match.capturedLength(), std::move(*url)});
        }
    }

    if (projectPath) {
        // A range that merely looks like a hash stays plain text unless KnownCommits resolves it
        // for this project.
        for (const auto &[start, length] : CommitLink::candidateRanges(string)) {
            const auto resolution = KnownCommits::shared().resolved(QStringView(string).sliced(start, length), *projectPath);
            if (!resolution)
                continue;
            if (auto url = CommitLink::url(resolution->sha, resolution->repository))
                candidates.push_back({start, length, std::move(*url)});
        }
    }

    if (candidates.empty())
        return text;
    AttributedTextBuilder linked(text);
    for (const LinkCandidate &candidate : candidates) {
        // Asks the builder, not the original text, so links set by earlier candidates block later
        // ones just as links already in the message do.
        if (!isFree(linked, candidate.start, candidate.length))
            continue;
        linked.updateAttributes(candidate.start, candidate.length, [&](TextAttributes &attributes) {
            attributes.link = candidate.url;
            attributes.foreground = TextColor{ColorRole::Link};
        });
    }
    return linked.take();
}

// Blocks stand one below another, so the width is the largest of theirs, not the sum. No blocks
// give an empty text and width 0.
Assembled assemble(std::span<const MessageBlock> blocks, const std::optional<QString> &projectPath,
                   NaturalWidth naturalWidth)
{
    const bool measure = naturalWidth == NaturalWidth::Measure;
    const ChatFontSettings::Typography fonts = ChatFontSettings::current();
    TextAttributes separatorAttributes;
    separatorAttributes.font = fonts.bodyFont;
    const SharedAttributes separator = shareAttributes(separatorAttributes);

    AttributedTextBuilder out;
    qreal width = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The newline carries neither a link nor a code language. Between two code blocks of the
        // same language it is what keeps plainText from joining them into one.
        if (i > 0)
            out.append(u"\n", separator);
        const MessageBlock &block = blocks[i];
        if (const auto *text = block.asText()) {
            // The first character's attributes decide for the whole block, so emptiness is tested
            // before it is read. Such a line gets no links.
            const bool toolLine = !text->text.isEmpty() && !text->text.attributesAt(0).toolToggle.isEmpty();
            out.append(toolLine ? text->text : addLinks(text->text, projectPath));
            if (measure) {
                // Measured without the added links, which change the link and the colour but not
                // the font, so the width is the same.
                width = std::max(width, measuredWidth(text->text));
                addTableWidths(text->text, width);
            }
        } else if (const auto *code = block.asCode()) {
            if (i == 0) {
                // A message that opens with code gets a one-point line, so the block's spacing above shows.
                TextAttributes spacer;
                QFont tiny;
                tiny.setPixelSize(kSpacerHeight);
                spacer.font = tiny;
                spacer.paragraphStyle = ParagraphStyle{.fixedLineHeight = kSpacerHeight};
                out.append(u"\n", spacer);
            }
            // Taken after the spacer, so that the change of spacing below touches the code alone.
            const qsizetype codeStart = out.length();
            out.append(codeBlockText(code->language, code->source));
            if (i == 0) {
                // Of that spacing it needs only the room its background takes above its first line: the
                // background then starts where the text of a message starts, as far from the row above.
                out.updateAttributes(codeStart, out.length() - codeStart, [](TextAttributes &attributes) {
                    // 8 - 1 = 7 replaces the 14 from codeBlockText: with the spacer's 1 that makes
                    // the 8 the background reaches above the first line.
                    if (attributes.paragraphStyle)
                        attributes.paragraphStyle->paragraphSpacingBefore = kCodeBackgroundMargin - kSpacerHeight;
                });
            }
            if (measure) {
                TextAttributes plain;
                plain.font = fonts.codeFont;
                // The source is measured without paragraph style, so the indents on both sides, 10
                // each, are added here.
                width = std::max(width, measuredWidth(AttributedText(code->source, plain)) + 20);
            }
        } else if (const auto *table = block.asTable()) {
            TextAttributes attributes;
            attributes.attachment = std::make_shared<TableAttachment>(table->table);
            attributes.font = fonts.bodyFont;
            ParagraphStyle paragraph;
            paragraph.paragraphSpacing = 9;
            paragraph.paragraphSpacingBefore = 2;
            attributes.paragraphStyle = paragraph;
            // plainText puts out a table's Markdown only where it finds both this character and
            // the attachment.
            out.append(QStringView(&kAttachmentCharacter, 1), attributes);
            if (measure)
                width = std::max(width, TableBlockView::naturalWidth(table->table.header, table->table.rows,
                                                                        table->table.spans));
        } else if (const auto *images = block.asImages()) {
            ParagraphStyle paragraph;
            paragraph.paragraphSpacing = 8;
            paragraph.lineSpacing = 8;
            TextAttributes spaceAttributes;
            spaceAttributes.font = fonts.bodyFont;
            spaceAttributes.paragraphStyle = paragraph;
            // Spaces and images share one paragraph style, so the row stays a single paragraph.
            const SharedAttributes space = shareAttributes(spaceAttributes);
            qreal rowWidth = 0;
            for (std::size_t j = 0; j < images->images.size(); ++j) {
                if (j > 0)
                    out.append(u" ", space);
                auto attachment = std::make_shared<ImageAttachment>(images->images[j]);
                rowWidth += attachment->displaySize().width();
                TextAttributes attributes = spaceAttributes;
                attributes.attachment = std::move(attachment);
                out.append(QStringView(&kAttachmentCharacter, 1), attributes);
            }
            // With no images, size() - 1 would wrap around to a huge unsigned number. Otherwise
            // the gaps are one fewer than the images: three of width 100 with spaces of 4 make
            // 308.
            if (measure && !images->images.empty()) {
                rowWidth += qreal(images->images.size() - 1) * QFontMetricsF(fonts.bodyFont).horizontalAdvance(u' ');
                width = std::max(width, std::ceil(rowWidth));
            }
        }
    }
    return {out.take(), width};
}

} // namespace kestrune::MessageBlockBuilder
