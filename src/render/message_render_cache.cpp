/*
 * Turns chat messages into styled renderings and keeps them in a byte-limited store, each under a
 * key made of scope, message id and content. A request is answered from the store or rendered on
 * the spot; formulas not typeset yet and large amounts of code then go to background queues, whose
 * results replace the stored rendering on the main thread. Queue tasks read the locked store and
 * the counters directly, while the tables of keys belong to the main thread. Before a result is
 * stored, its epoch is compared, then its typesetting number, its open calls or the rendering it
 * was made from. The last part renders a sample message to warm up fonts and layout.
 */
#include "render/message_render_cache.h"

#include "base/background_work.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/pool_task.h"
#include "base/serial_queue.h"
#include "model/tool_grouping.h"
#include "render/chat_font_settings.h"
#include "render/highlight/code_highlighter.h"
#include "render/markdown_renderer.h"
#include "render/math_rendering.h"
#include "render/message_block_builder.h"
#include "render/message_text_preparation.h"
#include "render/text_layout.h"
#include "render/thread_fonts.h"

#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QThreadPool>

#include <algorithm>
#include <iterator>
#include <vector>

namespace kestrune {

namespace {

// Joins the parts of a render key. scopeOf cuts at the first one, so a scope must not contain this
// character itself.
constexpr QChar kKeySeparator = u'\u0001';

// The seed is drawn once, on first use, and stays the same for the process, so equal texts hash
// alike on whichever thread renderKey runs. Initialising a function-local static is thread-safe.
std::size_t keySeed()
{
    static const std::size_t seed = std::size_t(QRandomGenerator::system()->generate64());
    return seed;
}

// Maps a highlighter style to the colour role that paints it. Each named style returns from the
// switch; Label is reached only by a value outside them.
ColorRole syntaxRole(SyntaxStyle style)
{
    switch (style) {
    case SyntaxStyle::Keyword: return ColorRole::SyntaxKeyword;
    case SyntaxStyle::String: return ColorRole::SyntaxString;
    case SyntaxStyle::Comment: return ColorRole::SyntaxComment;
    case SyntaxStyle::Number: return ColorRole::SyntaxNumber;
    case SyntaxStyle::Type: return ColorRole::SyntaxType;
    case SyntaxStyle::Function: return ColorRole::SyntaxFunction;
    case SyntaxStyle::Constant: return ColorRole::SyntaxConstant;
    case SyntaxStyle::Property: return ColorRole::SyntaxVariable;
    }
    return ColorRole::Label;
}

// Gives the part of a render key before the first separator: a key made of "s", "m7" and "tools3"
// gives "s". A key without a separator is its own scope.
QString scopeOf(const QString &key)
{
    const qsizetype separator = key.indexOf(kKeySeparator);
    return separator < 0 ? key : key.first(separator);
}

// One code block's text with its tokens applied. Tokens may overlap and later ones win, so the style of
// every unit is painted first and the runs are made once: no run splitting per token.
AttributedText colouredCode(const AttributedText &plain, const QList<CodeHighlighter::Token> &tokens)
{
    const qsizetype length = plain.length();
    // One style number per UTF-16 unit, with -1 for units no token covers. With a token over 0 to
    // 10 and a later one over 4 to 6, the second overwrites units 4 and 5, which gives the runs
    // 0-4, 4-6 and 6-10.
    std::vector<qint8> styles(std::size_t(length), -1);
    for (const CodeHighlighter::Token &token : tokens) {
        const qsizetype start = std::max<qsizetype>(token.start, 0);
        // The end is counted from the token's own start, not the clamped one: start -2 with length
        // 5 covers units 0 to 2. A token wholly outside the text paints nothing.
        const qsizetype end = std::min(token.start + token.length, length);
        for (qsizetype i = start; i < end; ++i)
            styles[std::size_t(i)] = qint8(token.style);
    }
    const QFont boldFont = ChatFontSettings::current().codeBoldFont;
    // Seven styles at most, each with its attributes made once per block.
    std::vector<std::pair<qint8, SharedAttributes>> made;
    // Gives the attributes for a run that begins at index: the plain ones when no token covers it,
    // else a copy with the style's colour and, for bold styles, the bold code font.
    const auto attributesFor = [&](qsizetype index, qint8 style) -> SharedAttributes {
        const SharedAttributes &base = plain.runAt(index).shared;
        if (style < 0)
            return base;
        // A made set serves again only for the same style, language and paragraph style, so a
        // block keeps its language mark and its paragraph layout. The remaining attributes come
        // from the run it was first made for.
        for (const auto &[madeStyle, attributes] : made) {
            if (madeStyle == style && attributes->codeLanguage == base->codeLanguage
                && attributes->paragraphStyle == base->paragraphStyle)
                return attributes;
        }
        TextAttributes attributes = *base;
        attributes.foreground = TextColor{syntaxRole(SyntaxStyle(style))};
        if (isBold(SyntaxStyle(style))) {
            QFont bold = boldFont;
            // Keeps the size the plain text has, which can differ from the configured code font's.
            // Without a font in the base, the configured size stays.
            if (base->font)
                bold.setPixelSize(base->font->pixelSize());
            attributes.font = bold;
        }
        made.emplace_back(style, shareAttributes(std::move(attributes)));
        return made.back().second;
    };
    AttributedTextBuilder out;
    const QString &text = plain.string();
    qsizetype runStart = 0;
    // Runs one step past the last unit, so that the final run is written when i equals length.
    // Empty text never enters the loop and gives an empty result.
    for (qsizetype i = 1; i <= length; ++i) {
        // The bounds test must come first, as styles has no element at length. Runs are compared
        // by address, so a border between two original runs stays a border even where the style is
        // the same.
        if (i < length && styles[std::size_t(i)] == styles[std::size_t(runStart)]
            && &plain.runAt(i) == &plain.runAt(runStart))
            continue;
        out.append(QStringView(text).sliced(runStart, i - runStart), attributesFor(runStart, styles[std::size_t(runStart)]));
        runStart = i;
    }
    return out.take();
}

} // namespace

// Kept apart from the cache object and held by shared_ptr, so that a prefetch task can look keys
// up without holding the cache itself. Each method takes the lock on its own; a find followed by
// an insert is not one atomic step.
struct MessageRenderCache::Storage {
    explicit Storage(qsizetype byteLimit) : cache(byteLimit) {}

