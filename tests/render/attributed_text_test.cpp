/*
 * Checks that attributed text keeps its runs minimal: neighbours with equal attributes form one
 * run, and edits split or rejoin runs as needed. Texts are put together in a builder, edited there
 * and turned into an AttributedText, whose layout is then compared as a short string. Both the
 * characters and the runs are checked, since an edit can get one right and the other wrong.
 */
#include "render/attributed_text.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TextAttributes colored(ColorRole role)
{
    TextAttributes attributes;
    attributes.foreground = TextColor{role};
    return attributes;
}

// "label:start+length" for every run, to compare run layouts at a glance.
QString describe(const AttributedText &text)
{
    QStringList parts;
    for (const auto &run : text.runs()) {
        // The role appears as its enum number, -1 without a foreground. The expected strings rely
        // on Label being 0, Link 3 and Separator 4, so reordering ColorRole changes them.
        const int role = run.attributes().foreground ? int(run.attributes().foreground->role) : -1;
        parts << QStringLiteral("%1:%2+%3").arg(role).arg(run.start).arg(run.length);
    }
    return parts.join(u' ');
}

TEST(AttributedText, AppendMergesEqualNeighboursAndSkipsEmptyText)
{
    AttributedTextBuilder builder;
    builder.append(u"ab", colored(ColorRole::Label));
    // The empty Link text must leave no run behind, or "ab" and "cd" could not merge into 0:0+4.
    builder.append(u"", colored(ColorRole::Link));
    builder.append(u"cd", colored(ColorRole::Label));
    builder.append(u"ef", colored(ColorRole::Link));
    builder.append(AttributedText(QStringLiteral("gh"), colored(ColorRole::Link)));
    const AttributedText text = builder.take();
    EXPECT_EQ(text.string(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(describe(text), QStringLiteral("0:0+4 3:4+4"));
    EXPECT_EQ(text.attributesAt(5).foreground->role, ColorRole::Link);
    // take() leaves the builder empty.
    EXPECT_TRUE(builder.isEmpty());
}

TEST(AttributedText, EditsSplitAndRejoinRuns)
{
    // Makes a fresh builder for each case, so no edit sees another's result. Its layout is 0:0+6
    // 3:6+5.
    const auto base = [] {
        AttributedTextBuilder builder;
        builder.append(u"hello ", colored(ColorRole::Label)).append(u"world", colored(ColorRole::Link));
        return builder;
    };
    struct Case {
        const char *name;
        std::function<void(AttributedTextBuilder &)> edit;
        QString string;
        QString runs;
    };
    // Positions are start and length. Replacing 3 characters at 4 removes "o w"; the Link-coloured
    // "XY" then joins "orld" into one run of 2 + 4 = 6. Plain text has no style of its own: "W"
    // takes that of the "w" it replaces, and "!" at the end that of the run before it. A default
    // TextColor prints as 0, like Label.
    const Case cases[] = {
        {"restyle inside one run", [](auto &b) { b.updateAttributes(1, 2, [](auto &a) { a.foreground = TextColor{ColorRole::Separator}; }); },
         QStringLiteral("hello world"), QStringLiteral("0:0+1 4:1+2 0:3+3 3:6+5")},
        {"restyle across runs to one style", [](auto &b) { b.updateAttributes(0, 11, [](auto &a) { a.foreground = TextColor{}; }); },
         QStringLiteral("hello world"), QStringLiteral("0:0+11")},
        {"replace across the run boundary", [](auto &b) { b.replace(4, 3, AttributedText(QStringLiteral("XY"), colored(ColorRole::Link))); },
         QStringLiteral("hellXYorld"), QStringLiteral("0:0+4 3:4+6")},
        {"insert plain text takes the replaced style", [](auto &b) { b.replace(6, 1, QStringView(u"W")); },
         QStringLiteral("hello World"), QStringLiteral("0:0+6 3:6+5")},
        {"insert at the end", [](auto &b) { b.replace(11, 0, QStringView(u"!")); },
         QStringLiteral("hello world!"), QStringLiteral("0:0+6 3:6+6")},
        {"delete a whole run", [](auto &b) { b.replace(0, 6, AttributedText()); },
         QStringLiteral("world"), QStringLiteral("3:0+5")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AttributedTextBuilder builder = base();
        c.edit(builder);
        const AttributedText text = builder.build();
        EXPECT_EQ(text.string(), c.string);
        EXPECT_EQ(describe(text), c.runs);
    }
}

TEST(AttributedText, MidKeepsTheAttributesOfItsRange)
{
    AttributedTextBuilder builder;
    builder.append(u"abc", colored(ColorRole::Label)).append(u"def", colored(ColorRole::Link));
    const AttributedText text = builder.take();
    // The range takes "c" and "d" from two runs, and run starts count from the new text: 0 and 1.
    EXPECT_EQ(describe(text.mid(2, 2)), QStringLiteral("0:0+1 3:1+1"));
    // A length past the end is cut to what is there, and a start right at the end gives empty
    // text.
    EXPECT_EQ(text.mid(1, 100).string(), QStringLiteral("bcdef"));
    EXPECT_TRUE(text.mid(6, 1).isEmpty());
    EXPECT_EQ(text.mid(0, 6), text);
    // Equality covers the runs, not just the characters.
    EXPECT_NE(text, AttributedText(QStringLiteral("abcdef"), colored(ColorRole::Label)));
}

} // namespace
} // namespace kestrune
