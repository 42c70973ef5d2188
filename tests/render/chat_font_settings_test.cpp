#include "render/chat_font_settings.h"

#include "base/notification_center.h"
#include "base/user_defaults.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Family = ChatFontSettings::Family;

TEST(ChatFontSettings, LoadFallsBackAndClamps)
{
    struct Case {
        const char *name;
        std::function<void(UserDefaults &)> store;
        Family family;
        double size;
    };
    const Case cases[] = {
        {"nothing stored", [](UserDefaults &) {}, Family::SourceSans, 14},
        {"unknown family", [](UserDefaults &d) { d.setString(QStringLiteral("chatFontFamily"), QStringLiteral("Comic")); }, Family::SourceSans, 14},
        {"system family", [](UserDefaults &d) { d.setString(QStringLiteral("chatFontFamily"), QStringLiteral("system")); }, Family::System, 14},
        {"open sans", [](UserDefaults &d) { d.setString(QStringLiteral("chatFontFamily"), QStringLiteral("Open Sans")); }, Family::OpenSans, 14},
        {"size too large", [](UserDefaults &d) { d.setNumber(QStringLiteral("chatFontSize"), 30); }, Family::SourceSans, 18},
        {"size too small", [](UserDefaults &d) { d.setNumber(QStringLiteral("chatFontSize"), 8); }, Family::SourceSans, 11},
        {"size as integer", [](UserDefaults &d) { d.setInteger(QStringLiteral("chatFontSize"), 16); }, Family::SourceSans, 16},
        {"size as text", [](UserDefaults &d) { d.setString(QStringLiteral("chatFontSize"), QStringLiteral("16")); }, Family::SourceSans, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
        c.store(defaults);
        const ChatFontSettings loaded = ChatFontSettings::load(defaults);
        EXPECT_EQ(loaded.family, c.family);
        EXPECT_EQ(loaded.size, c.size);
    }
}

TEST(ChatFontSettings, SaveWritesUnclampedValuesThatLoadReadsBack)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    ChatFontSettings::save(Family::OpenSans, 20, defaults);
    EXPECT_EQ(defaults.string(QStringLiteral("chatFontFamily")), QStringLiteral("Open Sans"));
    EXPECT_EQ(defaults.number(QStringLiteral("chatFontSize")), 20.0);
    EXPECT_EQ(ChatFontSettings::load(defaults), (ChatFontSettings{Family::OpenSans, 18}));
}

TEST(ChatFontSettings, ResolvesTheBundledFontsInPixels)
{
    const auto typography = ChatFontSettings::resolve(Family::SourceSans, 14);
    EXPECT_EQ(QFontInfo(typography.bodyFont).family(), QStringLiteral("Source Sans 3"));
    EXPECT_EQ(typography.bodyFont.pixelSize(), 14);
    EXPECT_EQ(QFontInfo(typography.codeFont).family(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(typography.codeFont.pixelSize(), 12);
    EXPECT_EQ(typography.codeBoldFont.weight(), QFont::DemiBold);
    EXPECT_EQ(QFontInfo(ChatFontSettings::bodyFont(Family::OpenSans, 15, ChatFontSettings::Weight::Semibold)).family(),
              QStringLiteral("Open Sans"));
    // The system family is whatever the desktop uses, at the same size.
    EXPECT_EQ(ChatFontSettings::bodyFont(Family::System, 13, ChatFontSettings::Weight::Regular).pixelSize(), 13);
}

// Emoji are drawn with the colour emoji font: by the chat's bundled fonts even for the faces that a
// black-and-white look-alike would have offered first, and by the desktop's fonts (the sidebar's, the
// system family's) for the emoji that theirs lack.
TEST(ChatFontSettings, EmojiFallBackToTheColourEmojiFont)
{
    struct Case {
        QFont font;
        QString text;
    };
    std::vector<Case> cases{{QGuiApplication::font(), QStringLiteral(u"a 🚀 ✅ b")}};
    for (const Family family : ChatFontSettings::allFamilies()) {
        const auto typography = ChatFontSettings::resolve(family, 14);
        const QString text = family == Family::System ? QStringLiteral(u"a 🚀 b") : QStringLiteral(u"a 😀 b");
        for (const QFont &font : {typography.bodyFont, typography.codeFont, typography.codeBoldFont})
            cases.push_back({font, text});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.font.family().toStdString());
        QTextLayout layout(c.text, c.font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList families;
        for (const QGlyphRun &run : layout.glyphRuns())
            families.append(run.rawFont().familyName());
        EXPECT_TRUE(families.contains(QStringLiteral("Noto Color Emoji"), Qt::CaseInsensitive))
            << families.join(u',').toStdString();
    }
}

TEST(ChatFontSettings, UpdatePostsOnlyForARealChange)
{
    int posted = 0;
    const ObserverToken token = NotificationCenter::shared().addObserver(
        Notifications::chatTypographyChanged, [&](const Notification &) { ++posted; });
    const auto original = ChatFontSettings::current();

    ChatFontSettings::update(original.family, original.size);
    EXPECT_EQ(posted, 0);

    ChatFontSettings::update(original.family, 16);
    EXPECT_EQ(posted, 1);
    const auto changed = ChatFontSettings::current();
    EXPECT_EQ(changed.size, 16);
    EXPECT_EQ(changed.bodyFont.pixelSize(), 16);
    EXPECT_EQ(changed.codeFont.pixelSize(), 14);
    EXPECT_EQ(UserDefaults::standard().number(QStringLiteral("chatFontSize")), 16.0);
    // Levels 1 and 2 are two points larger; all headings are semibold.
    EXPECT_EQ(ChatFontSettings::headingFont(1).pixelSize(), 18);
    EXPECT_EQ(ChatFontSettings::headingFont(2).pixelSize(), 18);
    EXPECT_EQ(ChatFontSettings::headingFont(3).pixelSize(), 16);
    EXPECT_EQ(ChatFontSettings::headingFont(3).weight(), QFont::DemiBold);

    ChatFontSettings::update(original.family, original.size);
    EXPECT_EQ(posted, 2);
}

} // namespace
} // namespace kestrune