    // QCache owns and deletes the objects it holds. With a shared_ptr inside, eviction drops just
    // the store's reference, and a view or task still using the rendering keeps it alive.
    struct Entry {
        std::shared_ptr<RenderedMessage> rendering;
    };

    // The shared_ptr is copied while the lock is held, so the rendering outlives an eviction that
    // follows at once. Null when the key is absent.
    [[nodiscard]] std::shared_ptr<RenderedMessage> find(const QString &key) const
    {
        std::lock_guard lock(mutex);
        const Entry *entry = cache.object(key);
        return entry ? entry->rendering : nullptr;
    }
    // Unlike find, this does not count as a use, so checking rows for prefetching leaves the order
    // of eviction alone.
    [[nodiscard]] bool contains(const QString &key) const
    {
        std::lock_guard lock(mutex);
        return cache.contains(key);
    }
    void insert(const QString &key, std::shared_ptr<RenderedMessage> rendering)
    {
        // QCache refuses an object costing more than its whole limit, hence the cap. With the
        // default 48 MiB limit, a rendering of 30 MiB is entered as 12 MiB. The lower bound of 1
        // needs a limit of at least 4 bytes, as std::clamp requires ordered bounds. Computed
        // before the lock is taken and before rendering is moved away.
        const qsizetype cost = std::clamp<qsizetype>(rendering->approximateBytes(), 1, cache.maxCost() / 4);
        std::lock_guard lock(mutex);
        cache.insert(key, new Entry{std::move(rendering)}, cost);
    }
    void remove(const QString &key)
    {
        std::lock_guard lock(mutex);
        cache.remove(key);
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        cache.clear();
    }

