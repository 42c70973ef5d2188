#pragma once

#include "model/chat_message.h"

#include <QHash>

#include <optional>
#include <span>
#include <vector>

namespace kestrune {

// The API responses of a transcript with the token counts each one finally reached. Claude-Code-style
// transcripts write one response as several lines with one response id, and the lines do not carry the
// same counts: the output count grows from line to line (10, 10, 10, 430) and a first line may carry none.
// Summing every line counts a response several times; keeping its first line undercounts it.
// Thread: any (pure).
namespace ResponseUsage {

struct Response {
    // The response's first line that counts: its id, model, timestamp and logged cost stand for the response.
    const ChatMessage *message = nullptr;
    // That line's usage with each of the four counts (and the split of the cache writes) raised to the
    // largest any line of the response carries; the other fields are the last counting line's.
    TokenUsage usage;
};

enum class Minimum {
    OneToken, // lines whose four counts add up to less than 1 are no response
    None,     // every line with a usage is one
};

// The responses in the order of their first line. A response's id is the usage's messageId, else the
// message's id.
[[nodiscard]] std::vector<Response> counted(std::span<const ChatMessage> messages,
                                            Minimum minimum = Minimum::OneToken);

// The same grouping for lines that arrive in pieces, so that no piece need stay: it keeps each response's
// id and counts, and tells the caller which line opens a response. Thread: one owner.
class Grouping {
public:
    explicit Grouping(Minimum minimum = Minimum::OneToken) : m_minimum(minimum) {}

    struct Joined {
        size_t index = 0;   // of the response, in the order of first lines
        bool first = false; // the line opens the response
    };
    // The response the message's usage joins; nothing when it is no response line.
    [[nodiscard]] std::optional<Joined> add(const ChatMessage &message);
    // The lines that follow are another transcript's (a sub-agent's): a response they share with the ones
    // before by the API's id joins its copies there; one known only by its line's id is another response.
    void beginTranscript() { m_lineIndexOf.clear(); }

    // The response's usage as counted so far (see Response::usage).
    [[nodiscard]] const TokenUsage &usage(size_t index) const { return m_usages[index]; }
    [[nodiscard]] size_t size() const { return m_usages.size(); }

private:
    Minimum m_minimum;
    QHash<QString, qsizetype> m_indexOf;     // by the API's response id
    QHash<QString, qsizetype> m_lineIndexOf; // by the line's own id, where the usage names no response
    std::vector<TokenUsage> m_usages;
};

} // namespace ResponseUsage
} // namespace kestrune
