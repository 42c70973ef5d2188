/*
 * Follows a formula through message text: extraction swaps formulas for numbered placeholders, and
 * these then either turn back into dollar source or, in attributed text, become attachments
 * holding typeset images. The extraction tests work on plain strings; the attachment tests run
 * against a fake typesetter with predictable box sizes, which counts its calls so that caching
 * shows. The typesetter is shared state set through a global function, so the fixture installs a
 * fake before each test and removes it afterwards.
 */
#include "render/math_rendering.h"

#include "render/chat_font_settings.h"
#include "render/text_color.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A private-use code point: Unicode gives it no meaning, so ordinary text is unlikely to hold it.
const QString kMark = QStringLiteral(u"\uF8FF");

QString placeholder(QChar kind, int index)
{
    return kMark + kind + QString::number(index) + kMark;
}

TEST(MathExtraction, TakesFormulasAndLeavesEverythingElse)
{
    struct Case {
        const char *name;
        QString input;
        QString output;
        QStringList displays;
        QStringList inlines;
    };
    const QString d0 = placeholder(u'D', 0);
    const QString i0 = placeholder(u'I', 0);
    const QString i1 = placeholder(u'I', 1);
    // Where nothing is taken, the output equals the input and both lists stay empty. The two kinds
    // are numbered separately, so "display over lines" gives D0 and I0, not D0 and I1. "inline too
    // long" puts 202 characters between its dollars.
    const Case cases[] = {
        {"no dollar", QStringLiteral("plain"), QStringLiteral("plain"), {}, {}},
        {"prices", QStringLiteral("costs $5 and $10 today"), QStringLiteral("costs $5 and $10 today"), {}, {}},
        {"digits only", QStringLiteral("$42$"), QStringLiteral("$42$"), {}, {}},
        {"single letter", QStringLiteral("let $x$ be"), QStringLiteral("let ") + i0 + QStringLiteral(" be"), {}, {QStringLiteral("x")}},
        {"fraction", QStringLiteral("$\\frac{a}{b}$"), i0, {}, {QStringLiteral("\\frac{a}{b}")}},
        {"spaced with operator", QStringLiteral("$a = b$"), i0, {}, {QStringLiteral("a = b")}},
        {"display over lines", QStringLiteral("see $$\n\\sum_i x_i\n$$ and $y$"), QStringLiteral("see ") + d0 + QStringLiteral(" and ") + i0,
         {QStringLiteral("\\sum_i x_i")}, {QStringLiteral("y")}},
        {"empty display", QStringLiteral("$$  $$"), QStringLiteral("$$  $$"), {}, {}},
        {"inline code", QStringLiteral("`$x$` and $y$"), QStringLiteral("`$x$` and ") + i0, {}, {QStringLiteral("y")}},
        {"double backtick code", QStringLiteral("``a $x$ b`` $y$"), QStringLiteral("``a $x$ b`` ") + i0, {}, {QStringLiteral("y")}},
        {"fenced code", QStringLiteral("```\n$x$\n```"), QStringLiteral("```\n$x$\n```"), {}, {}},
        {"tilde fence", QStringLiteral("~~~\n$$x$$\n~~~"), QStringLiteral("~~~\n$$x$$\n~~~"), {}, {}},
        {"display overlapping code", QStringLiteral("$$a `b$$` c"), QStringLiteral("$$a `b$$` c"), {}, {}},
        {"inline across a line break", QStringLiteral("$a\nb$"), QStringLiteral("$a\nb$"), {}, {}},
        {"inline too long", u'$' + QString(201, u'a') + QStringLiteral("b$"), u'$' + QString(201, u'a') + QStringLiteral("b$"), {}, {}},
        {"two inlines", QStringLiteral("$a$ $b$"), i0 + u' ' + i1, {}, {QStringLiteral("a"), QStringLiteral("b")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractedMath extracted = extractMath(c.input);
        EXPECT_EQ(extracted.text, c.output);
        EXPECT_EQ(extracted.displays, c.displays);
        EXPECT_EQ(extracted.inlines, c.inlines);
        // Restoring gives back the formulas as typed (display formulas trimmed).
        if (c.displays.isEmpty()) {
            // The display case is left out because its formula comes back without the line breaks
            // next to the dollars. Inputs without a formula must survive the round trip too.
            EXPECT_EQ(restoreMathSource(extracted.text, extracted.displays, extracted.inlines), c.input);
        }
    }
}

TEST(MathExtraction, RestoresOutOfRangePlaceholdersAsEmptyFormulas)
{
    const QStringList displays{QStringLiteral("a")};
    // D0 is in range and gives "$$a$$". I3 points past the empty inline list and gives "$$", an
    // inline formula with nothing between its single dollars.
    EXPECT_EQ(restoreMathSource(placeholder(u'D', 0) + placeholder(u'I', 3), displays, {}), QStringLiteral("$$a$$$$"));
}

// Draws a filled box of a size that depends on the formula, in the colour asked for; fails on "\bad". A
// formula with "g" in it reaches 5 points below its baseline, others 1 point.
class FakeTypesetter final : public MathTypesetter {
public:
    std::optional<MathImage> typeset(const QString &latex, qreal fontSize, QColor color, Style style) override
    {
        // Counted before the failure check, so a failed attempt shows in the count as well.
        ++calls;
        lastFontSize = fontSize;
        lastStyle = style;
        if (latex.contains(QStringLiteral("\\bad")))
            return std::nullopt;
        // Ten pixels for each character of source and always 12 high: "x" gives 10 × 12, "\sum x"
        // with its six characters 60 × 12.
        QImage image(int(10 * latex.size()), 12, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return MathImage{image, latex.contains(u'g') ? 5.0 : 1.0};
    }
    int calls = 0;
    qreal lastFontSize = 0;
    Style lastStyle = Style::Text;
};

class MathAttachmentTest : public ::testing::Test {
protected:
    void SetUp() override { setMathTypesetter(m_typesetter); }
    void TearDown() override { setMathTypesetter(nullptr); }
    // GoogleTest makes a new fixture object for each test, so the counters start at zero. The
    // fixture keeps its own reference to read them after handing the typesetter over.
    std::shared_ptr<FakeTypesetter> m_typesetter = std::make_shared<FakeTypesetter>();
};

TEST_F(MathAttachmentTest, InsertsFormulasOutsideCodeAndRetriesFailures)
{
    AttributedTextBuilder text;
    TextAttributes codeAttributes;
    codeAttributes.codeInline = true;
    text.append(QStringLiteral("a ") + placeholder(u'I', 0) + QStringLiteral(" b "), TextAttributes{});
    // Under the inline code attribute the placeholder must turn back into "$y$" rather than become
    // an image.
    text.append(placeholder(u'I', 1), codeAttributes);
    text.append(QStringLiteral(" ") + placeholder(u'D', 0) + placeholder(u'I', 2), TextAttributes{});
    const QStringList displays{QStringLiteral("\\sum x")};
    const QStringList inlines{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("\\bad")};
    insertMathAttachments(text, displays, inlines);
    const AttributedText result = text.take();
    // The positions used below count from here: the inline formula is one character at 2, "$y$"
    // covers 6 to 8, the display formula is at 10 and the failed source starts at 11.
    EXPECT_EQ(result.string(), QStringLiteral(u"a \uFFFC b $y$ \uFFFC$\\bad$"));

    const auto inlineFormula = std::dynamic_pointer_cast<const MathAttachment>(result.attributesAt(2).attachment);
    ASSERT_TRUE(inlineFormula);
    EXPECT_EQ(inlineFormula->sourceText(), QStringLiteral("$x$"));
    EXPECT_TRUE(result.attributesAt(7).codeInline);
    const auto displayFormula = std::dynamic_pointer_cast<const MathAttachment>(result.attributesAt(10).attachment);
    ASSERT_TRUE(displayFormula);
    // The fake reports a depth of 1 for this formula, yet a display formula's box does not reach
    // below the baseline.
    EXPECT_EQ(displayFormula->descent(), 0);
    EXPECT_EQ(displayFormula->size(500), QSizeF(60, 12));
    EXPECT_EQ(m_typesetter->lastFontSize, 13.5); // the failing inline one came last
    const TextAttributes failed = result.attributesAt(11);
    EXPECT_EQ(failed.font, ChatFontSettings::current().codeFont);
    EXPECT_EQ(failed.foreground->role, ColorRole::SecondaryLabel);

    // A failure is not cached: the next rendering asks again.
    const int calls = m_typesetter->calls;
    EXPECT_FALSE(MathAttachment::make(QStringLiteral("\\bad"), false));
    EXPECT_EQ(m_typesetter->calls, calls + 1);
    // This formula succeeded during the insertion, in the same style, so it comes from the cache
    // and the count stays put.
    EXPECT_TRUE(MathAttachment::make(QStringLiteral("\\sum x"), true));
    EXPECT_EQ(m_typesetter->calls, calls + 1);
}

// An inline formula's box reaches 3.5 points below the baseline, blank below a shallower formula, so that
// the formula's baseline is the line's; a deeper formula's box reaches as deep as the formula.
TEST_F(MathAttachmentTest, InlineFormulasKeepTheirBaselineOnTheLine)
{
    const auto shallow = MathAttachment::make(QStringLiteral("x"), false);
    const auto deep = MathAttachment::make(QStringLiteral("g"), false);
    ASSERT_TRUE(shallow && deep);
    EXPECT_EQ(shallow->descent(), 3.5);
    // The fake's depth of 1 is filled up to 3.5, which adds 2.5 to the height of 12.
    EXPECT_EQ(shallow->size(500), QSizeF(10, 12 + 2.5));
    EXPECT_EQ(deep->descent(), 5);
    EXPECT_EQ(deep->size(500), QSizeF(10, 12));

    // The image sits at the top of the box; the blank is below it.
    QImage canvas(10, 15, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the alpha checks mean nothing without this.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    shallow->draw(painter, QRectF(QPointF(0, 0), shallow->size(500)), TextPalette::light());
    painter.end();
    // The image covers rows 0 to 11 and the blank starts at row 12, so row 11 is the last inked
    // one and row 13 lies in the blank.
    EXPECT_NE(canvas.pixelColor(5, 11).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(5, 13).alpha(), 0);
}

// Formula images keep no colour of the appearance they were made in: drawing in the dark palette after
// the light one shows the dark label colour, without typesetting again.
TEST_F(MathAttachmentTest, DrawsInTheColourOfThePaletteItIsDrawnWith)
{
    const auto formula = MathAttachment::make(QStringLiteral("x"), false);
    ASSERT_TRUE(formula);
    // The second light pass shows that drawing in the dark palette leaves no colour behind.
    for (const TextPalette *palette : {&TextPalette::light(), &TextPalette::dark(), &TextPalette::light()}) {
        QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        formula->draw(painter, QRectF(QPointF(0, 0), formula->size(100)), *palette);
        painter.end();
        // QColor's comparison includes the colour model, and pixelColor gives RGB, hence the
        // conversion.
        EXPECT_EQ(canvas.pixelColor(5, 5), palette->color(ColorRole::Label).toRgb());
    }
    // One call serves all three drawings. An image of "x" kept from an earlier test would make
    // this 0.
    EXPECT_EQ(m_typesetter->calls, 1);
}

} // namespace
} // namespace kestrune