    mutable std::mutex mutex;
    // QCache moves an entry to the front on every object() call, hence mutable.
    mutable QCache<QString, Entry> cache; // costs in bytes
};

namespace {

// Without a given time the budget keeps the highlighter's own default.
CodeHighlighter::Budget highlightBudget(std::optional<std::chrono::microseconds> time)
{
    CodeHighlighter::Budget budget;
    if (time)
        budget.time = *time;
    return budget;
}

} // namespace

// Work is scheduled through weak_from_this, which holds nothing until a shared_ptr owns the
// object, so nothing may be queued from here.
MessageRenderCache::MessageRenderCache(std::optional<std::chrono::microseconds> highlightTime, qsizetype byteLimit,
                                       FormulaPieces formulaPieces)
    : m_storage(std::make_shared<Storage>(byteLimit)),
      m_highlightTime(highlightTime),
      m_highlighter(std::make_shared<CodeHighlighter>(highlightBudget(highlightTime))),
      m_highlightQueue(std::make_unique<SerialQueue>(QStringLiteral("kestrune.highlight"))),
      m_renderQueue(std::make_unique<SerialQueue>(QStringLiteral("kestrune.render"))),
      m_formulaQueue(std::make_unique<FormulaQueue>(std::move(formulaPieces)))
{
}

// Defined here because the header only declares CodeHighlighter and SerialQueue, and a unique_ptr
// needs the complete type to delete them.
MessageRenderCache::~MessageRenderCache() = default;

const std::shared_ptr<MessageRenderCache> &MessageRenderCache::shared()
{
    static const auto *instance = [] {
        auto *created = new std::shared_ptr<MessageRenderCache>(create());
        // Only the shared cache's queues are registered as background work; caches made through
        // create() are not. Being static, the registrations outlive this lambda.
        static const BackgroundWork::Registration highlighting =
            BackgroundWork::shared().add(BackgroundWork::ownerOf(*(*created)->m_highlightQueue));
        // These two render messages, measuring text; their threads end only with the process.
        static const BackgroundWork::Registration rendering =
            BackgroundWork::shared().add(textMeasuringOwnerOf(*(*created)->m_renderQueue));
        static const BackgroundWork::Registration typesetting =
            BackgroundWork::shared().add((*created)->m_formulaQueue->owner());
        return created;
    }();
    return *instance;
}

// The constructor is private, so make_shared cannot reach it. Going through this function
// guarantees the shared_ptr ownership that weak_from_this depends on.
std::shared_ptr<MessageRenderCache> MessageRenderCache::create(std::optional<std::chrono::microseconds> highlightTime,
                                                               qsizetype byteLimit, FormulaPieces formulaPieces)
{
    return std::shared_ptr<MessageRenderCache>(new MessageRenderCache(highlightTime, byteLimit, std::move(formulaPieces)));
}

QString MessageRenderCache::renderKey(const ChatMessage &message, const QString &scope)
{
    QString key = scope + kKeySeparator + message.id + kKeySeparator;
    // For a tool message with three blocks the last part is "tools3". A change inside a block
    // leaves the key the same, so the stored rendering is served until it is forgotten, evicted or
    // reset. For other roles a changed text gives a new key. Open tool calls are not part of the
    // key.
    if (message.role == MessageRole::Tool) {
        const auto &content = message.content();
        const std::size_t count = content.kind() == MessageContent::Kind::Text ? 1 : content.blockList().size();
        key += QStringLiteral("tools") + QString::number(count);
    } else {
        key += QString::number(qint64(qHash(message.text(), keySeed())));
    }
    return key;
}

// Touches no member, and takes the open calls as an argument, so queue tasks can pass a copy made
// on the main thread. Callers put a MathWithoutWaiting around it; that scope, not this function,
// decides how formulas are treated.
std::shared_ptr<RenderedMessage> MessageRenderCache::render(const ChatMessage &message,
                                                            const ToolCallKeys &openToolCalls,
                                                            const std::optional<QString> &projectPath)
{
    std::vector<MessageBlock> blocks;
    if (message.role == MessageRole::Tool) {
        blocks = ToolGroupRenderer::render(message, openToolCalls);
    } else if (ToolGroupRenderer::showsImages(message)) {
        blocks = ToolGroupRenderer::imageMessageBlocks(message.content().blockList(),
                                                       ToolGroupRenderer::textExtent(message, openToolCalls));
    } else {
        // The text is cut before it is parsed, so a very long message costs no more than its
        // allowed extent. The extent depends on the open calls, so opening one can call for a new
        // rendering.
        const QString text = truncatedForDisplay(message.text(), ToolGroupRenderer::textExtent(message, openToolCalls));
        blocks = message.role == MessageRole::User ? renderUserText(text) : renderMarkdown(text);
    }
    // Only a user's message's row takes the width of its text (ChatRowLayout::textWidth).
    const auto naturalWidth = message.role == MessageRole::User ? MessageBlockBuilder::NaturalWidth::Measure
                                                                 : MessageBlockBuilder::NaturalWidth::Skip;
    MessageBlockBuilder::Assembled assembled = MessageBlockBuilder::assemble(blocks, projectPath, naturalWidth);
    // Done on the assembled text, since fonts exist only there; the blocks kept beside it stay as
    // they were.
    if (message.role == MessageRole::Tool && isToolActivity(message)) {
        AttributedTextBuilder shrunk(assembled.text);
        ToolGroupRenderer::shrinkDetailFonts(shrunk);
        assembled.text = shrunk.take();
    }
    return std::make_shared<RenderedMessage>(std::move(blocks), std::move(assembled.text), assembled.naturalWidth);
}

// Finds code by its language attribute in the finished text rather than in the blocks, so each
// start is already an offset into the text that highlighted will change. Code without a language
// is left out and stays plain.
std::vector<MessageRenderCache::CodeEntry> MessageRenderCache::codeBlocks(const RenderedMessage &rendering)
{
    std::vector<CodeEntry> entries;
    const AttributedText &text = rendering.attributed();
    const auto runs = text.runs();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto &language = runs[i].attributes().codeLanguage;
        if (!language || language->isEmpty())
            continue;
        // A highlighted block is several runs with the same language: one entry for all of them.
        std::size_t last = i;
        // Two swift runs, 10 to 15 and 15 to 18, become one entry with start 10 and 8 units of
        // code. Continuing from last keeps the second run from giving an entry of its own.
        while (last + 1 < runs.size() && runs[last + 1].attributes().codeLanguage == language)
            ++last;
        const qsizetype start = runs[i].start;
        const qsizetype end = runs[last].start + runs[last].length;
        QString code = text.string().sliced(start, end - start);
        // The text separates code lines with U+2028, while the highlighter gets ordinary newlines.
        // Both are one UTF-16 unit, so token offsets and the code's size still fit the text.
        code.replace(QChar(u'\u2028'), QChar(u'\n'));
        entries.push_back({start, *language, std::move(code)});
        i = last;
    }
    return entries;
}

