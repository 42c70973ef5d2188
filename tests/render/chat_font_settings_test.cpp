#include "render/chat_font_settings.h"

#include "base/notification_center.h"
#include "base/user_defaults.h"
#include "render/thread_fonts.h"

#include <QFile>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>

#include <thread>

// Where a sanitizer replaces the heap, its own count of the bytes in use.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace kestrune {
namespace {

// Bytes the heap has handed out and not taken back, over the whole process.
qint64 heapInUse()
{
    if (__sanitizer_get_current_allocated_bytes)
        return qint64(__sanitizer_get_current_allocated_bytes());
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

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

// The threads that render, lay out and typeset measure text with the bundled fonts, each with fonts of its own. A font
// registered by its path inside the resources is read whole into every such thread, which keeps that copy: some
// 400 KB a font, each page of it faulted in, for each thread.
TEST(ChatFontSettings, AThreadMeasuringTextKeepsNoCopyOfTheFont)
{
    const QFont font = ChatFontSettings::resolve(Family::SourceSans, 14).bodyFont;
    const qint64 fontFile = QFile(QStringLiteral(":/kestrune/fonts/SourceSans3-Regular.ttf")).size();
    ASSERT_GT(fontFile, 100'000);
    qint64 held = 0;
    std::thread([&] {
        const qint64 before = heapInUse();
        QTextLayout layout(QStringLiteral("Measured on a thread of its own"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        EXPECT_EQ(layout.glyphRuns().value(0).rawFont().familyName(), QStringLiteral("Source Sans 3"));
        held = heapInUse() - before; // the thread's fonts are still held here
        releaseThreadFonts();
    }).join();
    EXPECT_LT(held, fontFile);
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
