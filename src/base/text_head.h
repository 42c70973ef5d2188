#pragma once

#include <QString>
#include <QStringView>

#include <span>
#include <string_view>

namespace kestrune {

// The first UTF-16 units of a text made of UTF-8 pieces (views into a parsed document or a database row),
// converting no more of them than it keeps: lists show a few thousand characters of a title, and a store
// may hold a prompt of megabytes. The head is exactly the start of the text QString::fromUtf8 gives for the
// joined pieces, never ending between the halves of a surrogate pair. Thread: any (a value).
class TextHead {
public:
    enum class Spaces {
        Keep,
        Trim, // the head of the text as QString::trimmed() gives it
    };

    explicit TextHead(qsizetype limit, Spaces spaces = Spaces::Keep);

    void append(std::string_view utf8);
    void append(QStringView text);

    // The head; empty when the whole text is (after trimming).
    [[nodiscard]] QString take();

private:
    void appendConverted(QStringView text);
    // Text past the limit: only looked at, never converted.
    template<typename Text>
    void overflow(Text rest);

    QString m_head;
    qsizetype m_limit;
    Spaces m_spaces;
    bool m_started = false;    // trimming: a unit other than a space has been kept
    bool m_full = false;       // the head holds `limit` units
    bool m_overflowed = false; // text went on past the limit
    bool m_textGoesOn = false; // trimming: text other than spaces follows the head
};

// Whether the UTF-8 text is empty or white space only (as QChar::isSpace counts it), told without converting it.
[[nodiscard]] bool isSpaces(std::string_view utf8);

// The first `limit` UTF-16 units of the pieces joined by separator.
[[nodiscard]] QString textHead(std::span<const std::string_view> pieces, QStringView separator, qsizetype limit,
                               TextHead::Spaces spaces = TextHead::Spaces::Keep);
[[nodiscard]] QString textHead(std::string_view utf8, qsizetype limit, TextHead::Spaces spaces = TextHead::Spaces::Keep);

} // namespace kestrune