// Returns a new rendering and leaves the given one alone, since others may be showing it. Null
// means no block got a token, and the caller keeps what it has. The highlighter is passed in so
// that each thread uses its own.
std::shared_ptr<RenderedMessage> MessageRenderCache::highlighted(const RenderedMessage &rendering,
                                                                 const std::vector<CodeEntry> &entries,
                                                                 CodeHighlighter &highlighter)
{
    std::vector<std::pair<const CodeEntry *, QList<CodeHighlighter::Token>>> coloured;
    for (const CodeEntry &entry : entries) {
        auto tokens = highlighter.highlight(entry.code, entry.language);
        if (tokens && !tokens->isEmpty())
            coloured.emplace_back(&entry, std::move(*tokens));
    }
    if (coloured.empty())
        return nullptr;
    AttributedTextBuilder text(rendering.attributed());
    // From the last block back, so earlier start locations stay valid (lengths do not change anyway).
    for (auto it = coloured.rbegin(); it != coloured.rend(); ++it) {
        const qsizetype start = it->first->start;
        const qsizetype length = it->first->code.size();
        if (start + length > text.length())
            continue;
        // The replacement is cut from the rendering, not from entry.code, so the U+2028 line
        // separators stay in the displayed text.
        text.replace(start, length, colouredCode(rendering.attributed().mid(start, length), it->second));
    }
    // Without the original's height caches: the main thread writes them meanwhile; they are taken over there.
    return std::make_shared<RenderedMessage>(rendering.blocks(), text.take(), rendering.naturalWidth());
}

// Counts as a use, so the rendering moves to the back of the line for eviction.
std::shared_ptr<RenderedMessage> MessageRenderCache::cached(const QString &key) const
{
    return m_storage->find(key);
}

// Replaces what the key held. It neither announces the change nor drops measured heights; callers
// do so where it is needed.
void MessageRenderCache::store(const QString &key, const std::shared_ptr<RenderedMessage> &rendering)
{
    m_storage->insert(key, rendering);
}

