#include "providers/aider/aider_history.h"

#include "base/text_head.h"
#include "model/text_helpers.h"
#include "store/file_descriptor.h"
#include "store/file_stamp_cache.h"

#include <QHash>

#include <algorithm>
#include <cerrno>

namespace kestrune::AiderHistory {

namespace {

constexpr QByteArrayView kStartMarker = "# aider chat started at ";

QStringView trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<int> number(QStringView digits)
{
    int value = 0;
    for (const QChar digit : digits) {
        if (digit < u'0' || digit > u'9')
            return std::nullopt;
        value = value * 10 + (digit.unicode() - u'0');
    }
    return value;
}

// Aider writes its start time as "yyyy-MM-dd HH:mm:ss" in the machine's local time, without a zone. Parsed
// here rather than by QDateTime::fromString: scans parse on many threads at once.
std::optional<Date> startDate(QStringView startedAt)
{
    if (startedAt.size() != 19 || startedAt[4] != u'-' || startedAt[7] != u'-' || startedAt[10] != u' '
        || startedAt[13] != u':' || startedAt[16] != u':')
        return std::nullopt;
    const auto year = number(startedAt.sliced(0, 4));
    const auto month = number(startedAt.sliced(5, 2));
    const auto day = number(startedAt.sliced(8, 2));
    const auto hour = number(startedAt.sliced(11, 2));
    const auto minute = number(startedAt.sliced(14, 2));
    const auto second = number(startedAt.sliced(17, 2));
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    return Date::fromLocalTime(*year, *month, *day, *hour, *minute, *second);
}

ChatMessage message(MessageRole role, QString text)
{
    std::optional<QString> model;
    if (role == MessageRole::Assistant)
        model = QStringLiteral("aider");
    // Ids are made up at every read: the transcript loader numbers Aider messages by position.
    return ChatMessage(randomMessageId(), role,
                       MessageContent::text(std::move(text)), std::nullopt, std::move(model));
}

// The lines joined by '\n' and trimmed, as one string made at its final size: a long message is copied once,
// not into a join and again into its trimmed copy. The separators are white space, so trimming the join is
// dropping the blank lines at either end and trimming the outer ends of the first and last lines left.
void flush(std::vector<QStringView> &buffer, MessageRole role, std::vector<ChatMessage> &out)
{
    const auto first = std::find_if(buffer.begin(), buffer.end(), hasNonWhitespace);
    const auto last = std::find_if(buffer.rbegin(), std::make_reverse_iterator(first), hasNonWhitespace).base();
    if (first == last) {
        buffer.clear();
        return;
    }
    buffer.erase(last, buffer.end());
    buffer.erase(buffer.begin(), first);
    QStringView &head = buffer.front();
    while (head.front().isSpace())
        head = head.sliced(1);
    QStringView &tail = buffer.back();
    while (tail.back().isSpace())
        tail.chop(1);
    qsizetype length = qsizetype(buffer.size()) - 1;
    for (const QStringView line : buffer)
        length += line.size();
    QString text;
    text.reserve(length);
    for (size_t index = 0; index < buffer.size(); ++index) {
        if (index > 0)
            text += u'\n';
        text += buffer[index];
    }
    buffer.clear();
    out.push_back(message(role, std::move(text)));
}

} // namespace

std::vector<ChatMessage> messages(const std::vector<QStringView> &lines)
{
    std::vector<ChatMessage> result;
    std::vector<QStringView> user;
    std::vector<QStringView> assistant;
    for (const QStringView line : lines) {
        if (line.startsWith(u"#### ") || line == u"####") {
            flush(assistant, MessageRole::Assistant, result);
            user.push_back(line.mid(5));
        } else if (line.startsWith(u"> ") || line == u">") {
            flush(user, MessageRole::User, result);
        } else {
            flush(user, MessageRole::User, result);
            assistant.push_back(line);
        }
    }
    flush(user, MessageRole::User, result);
    flush(assistant, MessageRole::Assistant, result);
    return result;
}

namespace {

// Splits the history into its sessions. make(bytes of a session's lines) gives what the session holds, nothing
// for a session without messages: that one is left out and takes no id. use(startedAt, id, begin, end, made)
// gets the others in file order.
template<typename Make, typename Use>
void splitSessions(QByteArrayView bytes, Make &&make, Use &&use)
{
    QHash<QString, int> timesSeen;
    std::optional<QString> startedAt;
    qsizetype begin = 0; // the current session's first line

    // end: just before the newline that ends the session's last line.
    const auto close = [&](qsizetype end) {
        if (!startedAt)
            return;
        auto made = make(bytes.sliced(begin, end - begin));
        if (!made)
            return;
        const int seen = ++timesSeen[*startedAt];
        QString id = seen == 1 ? *startedAt : QStringLiteral("%1 (%2)").arg(*startedAt, QString::number(seen));
        use(*startedAt, std::move(id), begin, end, std::move(*made));
    };

    qsizetype position = 0;
    for (;;) {
        const qsizetype newline = bytes.indexOf('\n', position);
        const qsizetype lineEnd = newline < 0 ? bytes.size() : newline;
        const QByteArrayView line = bytes.sliced(position, lineEnd - position);
        if (line.startsWith(kStartMarker)) {
            close(std::max(begin, position - 1));
            startedAt = trimSpacesAndTabs(QString::fromUtf8(line.sliced(kStartMarker.size()))).toString();
            begin = newline < 0 ? bytes.size() : newline + 1;
        }
        if (newline < 0)
            break;
        position = newline + 1;
    }
    close(bytes.size());
}

// What a list needs of a session's lines, read as messages() reads them but from the UTF-8 bytes: whether it
// has a message, and its last user message's text, no more of it converted than a list keeps. A line feed
// never ends an invalid sequence, so the lines are those of the converted text.
struct SessionGist {
    bool hasMessages = false;
    std::optional<QString> lastUserText;
};

std::optional<SessionGist> gist(QByteArrayView bytes, qsizetype limit)
{
    bool hasMessages = false;
    std::vector<std::string_view> user;
    std::vector<std::string_view> lastUser;
    bool assistantHasText = false;
    const auto flushUser = [&] {
        if (std::any_of(user.begin(), user.end(), [](std::string_view line) { return !isSpaces(line); })) {
            hasMessages = true;
            lastUser = user;
        }
        user.clear();
    };
    const auto flushAssistant = [&] {
        hasMessages = hasMessages || assistantHasText;
        assistantHasText = false;
    };
    for (qsizetype position = 0; position <= bytes.size();) {
        qsizetype newline = bytes.indexOf('\n', position);
        if (newline < 0)
            newline = bytes.size();
        const std::string_view text(bytes.data() + position, size_t(newline - position));
        position = newline + 1;
        if (text.starts_with("#### ") || text == "####") {
            flushAssistant();
            user.push_back(text.size() > 5 ? text.substr(5) : std::string_view());
        } else if (text.starts_with("> ") || text == ">") {
            flushUser();
        } else {
            flushUser();
            assistantHasText = assistantHasText || !isSpaces(text);
        }
    }
    flushUser();
    flushAssistant();
    if (!hasMessages)
        return std::nullopt;
    SessionGist found{true, std::nullopt};
    if (!lastUser.empty())
        found.lastUserText = textHead(lastUser, u"\n", limit, TextHead::Spaces::Trim);
    return found;
}

} // namespace

std::vector<Session> parse(QByteArrayView bytes)
{
    std::vector<Session> sessions;
    splitSessions(
        bytes,
        [](QByteArrayView sessionBytes) -> std::optional<std::vector<ChatMessage>> {
            // Invalid bytes become U+FFFD in the one session that holds them.
            const QString text = QString::fromUtf8(sessionBytes);
            std::vector<QStringView> lines;
            for (const QStringView line : QStringView(text).tokenize(u'\n'))
                lines.push_back(line);
            std::vector<ChatMessage> found = messages(lines);
            if (found.empty())
                return std::nullopt;
            return found;
        },
        [&](const QString &startedAt, QString id, qsizetype begin, qsizetype end, std::vector<ChatMessage> found) {
            sessions.push_back(Session{startedAt, std::move(id), startDate(startedAt), std::move(found), begin, end});
        });
    return sessions;
}

namespace {

using CachedListing = Result<std::shared_ptr<const Listing>, ReadError>;

FileStampCache<CachedListing> &listingCache()
{
    static FileStampCache<CachedListing> cache;
    return cache;
}

} // namespace

Result<std::shared_ptr<const Listing>, ReadError> listing(const QString &path)
{
    const auto compute = [&path]() -> CachedListing {
        auto bytes = readWholeFile(path);
        if (!bytes)
            return std::move(bytes).error();
        auto made = std::make_shared<Listing>();
        splitSessions(
            bytes.value(), [](QByteArrayView session) { return gist(session, Agent::Session::kLastMessageLimit); },
            [&](const QString &startedAt, QString id, qsizetype begin, qsizetype end, SessionGist found) {
                made->entries.push_back(Listing::Entry{std::move(id), startDate(startedAt),
                                                       std::move(found.lastUserText), begin, end});
            });
        return std::shared_ptr<const Listing>(std::move(made));
    };
    return listingCache().value(path, compute, [](const CachedListing &made) { return made.hasValue(); });
}

Agent::MessagesResult messagesOfSession(const QString &path, const QString &id)
{
    const auto listed = listing(path);
    if (!listed)
        return listed.error();
    const auto &entries = listed.value()->entries;
    const auto entry = std::find_if(entries.begin(), entries.end(), [&id](const Listing::Entry &e) { return e.id == id; });
    if (entry == entries.end())
        return std::vector<ChatMessage>{};

    auto opened = openRegularFile(path);
    if (!opened)
        return std::move(opened).error();
    QByteArray bytes(entry->end - entry->begin, Qt::Uninitialized);
    const qint64 got = readAt(opened->descriptor.get(), bytes.data(), bytes.size(), entry->begin);
    if (got < 0)
        return ReadError::fromErrno(QStringLiteral("read"), path, errno);
    bytes.truncate(got);
    const QString text = QString::fromUtf8(bytes);
    std::vector<QStringView> lines;
    for (const QStringView line : QStringView(text).tokenize(u'\n'))
        lines.push_back(line);
    return messages(lines);
}

} // namespace kestrune::AiderHistory
