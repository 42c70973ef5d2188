/*
 * Turns one session's messages into finished display strings, keyed by row title. statisticRows
 * drives the work: it settles on one list of responses, either the given records or those grouped
 * out of the messages, sums it once, and passes the sum, the list or the messages on to a text
 * function per row. A cost has two sources, and list prices are consulted only when the logged sum
 * is not above zero. The functions keep no state between calls apart from one shared date
 * formatter, so they can be called in any order.
 */
#include "stats/session_info_rows.h"

#include "base/saturating.h"
#include "model/display_dates.h"
#include "model/model_pricing.h"
#include "model/response_usage.h"
#include "stats/session_stats.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <unordered_set>

namespace kestrune::SessionInfo {

namespace {

// Adds token counts only. The cost of the result stays 0, so callers price the entries themselves.
UsageTotals sums(std::span<const ResponseEntry> responses)
{
    UsageTotals result;
    for (const auto &entry : responses)
        result.addTokens(entry.usage);
    return result;
}

QString compact(qint64 count)
{
    return TokenUsage::compactCount(count);
}

// Cache counts play no part here: a response that only read from the cache shows the dash. The
// longer text needs both counts at 0 and no response at all.
QString tokensText(const UsageTotals &sums, bool anyResponse)
{
    // A saturating sum keeps two huge counts from overflowing to a negative number and passing for
    // "no tokens".
    if (saturatingAdd(sums.inputTokens, sums.outputTokens) >= 1)
        return QStringLiteral("in ") + compact(sums.inputTokens) + QStringLiteral(", out ") + compact(sums.outputTokens);
    return anyResponse ? QStringLiteral("–") : QStringLiteral("not recorded in this agent's logs");
}

QString cacheText(const UsageTotals &sums)
{
    if (saturatingAdd(sums.cacheRead, sums.cacheWrite) < 1)
        return QStringLiteral("–");
    // The share is taken of everything sent, cached or not: input 100, read 300 and written 100
    // give 300 / 500, "60% of input from cache". Adding as doubles avoids integer overflow, and
    // the return above keeps a row without cache traffic away from the division.
    const double input = double(sums.inputTokens) + double(sums.cacheRead) + double(sums.cacheWrite);
    return QStringLiteral("read ") + compact(sums.cacheRead) + QStringLiteral(", written ") + compact(sums.cacheWrite)
        + QStringLiteral(" · ") + QString::asprintf("%.0f%% of input from cache", 100.0 * double(sums.cacheRead) / input);
}

// Count descending, then name ascending: "a (2), b (1)".
std::vector<std::pair<QString, qint64>> ranked(const QHash<QString, qint64> &counts)
{
    std::vector<std::pair<QString, qint64>> items(counts.keyValueBegin(), counts.keyValueEnd());
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) {
        // QHash iterates in no fixed order and std::sort is not stable, so the name decides
        // between equal counts and keeps the text the same from run to run.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return items;
}

QString messagesText(std::span<const ChatMessage> messages)
{
    const qsizetype all = qsizetype(messages.size());
    const qsizetype user = std::count_if(messages.begin(), messages.end(),
                                         [](const ChatMessage &message) { return message.role == MessageRole::User; });
    // The assistant figure is the remainder, so the two parts add up to the total.
    return QString::number(all) + QStringLiteral(" (you ") + QString::number(user) + QStringLiteral(", assistant ")
        + QString::number(all - user) + u')';
}

// The sub-agents' responses that the main transcript does not hold already, by the API's response id.
QString subagentsText(std::span<const ChatMessage> messages, const std::vector<std::vector<ChatMessage>> &subagents)
{
    if (subagents.empty())
        return QStringLiteral("none");
    // Starts with the main transcript's keys and then grows with each sub-agent's, so a response
    // held by two sub-agents also counts once. With r1 in the main transcript, r1 and r2 in the
    // first sub-agent and r2 and r3 in the second, only r2 and r3 become entries.
    std::unordered_set<quint64> seen;
    for (const auto &response : ResponseUsage::counted(messages)) {
        if (response.usage.messageId)
            seen.insert(responseKey(*response.usage.messageId));
    }
    std::vector<ResponseEntry> entries;
    double logged = 0;
    for (const auto &transcript : subagents) {
        for (const auto &response : ResponseUsage::counted(transcript)) {
            // insert both tests and records the key. A response without an id cannot be matched,
            // so it is kept.
            if (response.usage.messageId && !seen.insert(responseKey(*response.usage.messageId)).second)
                continue;
            entries.push_back({response.usage, response.message->model, std::nullopt});
            logged += response.message->costUSD.value_or(0);
        }
    }
    const QString count = subagents.size() == 1 ? QStringLiteral("1 transcript")
                                                : QString::number(subagents.size()) + QStringLiteral(" transcripts");
    const UsageTotals total = sums(entries);
    QString text = count + QStringLiteral(" · ") + tokensText(total, !entries.empty());
    // Short, beside the counts: the logged cost, else the list-price estimate.
    if (logged > 0)
        text += QString::asprintf(" · $%.2f", logged);
    else if (const ListPriceEstimate estimate = listPriceEstimate(entries); estimate.priced)
        text += QString::asprintf(" · ≈ $%.2f", estimate.total);
    return text;
}

const DateFormatter &startedFormatter()
{
    // Built on the first call and shared afterwards; C++ lets one thread initialise a local static
    // while others wait.
    static const DateFormatter formatter = DateFormatter::mediumDateShortTime();
    return formatter;
}

} // namespace

std::vector<ResponseEntry> responseEntries(std::span<const ChatMessage> messages)
{
    std::vector<ResponseEntry> entries;
    // Minimum::None keeps responses whose counts are all 0: modelsText still counts their model,
    // and tokensText can tell them from having no response.
    for (const auto &response : ResponseUsage::counted(messages, ResponseUsage::Minimum::None))
        entries.push_back({response.usage, response.message->model, std::nullopt});
    return entries;
}

double loggedCost(std::span<const ChatMessage> messages)
{
    double sum = 0;
    // A missing cost adds 0, so a result of 0 may mean "nothing logged" or "logged as 0"; costText
    // goes on to the estimate in both cases.
    for (const auto &response : ResponseUsage::counted(messages))
        sum += response.message->costUSD.value_or(0);
    return sum;
}

ListPriceEstimate listPriceEstimate(std::span<const ResponseEntry> responses)
{
    ListPriceEstimate estimate;
    QSet<QString> unpriced;
    for (const auto &entry : responses) {
        // Without this, a response that used no tokens could put its model on the unpriced list.
        if (entry.usage.totalTokens() < 1)
            continue;
        const auto price = entry.model ? cost(entry.usage, *entry.model) : std::nullopt;
        if (price) {
            estimate.total += *price;
            estimate.priced = true;
        } else {
            unpriced.insert(entry.model.value_or(QStringLiteral("unknown model")));
        }
        // Parts that ran on other models are priced at those models' own rates, and a missing
        // price is noted under the side model's name.
        for (const auto &[model, usage] : entry.usage.otherModelUsages()) {
            if (const auto side = cost(usage, model))
                estimate.total += *side;
            else
                unpriced.insert(model);
        }
    }
    // The set drops repeated names but has no order, hence the sort.
    estimate.unpriced = QStringList(unpriced.cbegin(), unpriced.cend());
    estimate.unpriced.sort();
    return estimate;
}

QString costText(double loggedCost, std::span<const ResponseEntry> responses)
{
    if (loggedCost > 0)
        return QString::asprintf("$%.2f", loggedCost);
    const ListPriceEstimate estimate = listPriceEstimate(responses);
    // A partly priced list still gives a figure, with the gaps named: a total of 1.234 without a
    // price for model m reads "≈ $1.23 at API list prices (without m)".
    if (estimate.priced) {
        QString text = QString::asprintf("≈ $%.2f at API list prices", estimate.total);
        if (!estimate.unpriced.isEmpty())
            text += QStringLiteral(" (without ") + estimate.unpriced.join(QStringLiteral(", ")) + u')';
        return text;
    }
    if (!estimate.unpriced.isEmpty())
        return QStringLiteral("no price for ") + estimate.unpriced.join(QStringLiteral(", "));
    return QStringLiteral("–");
}

QString modelsText(std::span<const ChatMessage> messages, std::span<const ResponseEntry> responses)
{
    QHash<QString, qint64> counts;
    for (const auto &entry : responses) {
        if (entry.model && !entry.model->startsWith(u'<'))
            counts[*entry.model] += 1;
    }
    // When no response names a usable model, the assistant messages are counted instead, so the
    // shares are then of messages, not of responses.
    if (counts.isEmpty()) {
        for (const auto &message : messages) {
            if (message.role == MessageRole::Assistant && message.model && !message.model->startsWith(u'<'))
                counts[*message.model] += 1;
        }
    }
    qint64 total = 0;
    for (const qint64 count : std::as_const(counts))
        total += count;
    if (total == 0)
        return QStringLiteral("–");
    QStringList items;
    for (const auto &[model, count] : ranked(counts)) {
        // Each share is rounded by itself, so the row need not add up to 100: counts of 150 and 1
        // give "99%" and "<1%".
        const double share = 100.0 * double(count) / double(total);
        items << model + QStringLiteral(" (") + (share < 1 ? QStringLiteral("<1") : QString::asprintf("%.0f", share))
                + QStringLiteral("%)");
    }
    return items.join(QStringLiteral(", "));
}

QString notFromModelText(std::span<const ChatMessage> messages)
{
    QSet<QString> seen;
    QHash<QString, qint64> labels;
    for (const auto &message : messages) {
        // The first message with a given id decides the label; later ones with that id are
        // skipped.
        if (!message.model || !message.model->startsWith(u'<') || seen.contains(message.id))
            continue;
        seen.insert(message.id);
        // An error code without a wording of its own is shown with spaces for underscores, so
        // "some_error" becomes "some error".
        QString label;
        if (!message.apiError)
            label = QStringLiteral("no reply needed");
        else if (*message.apiError == u"rate_limit")
            label = QStringLiteral("usage limit");
        else if (*message.apiError == u"authentication_failed")
            label = QStringLiteral("login error");
        else if (*message.apiError == u"invalid_request")
            label = QStringLiteral("rejected request");
        else if (*message.apiError == u"server_error")
            label = QStringLiteral("connection lost");
        else
            label = QString(*message.apiError).replace(u'_', u' ');
        labels[label] += 1;
    }
    if (labels.isEmpty())
        return QStringLiteral("–");
    QStringList items;
    for (const auto &[label, count] : ranked(labels))
        items << QString::number(count) + u' ' + label;
    return items.join(QStringLiteral(", "));
}

QString spanText(double seconds)
{
    // Hours are computed from the whole minutes: 3599 seconds give "59 min", and 5430 seconds give
    // 90 minutes, "1.5 h".
    const qint64 minutes = qint64(seconds / 60.0); // cut toward zero
    if (minutes > 59)
        return QString::asprintf("%.1f h", double(minutes) / 60.0);
    return QString::number(minutes) + QStringLiteral(" min");
}

QHash<QString, QString> statisticRows(std::span<const ChatMessage> messages,
                                      const std::optional<std::vector<ResponseEntry>> &records,
                                      const std::vector<std::vector<ChatMessage>> *subagents)
{
    // Records that are present but empty still replace the messages' responses; the token row then
    // says that nothing was recorded.
    const std::vector<ResponseEntry> entries = records ? *records : responseEntries(messages);
    const UsageTotals total = sums(entries);
    QHash<QString, QString> rows;
    rows.insert(kMessages, messagesText(messages));
    rows.insert(kTokens, tokensText(total, !entries.empty()));
    rows.insert(kCache, cacheText(total));
    rows.insert(kCost, costText(loggedCost(messages), entries));
    rows.insert(kModels, modelsText(messages, entries));
    rows.insert(kNotFromModel, notFromModelText(messages));

    std::optional<Date> earliest;
    std::optional<Date> latest;
    // Scans for both ends rather than taking the first and last message, so neither the order nor
    // undated messages matter.
    for (const auto &message : messages) {
        if (!message.timestamp)
            continue;
        if (!earliest || *message.timestamp < *earliest)
            earliest = message.timestamp;
        if (!latest || *message.timestamp > *latest)
            latest = message.timestamp;
    }
    rows.insert(kStarted, earliest ? startedFormatter().string(*earliest) : QStringLiteral("–"));
    // The first dated message sets both ends, so testing earliest covers latest too.
    rows.insert(kSpan, earliest ? spanText(latest->secondsSince(*earliest)) : QStringLiteral("–"));
    // A null pointer leaves the row out, while an empty list gives "none".
    if (subagents)
        rows.insert(kSubagents, subagentsText(messages, *subagents));
    return rows;
}

} // namespace kestrune::SessionInfo