// Always gives something to show at once. What is missing from it, typeset formulas or colours,
// arrives later as another rendering under the same key, and a notification tells of it.
std::shared_ptr<RenderedMessage> MessageRenderCache::rendered(const ChatMessage &message, const QString &key,
                                                              const std::optional<QString> &projectPath)
{
    if (auto rendering = m_storage->find(key)) {
        // The stored rendering is returned as it is, even when this starts a new round of
        // typesetting.
        retryFailedFormulas(key, message, projectPath);
        return rendering;
    }
    m_failedFormulas.remove(key); // of a rendering evicted since
    std::shared_ptr<RenderedMessage> rendering;
    std::vector<MathWithoutWaiting::Formula> pendingFormulas;
    {
        // Covers just the rendering, and pending() has to be read before the scope ends. The
        // formulas it lists are those shown as source.
        const MathWithoutWaiting withoutWaiting;
        rendering = render(message, m_openToolCalls, projectPath);
        pendingFormulas = withoutWaiting.pending();
    }
    if (!pendingFormulas.empty()) {
        // This rendering lasts until the formulas are typeset, and the one replacing it is coloured off the
        // main thread: colouring its code here would be done twice.
        store(key, rendering);
        scheduleTypesetting(key, message, projectPath, std::move(pendingFormulas));
        return rendering;
    }
    const std::vector<CodeEntry> entries = codeBlocks(*rendering);
    qsizetype codeLength = 0;
    for (const CodeEntry &entry : entries)
        codeLength += entry.code.size();
    // The limit is for the whole message: blocks of 5000 and 4000 units make 9000, over 8192, so
    // both go to the queue although each alone would be coloured here.
    if (!entries.empty() && codeLength > kSynchronousHighlightLimit) {
        // Stored before it is scheduled, because the coloured result is accepted only while the
        // store holds this very rendering.
        store(key, rendering);
        scheduleHighlighting(key, rendering);
        return rendering;
    }
    if (!entries.empty()) {
        // Separate from the queue's highlighter, which may be at work at this moment.
        if (!m_mainHighlighter)
            m_mainHighlighter = std::make_unique<CodeHighlighter>(highlightBudget(m_highlightTime));
        if (auto coloured = highlighted(*rendering, entries, *m_mainHighlighter))
            rendering = std::move(coloured);
    }
    store(key, rendering);
    return rendering;
}

// Queues one typesetting per key and returns at once. Pieces come back through storeTypeset, which
// accepts them only under the number given here.
void MessageRenderCache::scheduleTypesetting(const QString &key, const ChatMessage &message,
                                             const std::optional<QString> &projectPath,
                                             std::optional<std::vector<MathWithoutWaiting::Formula>> knownFormulas)
{
    // One round is enough: if the open calls changed since it began, storeTypeset notices and
    // starts another.
    if (m_awaitingFormulas.contains(key))
        return;
    // Counts from 1, so 0, which a lookup gives for a key that awaits nothing, never matches a
    // real typesetting.
    const quint64 typesetting = ++m_lastTypesetting;
    m_awaitingFormulas.insert(key, typesetting);
    const qint64 epoch = m_epoch->value();
    const auto weak = weak_from_this();
    // A copy, as the set can change on the main thread while the job runs. It also lets
    // storeTypeset see whether it changed.
    const ToolCallKeys open = m_openToolCalls;
    FormulaQueue::Job job;
    job.key = key;
    job.formulas = std::move(knownFormulas);
    // No rendering here waits: each formula it shows typeset has been tried before.
    job.render = [message, open, projectPath] {
        const MathWithoutWaiting withoutWaiting;
        return render(message, open, projectPath);
    };
    // Moves over to the main thread before anything is stored. The epoch is compared there, so a
    // reset that came after the piece was made still discards it.
    job.show = [weak, key, typesetting, open, message, projectPath,
                epoch](std::shared_ptr<RenderedMessage> rendering, Piece piece,
                       std::vector<MathWithoutWaiting::Formula> asSource) {
        runOnMainThread([weak, key, typesetting, open, rendering = std::move(rendering), piece,
                         asSource = std::move(asSource), message, projectPath, epoch]() mutable {
            if (const auto self = weak.lock(); self && self->epoch() == epoch)
                self->storeTypeset(key, typesetting, open, rendering, piece, std::move(asSource), message, projectPath);
        });
    };
    // Reads the epoch through its own pointer to the counter and never locks weak: a shared_ptr
    // taken off the main thread could turn out to be the last one and destroy the cache there.
    job.stopped = [weak, epoch, epochCounter = m_epoch] {
        return weak.expired() || !epochCounter->isCurrent(epoch) || quitRequested();
    };
    m_formulaQueue->add(std::move(job));
}

void MessageRenderCache::setFormulasOnScreen(std::vector<FormulaQueue::OnScreen> rows)
{
    m_formulaQueue->setOnScreen(std::move(rows));
}

