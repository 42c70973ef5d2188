/*
 * Checks the Markdown export of a chat and the styled text shown when no session is selected. The
 * export test builds a transcript from hand-made rows and compares the result with a stored
 * fixture, so the fixture class first pins the locale and time zone. The other tests cover when
 * there is nothing to export and how the empty state is laid out.
 */
#include "chat/chat_export.h"

#include "kestrune_fixtures.h"

#include "transcript_fixture.h"

#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kestrune {
namespace {

// Without a time or model the message keeps the timestamp its constructor gave it and has no
// model, so a test can export rows that lack either.
ChatMessage row(const char *id, MessageRole role, const char *text, std::optional<double> time = {},
                std::optional<QString> model = {})
{
    ChatMessage message(QString::fromUtf8(id), role, MessageContent::text(QString::fromUtf8(text)));
    if (time)
        message.timestamp = Date(*time);
    message.model = std::move(model);
    return message;
}

// A pasted screenshot without words.
ChatMessage imageOnly(const char *id)
{
    ContentBlock image;
    image.type = QStringLiteral("image");
    ContentBlock::ImageSource source;
    source.type = QStringLiteral("base64");
    source.mediaType = QStringLiteral("image/png");
    source.data = QStringLiteral("iVBORw0KGgo=");
    image.source = source;
    return ChatMessage(QString::fromUtf8(id), MessageRole::User, MessageContent::blocks({image}));
}

// The id also goes into the file path, so sessions made from different ids differ in both.
Agent::Session session(const char *id)
{
    return Agent::Session(std::nullopt, QString::fromUtf8(id), QStringLiteral("/home/u/.claude/p/%1.jsonl").arg(id),
                          QStringLiteral("p"), Date(), Agent::ProviderType::Claude);
}

// A function that returns a value cannot use ASSERT_TRUE. If the file does not open, the failure
// is recorded and the test goes on with an empty text.
QString golden(const char *name)
{
    QFile file(QStringLiteral(KESTRUNE_FIXTURES "/chat/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

class ChatExportTest : public ::testing::Test {
protected:
    // The export is compared character by character, so whatever it formats by locale or local
    // time must not depend on the machine. tzset makes the C library read the changed TZ.
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(ChatExportTest, TheTranscriptAsMarkdown)
{
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/home/u/code/app"));
    const auto shown = session("0a1b2c3d-4e5f");
    // The rows differ in role, in having a time or model, and in content: Markdown characters, a
    // fenced code block, an image without text. A change in how one of them is written shows up as
    // a difference from the fixture.
    const std::vector<ChatMessage> rows{
        row("1", MessageRole::User, "Fix *the* build", 1772442000),
        row("2", MessageRole::Assistant, "Done:\n\n```sh\nmake\n```", 1772442060, QStringLiteral("claude-test")),
        imageOnly("3"),
        row("4", MessageRole::System, "A system note", std::nullopt, QStringLiteral("<synthetic>")),
        row("5", MessageRole::Tool, "tool output"),
    };
    const ChatTranscript transcript(shown, project, rows);
    const auto text = ChatExport::markdown(&transcript, shown, u"/home/u");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, golden("export.md"));
}

TEST_F(ChatExportTest, NothingUntilTheShownSessionHasRows)
{
    // The transcript has a row, so the first three refusals come from the missing transcript, the
    // missing session and the session mismatch. The last one has a matching session but no rows.
    const Agent::Project project(QStringLiteral("p"), QStringLiteral("/home/u/code/app"));
    const std::vector<ChatMessage> rows{row("1", MessageRole::User, "Hi")};
    const ChatTranscript transcript(session("a"), project, rows);
    EXPECT_FALSE(ChatExport::markdown(nullptr, session("a"), u"/home/u"));
    EXPECT_FALSE(ChatExport::markdown(&transcript, std::nullopt, u"/home/u"));
    // Another session was clicked and its load has not delivered yet.
    EXPECT_FALSE(ChatExport::markdown(&transcript, session("b"), u"/home/u"));
    const ChatTranscript empty(session("a"), project, {});
    EXPECT_FALSE(ChatExport::markdown(&empty, session("a"), u"/home/u"));
}

TEST(ChatExport, EmptyStateText)
{
    QFont font;
    const auto text = ChatExport::emptyStateText(font);
    EXPECT_EQ(text.string(), QStringLiteral("Select a session to view the conversation\nPress Ctrl+K to search all chats"));
    // The first and last characters stand for the two lines: 15 pixels for the prompt, 12 for the
    // shortcut hint below it.
    EXPECT_EQ(text.attributesAt(0).font->pixelSize(), 15);
    EXPECT_EQ(text.attributesAt(text.length() - 1).font->pixelSize(), 12);
    EXPECT_EQ(text.attributesAt(0).paragraphStyle->alignment, Qt::AlignHCenter);
}

} // namespace
} // namespace kestrune