void MessageRenderCache::storeTypeset(const QString &key, quint64 typesetting, const ToolCallKeys &open,
                                      const std::shared_ptr<RenderedMessage> &rendering, Piece piece,
                                      std::vector<MathWithoutWaiting::Formula> asSource, const ChatMessage &message,
                                      const std::optional<QString> &projectPath)
{
    // Once the key was forgotten, another rendering and its own typesetting took over.
    if (m_awaitingFormulas.value(key) != typesetting)
        return;
    // The piece was rendered with other calls open than now. A partial one is just dropped, as the
    // whole one is still to come and will start the new round.
    if (m_openToolCalls != open) {
        if (piece == Piece::Part)
            return;
        // Stale, yet the rendering shown keeps its formulas as source and nothing else renders it again.
        // The formulas typeset meanwhile are cached: this round is quick.
        m_awaitingFormulas.remove(key);
        // The key had to leave m_awaitingFormulas first, or this call would return without doing
        // anything. No formulas are passed on, since the changed calls may show different ones.
        scheduleTypesetting(key, message, projectPath);
        return;
    }
    // The heights measured with fewer formulas no longer hold.
    m_measuredHeights.remove(key);
    store(key, rendering);
    // Only the last piece ends the waiting. After a partial one the number stays, so that the next
    // piece is let through.
    if (piece == Piece::Whole) {
        m_awaitingFormulas.remove(key);
        if (asSource.empty())
            m_failedFormulas.remove(key);
        else
            m_failedFormulas.insert(key, std::move(asSource));
        // Colouring waits for the last piece, since a partial rendering would soon be replaced
        // along with its colours.
        scheduleHighlighting(key, rendering);
    }
    // Posted after the store, so whoever asks for the key on hearing it gets the new rendering.
    NotificationCenter::shared().post(Notifications::messageRerendered, key);
}

// Does nothing unless an earlier round ended with failures. With three failed formulas of which
// one is due, just that one is tried; the others stay source and are listed again when the last
// piece is stored.
void MessageRenderCache::retryFailedFormulas(const QString &key, const ChatMessage &message,
                                             const std::optional<QString> &projectPath)
{
    const auto failed = m_failedFormulas.find(key);
    if (failed == m_failedFormulas.end())
        return;
    // The others would fail again at once. The typesetter holds a formula that took too long back for a while, so
    // one that always does costs its time limit once a while, not each time its message is shown.
    std::vector<MathWithoutWaiting::Formula> due;
    std::copy_if(failed->begin(), failed->end(), std::back_inserter(due),
                 [](const auto &formula) { return mathRetryDue(formula.latex, formula.display); });
    if (due.empty())
        return;
    // The rendering made once these are tried tells which fail still.
    m_failedFormulas.erase(failed);
    // due holds copies, so it outlives the erased list. A key is in at most one of the failed and
    // awaiting tables, so the call does not return early.
    scheduleTypesetting(key, message, projectPath, std::move(due));
}

// Works on a rendering already stored under key. Without code that names a language nothing is
// queued and no notification follows.
void MessageRenderCache::scheduleHighlighting(const QString &key, const std::shared_ptr<RenderedMessage> &rendering)
{
    std::vector<CodeEntry> entries = codeBlocks(*rendering);
    if (entries.empty())
        return;
    const qint64 epoch = m_epoch->value();
    // Holding the rendering keeps its address from being used again, so the later comparison of
    // pointers cannot mistake a newer rendering for this one.
    m_highlightQueue->async([weak = weak_from_this(), highlighter = m_highlighter, key, rendering,
                             entries = std::move(entries), epoch, epochCounter = m_epoch] {
        if (weak.expired() || !epochCounter->isCurrent(epoch) || quitRequested())
            return;
        auto coloured = highlighted(*rendering, entries, *highlighter);
        if (!coloured)
            return;
        runOnMainThread([weak, key, rendering, coloured = std::move(coloured), epoch] {
            const auto self = weak.lock();
            // Only over exactly the rendering it was made from: a reset, an eviction or a newer rendering wins.
            if (!self || self->epoch() != epoch || self->m_storage->find(key) != rendering)
                return;
            // Colouring changes neither the text nor its length, so heights already known are
            // carried over, and m_measuredHeights is left as it is, unlike after typesetting.
            coloured->keepHeightsOf(*rendering);
            self->store(key, coloured);
            NotificationCenter::shared().post(Notifications::messageRerendered, key);
        });
    });
}

// Marks the rows as being prefetched, then renders them one by one on the queue and stores each on
// the main thread. A row's mark is removed whether its result is used or not.
void MessageRenderCache::prefetch(const std::vector<std::pair<QString, ChatMessage>> &rows,
                                  const std::optional<QString> &projectPath)
{
    std::vector<std::pair<QString, ChatMessage>> kept;
    for (const auto &row : rows) {
        if (!m_prefetching.contains(row.first) && !m_storage->contains(row.first))
            kept.push_back(row);
    }
    // Returns before the scope is looked at, so a batch with nothing new to render does not stop
    // one running for another scope.
    if (kept.empty())
        return;
    for (const auto &row : kept)
        m_prefetching.insert(row.first);
    // The first row's scope stands for the whole batch, so a batch should hold rows of one scope.
    const QString scope = scopeOf(kept.front().first);
    if (scope != m_prefetchScope) {
        m_prefetchScope = scope;
        // Batches of the same scope share a generation and run one after the other. If those for
        // one scope carry 3 and a batch for another raises it to 4, the older ones stop at their
        // next row.
        m_prefetchGeneration->bump();
    }
    const qint64 generation = m_prefetchGeneration->value();
    const qint64 epoch = m_epoch->value();

    m_renderQueue->async([weak = weak_from_this(), storage = m_storage, generations = m_prefetchGeneration,
                          epochs = m_epoch, rows = std::move(kept), generation, epoch,
                          open = m_openToolCalls, projectPath] {
        // Unmarks keys on the main thread, where the set lives. A key left in it would be reported
        // as prefetching and passed over by each later prefetch.
        const auto finish = [weak](QStringList keys) {
            runOnMainThread([weak, keys = std::move(keys)] {
                if (const auto self = weak.lock()) {
                    for (const QString &key : keys)
                        self->m_prefetching.remove(key);
                }
            });
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // With the cache gone there is no set left to unmark, so leaving at once is enough.
            if (weak.expired())
                return;
            const QString &key = rows[i].first;
            // Another session's batch, a reset that makes every result stale, or the quit: stop before rendering.
            if (!generations->isCurrent(generation) || !epochs->isCurrent(epoch) || quitRequested()) {
                QStringList rest;
                // Starts at the current row, which is not rendered yet. Of five rows stopped at
                // index 2, rows 2, 3 and 4 are unmarked here; the first two have seen to their
                // own.
                for (std::size_t j = i; j < rows.size(); ++j)
                    rest.append(rows[j].first);
                finish(std::move(rest));
                return;
            }
            // The view may have asked for the row since the batch was queued.
            if (storage->contains(key)) {
                finish({key});
                continue;
            }
            // Rows ahead of need wait for the typesetter no more than the rows on screen do: the formula queue
            // typesets their formulas after those the reader sees.
            std::shared_ptr<RenderedMessage> rendering;
            std::vector<MathWithoutWaiting::Formula> pendingFormulas;
            {
                const MathWithoutWaiting withoutWaiting;
                rendering = render(rows[i].second, open, projectPath);
                pendingFormulas = withoutWaiting.pending();
            }
            runOnMainThread([weak, key, message = rows[i].second, rendering = std::move(rendering), epoch, open,
                             projectPath, pendingFormulas = std::move(pendingFormulas)]() mutable {
                const auto self = weak.lock();
                if (!self)
                    return;
                // Comes before the checks below, so that a discarded result frees its key too and
                // the row can be prefetched again.
                self->m_prefetching.remove(key);
                // Rendered before a reset or with other calls open, the result would be stale. One
                // already stored wins, as it may be typeset or coloured by now.
                if (self->epoch() != epoch || self->m_openToolCalls != open || self->m_storage->contains(key))
                    return;
                self->store(key, rendering);
                self->m_failedFormulas.remove(key);
                // As on demand: the rendering with the formulas is the one coloured.
                if (pendingFormulas.empty())
                    self->scheduleHighlighting(key, rendering);
                else
                    self->scheduleTypesetting(key, message, projectPath, std::move(pendingFormulas));
                NotificationCenter::shared().post(Notifications::messageRerendered, key);
            });
        }
    });
}

// Gives a height only for exactly the width it was stored under; nothing is rounded or
// interpolated.
std::optional<qreal> MessageRenderCache::measuredHeight(const QString &key, qreal width) const
{
    const auto byKey = m_measuredHeights.constFind(key);
    if (byKey == m_measuredHeights.cend())
        return std::nullopt;
    const auto height = byKey->constFind(width);
    if (height == byKey->cend())
        return std::nullopt;
    return *height;
}

// Heights for several widths are kept side by side, and a new one replaces the old for the same
// width.
void MessageRenderCache::setMeasuredHeight(qreal height, const QString &key, qreal width)
{
    m_measuredHeights[key].insert(width, height);
}

// With a open, passing a and b opens b and returns just b. Stored renderings are not touched, so
// the caller has to forget the returned calls' rows to see them open.
ToolCallKeys MessageRenderCache::openToolCalls(const ToolCallKeys &keys)
{
    ToolCallKeys opened;
    for (const QString &key : keys) {
        if (!m_openToolCalls.contains(key)) {
            m_openToolCalls.insert(key);
            opened.insert(key);
        }
    }
    return opened;
}

// Keys that are not open are ignored. As with opening, stored renderings keep the old state until
// they are forgotten.
void MessageRenderCache::closeToolCalls(const ToolCallKeys &keys)
{
    for (const QString &key : keys)
        m_openToolCalls.remove(key);
    // An output that find showed whole is capped again once its call is opened anew.
    for (const QString &key : ToolGroupRenderer::outputKeysOf(keys))
        m_openToolCalls.remove(key);
}

// Leaving m_awaitingFormulas also turns away a typesetting under way, whose number no longer
// matches. Colouring under way is dropped too, since the store no longer holds its rendering.
void MessageRenderCache::forget(const QString &key)
{
    m_storage->remove(key);
    m_measuredHeights.remove(key);
    m_awaitingFormulas.remove(key);
    m_failedFormulas.remove(key);
}

// m_prefetching is left alone: the stopped batches unmark their keys themselves, and until then a
// new prefetch skips those rows. Which calls are open is kept as well.
void MessageRenderCache::resetForTypography()
{
    m_storage->clear();
    m_measuredHeights.clear();
    m_awaitingFormulas.clear();
    m_failedFormulas.clear();
    // Queue tasks compare this number before they start and again on the main thread, so work
    // begun with the old fonts ends or is discarded there.
    m_epoch->bump();
}

namespace RenderWarmup {

// Brings together a heading, emphasis, inline code, links, a file path, Cyrillic text, a code
// block and a table, so one rendering passes through many parts of the renderer.
QString sampleMarkdown()
{
    return QStringLiteral("# Title\n"
                          "Some *emphasis*, `inline code`, https://example.com/page, example.org, "
                          "~/Downloads/file.txt \u2013 \u0435\u0449\u0451 \u0441\u0442\u0440\u043E\u043A\u0430\n"
                          "\n"
                          "```swift\nlet x = 1\n```\n"
                          "\n"
                          "| *a* | *b* |\n|---|---|\n| *1* | *2* |\n");
}

// Returns at once. The rendering and the measured sizes are thrown away; what counts is that the
// work has been done once. The callback may be empty, and is not called if the quit comes before
// the task starts.
void start(std::function<void(const AttributedText &sample)> onMainThread)
{
    // It waits on nothing but the processor, so it may run among the raster engine's fills on Qt's global pool.
    startTask(*QThreadPool::globalInstance(), [onMainThread = std::move(onMainThread)] {
        if (quitRequested())
            return;
        const auto blocks = renderMarkdown(sampleMarkdown());
        const auto assembled = MessageBlockBuilder::assemble(blocks, std::nullopt);
        const ChatFontSettings::Typography fonts = ChatFontSettings::current();
        // Latin, digit, Cyrillic and bracket glyphs are measured in each font, as the sample
        // itself need not show all of them in every one.
        for (const QFont &font : {fonts.bodyFont, fonts.codeFont, fonts.codeBoldFont})
            (void)QFontMetricsF(font).boundingRect(QStringLiteral("Ag0 \u0436\u0416 {}"));
        (void)boundingSize(assembled.text, 600);
        // The lambda takes its own copy of the text, since it may run after this task has ended.
        if (onMainThread)
            runOnMainThread([onMainThread, text = assembled.text] { onMainThread(text); });
    });
}

} // namespace RenderWarmup

} // namespace kestrune
