/*
 * Checks MessageTextView by measuring it, painting it into an image and sending it mouse events.
 * The texts are put together with AttributedTextBuilder, and the character positions in the tests
 * are counted by hand from those strings, so editing a string means recounting. Tests that click
 * or paint first ask height() for a width and resize the view to it, so that the rectangles they
 * ask for lie inside the widget. Links act through the process-wide MessageTextServices, which
 * tests replace and ServicesGuard puts back.
 */
#include "app/message_text_view.h"

#include "app/desktop_alerts.h"
#include "app/theme.h"
#include "fake_commits.h"

#include "render/chat_font_settings.h"
#include "render/image_attachment.h"
#include "render/table_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace kestrune {
namespace {


// The font follows the current chat settings. The language comes back in the copy test as the word
// after the opening fence.
TextAttributes codeAttributes()
{
    TextAttributes attributes;
    attributes.font = ChatFontSettings::current().codeFont;
    attributes.codeLanguage = QStringLiteral("cpp");
    return attributes;
}

// Both variants hold the same characters, so a difference in height comes from the attributes
// alone. U+2028 breaks the line without starting a new paragraph, which keeps the two statements
// in one block.
AttributedText textEndingIn(bool codeBlock)
{
    AttributedTextBuilder builder;
    builder.append(u"Some words before the block.\n", noAttributes());
    builder.append(QStringLiteral("int a;\u2028int b;"),
                   codeBlock ? codeAttributes() : TextAttributes{});
    return builder.take();
}

AttributedText paragraphs(int count)
{
    AttributedTextBuilder builder;
    TextAttributes spaced; // a fractional spacing, so that block bottoms are not whole points
    spaced.paragraphStyle = ParagraphStyle{.paragraphSpacing = 2.25};
    for (int i = 0; i < count; ++i)
        builder.append(QStringLiteral("Paragraph %1 of a long message.\n").arg(i), spaced);
    return builder.take();
}

// A new QImage has undefined pixels, so it is filled first. DrawChildren alone leaves out the
// widget's window background: what the view does not paint itself stays white, and tests can
// compare with white.
QImage grab(MessageTextView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Sends press and release at one point straight to the view, so the window need not be shown or
// active and the handlers have run when this returns. The release names no held buttons, because
// that field gives the state after the event.
void click(MessageTextView &view, QPointF point)
{
    QMouseEvent press(QEvent::MouseButtonPress, point, view.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, view.mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &release);
}

TEST(MessageTextView, TrailingCodeBlockCountsItsLowerMargin)
{
    MessageTextView view;
    view.setText(textEndingIn(false));
    const qreal plain = view.height(600);
    view.setText(textEndingIn(true));
    const qreal withCode = view.height(600);
    // The order is height, then resize, then rectangles. withCode is a whole number, as checked
    // below, so the cast to int cuts nothing off.
    view.resize(600, int(withCode));
    const auto lastLine = view.rectForCharacterRange({view.text().length() - 1, 1});
    ASSERT_TRUE(lastLine);
    EXPECT_GE(withCode, lastLine->bottom() + MessageTextView::kCodeBlockMargin);
    EXPECT_GT(withCode, plain);
    EXPECT_EQ(withCode, std::ceil(withCode));
    // The background is painted under the code, across the whole width, and not under the prose.
    const QImage image = grab(view);
    // x 598 is far to the right of the short code lines, so a colour there can only be the block's
    // background.
    EXPECT_NE(image.pixelColor(598, int(lastLine->center().y())), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(598, 2), QColor(Qt::white));
}

// height() with a limit stops at the first block bottom past it, here between 400 and 440.
// collapsedHeight() instead counts the lines that fit and rounds the result up.
TEST(MessageTextView, LimitAndCollapsedHeights)
{
    MessageTextView view;
    view.setText(paragraphs(60));
    const qreal full = view.height(600);
    const qreal limited = view.height(600, 400);
    EXPECT_GT(limited, 400);
    EXPECT_LT(limited, 440);
    EXPECT_LT(limited, full);
    // The stop is a block bottom, not rounded.
    const auto firstLine = view.rectForCharacterRange({0, 1});
    ASSERT_TRUE(firstLine);
    EXPECT_NE(limited, std::ceil(limited));

    // Two paragraphs end before the limit, so it must change nothing.
    view.setText(paragraphs(2));
    EXPECT_EQ(view.height(600, 400), view.height(600));

    // Collapsed: whole lines within the limit; a line 0.5 points past it still counts.
    const qreal bottom = firstLine->bottom();
    EXPECT_EQ(view.collapsedHeight(600, bottom - 0.5), std::ceil(bottom));
    EXPECT_EQ(view.collapsedHeight(600, bottom - 0.6), 0);
    EXPECT_EQ(view.collapsedHeight(600, 1), 0);
    // Without text both heights are 0, not the height of one blank line.
    MessageTextView empty;
    EXPECT_EQ(empty.height(600), 0);
    EXPECT_EQ(empty.collapsedHeight(600, 100), 0);
}

// An image's thumbnail is decoded for a view that shows it, never for one that only measures rows ahead of the
// reader: the image's size is known without it.
TEST(MessageTextView, OnlyAViewThatShowsAnImageDecodesItsThumbnail)
{
    // The three bytes are no real image. The size is handed over beside them, so the height can be
    // known without decoding.
    const auto picture = std::make_shared<ImageAttachment>(ImageBlock{QByteArray("png"), QSize(400, 300)});
    TextAttributes image;
    image.attachment = picture;
    AttributedTextBuilder builder;
    builder.append(u"A picture: ", noAttributes());
    builder.append(QStringView(&kAttachmentCharacter, 1), image);
    const AttributedText text = builder.take();
    MessageTextView measurer;
    // Set before the text, because taking the text is what starts a decode in an ordinary view.
    measurer.setMeasuringOnly(true);
    // The counter is shared by the whole process, so only its growth from here is compared.
    const int before = ImageAttachment::decodesStarted();
    measurer.setText(text);
    EXPECT_GE(measurer.height(600), picture->displaySize().height()) << "measured without the image's height";
    EXPECT_EQ(ImageAttachment::decodesStarted(), before);
    MessageTextView shown;
    shown.setText(text);
    // setText() alone starts the decode: this view is neither shown nor painted.
    EXPECT_EQ(ImageAttachment::decodesStarted(), before + 1);
}

// "Read file.txt" fills positions 0 to 12 and carries the key. The line break at 13 and the words
// below it carry none.
TEST(MessageTextView, ToggleClickReportsItsKeyAlsoOnTheLastCharactersRightHalf)
{
    AttributedTextBuilder builder;
    TextAttributes header;
    header.toolToggle = QStringLiteral("call:toolu_1");
    builder.append(u"Read file.txt", header);
    builder.append(u"\nplain text below", noAttributes());
    MessageTextView view;
    view.setText(builder.take());
    view.resize(600, int(view.height(600)));
    std::vector<QString> toggled;
    view.onToggleCall = [&](const QString &key) { toggled.push_back(key); };

    const auto last = view.rectForCharacterRange({12, 1});
    ASSERT_TRUE(last);
    // On the right half the nearest gap between characters is the one after the t. Looking up
    // position 13 from there would find the line break, which has no key, and the click would be
    // lost.
    click(view, QPointF(last->right() - 0.5, last->center().y()));
    click(view, QPointF(last->left() + 1, last->center().y()));
    // Position 16 is the a of "plain", outside the header, so this click must add nothing to the
    // list.
    const auto below = view.rectForCharacterRange({16, 1});
    ASSERT_TRUE(below);
    click(view, below->center());
    EXPECT_EQ(toggled, (std::vector<QString>{"call:toolu_1", "call:toolu_1"}));
}

// Widget and handler in one, so that a view placed somewhere below it can find it among its
// parents. Returning true tells the view that the request was taken.
class FakeLinkHandler final : public QWidget, public MessageLinkHandler {
public:
    bool openCommit(const CommitLink &commit) override
    {
        commits.push_back(commit.sha());
        return true;
    }
    bool openTranscript(const TranscriptLinkRequest &request) override
    {
        // A link without a tool id is recorded as an empty string, so it still counts as one
        // request.
        transcripts.push_back(request.link().toolUseId.value_or(QString()));
        return true;
    }
    std::vector<QString> commits;
    std::vector<QString> transcripts;
};

// Puts the default services back even when a failed ASSERT leaves the test early. The lambdas a
// test installs refer to its local variables, so they must not stay installed after it.
class ServicesGuard {
public:
    ~ServicesGuard() { MessageTextServices::setCurrent(MessageTextServices::defaults()); }
};

// Web and mail links go to the web opener, file links to the file opener, and the app's own two
// schemes to the handler among the parents. Links with other schemes, or with none, are dropped
// without a call.
TEST(MessageTextView, LinksGoOnlyWhereTheirSchemeAllows)
{
    ServicesGuard guard;
    std::vector<QString> files;
    std::vector<QString> web;
    MessageTextServices services = MessageTextServices::defaults();
    const testing::OneKnownCommit commit;
    // The commit lookup uses a fixed list in place of a real repository, so a well-formed link to
    // an unlisted commit or folder is refused.
    services.commitLink = [&](const QUrl &url) { return CommitLink::fromUrl(url, commit.known); };
    // The comma expression records the link and then returns true, which reports it as opened, so
    // no alert follows.
    services.openFile = [&](const QUrl &url) { return files.push_back(url.toLocalFile()), true; };
    services.openWeb = [&](const QUrl &url) { return web.push_back(url.toString()), true; };
    MessageTextServices::setCurrent(services);

    FakeLinkHandler window;
    QWidget middle(&window); // requests travel past widgets that are no handlers
    auto *view = new MessageTextView(&middle);

    const QString deadbeef = QStringLiteral("deadbee1deadbee1deadbee1deadbee1deadbee1");
    // The four numbers are the calls expected at each target. No row has more than one, so a link
    // that reached two places would fail.
    const struct {
        QString link;
        int commits, transcripts, files, web;
    } cases[] = {
        {"https://example.com/a", 0, 0, 0, 1},
        {"http://example.com", 0, 0, 0, 1},
        {"mailto:someone@example.com", 0, 0, 0, 1},
        {"file:///tmp/picture.png", 0, 0, 1, 0},
        {commit.link(), 1, 0, 0, 0},
        {commit.link(deadbeef), 0, 0, 0, 0}, // git does not know it
        {CommitLink::url(commit.kSha, QStringLiteral("/elsewhere"))->toString(), 0, 0, 0, 0},
        {commit.link().replace(QLatin1String("kestrune-commit"), QLatin1String("KESTRUNE-COMMIT")), 0, 0, 0, 0},
        {"kestrune-open:transcript?tool=toolu_9", 0, 1, 0, 0},
        {"kestrune-open:transcript?tool=../../etc", 0, 0, 0, 0}, // does not parse
        {"javascript:alert(1)", 0, 0, 0, 0},
        {"ftp://example.com/file", 0, 0, 0, 0},
        {"smb://host/share", 0, 0, 0, 0},
        {"vscode://file/tmp/a", 0, 0, 0, 0},
        {"no scheme at all", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Emptied for each link, so the counts below belong to that link alone.
        window.commits.clear();
        window.transcripts.clear();
        files.clear();
        web.clear();
        view->activateLink(c.link);
        EXPECT_EQ(int(window.commits.size()), c.commits) << qPrintable(c.link);
        EXPECT_EQ(int(window.transcripts.size()), c.transcripts) << qPrintable(c.link);
        EXPECT_EQ(int(files.size()), c.files) << qPrintable(c.link);
        EXPECT_EQ(int(web.size()), c.web) << qPrintable(c.link);
    }
    EXPECT_TRUE(files.empty());

    // A real click on a file link reaches the file opener; a drag over it selects instead.
    AttributedTextBuilder builder;
    builder.append(u"see ", noAttributes());
    TextAttributes link;
    link.link = QUrl::fromLocalFile(QStringLiteral("/tmp/notes.md"));
    builder.append(u"notes.md", link);
    view->setText(builder.take());
    view->resize(600, int(view->height(600)));
    // "see " takes positions 0 to 3, so position 6 is the t of "notes.md", well inside the link.
    const auto target = view->rectForCharacterRange({6, 1});
    ASSERT_TRUE(target);
    click(*view, target->center());
    EXPECT_EQ(files, std::vector<QString>{QStringLiteral("/tmp/notes.md")});
}

// A web link that no program opens (the offscreen platform opens none) is no silent click: an alert says
// so and offers to copy the link.
TEST(MessageTextView, ALinkNothingOpensSaysSo)
{
    ServicesGuard guard;
    // The defaults keep the real alert in place, so the test can look for an actual message box
    // under the window.
    MessageTextServices::setCurrent(MessageTextServices::defaults());
    QWidget window;
    auto *view = new MessageTextView(&window);
    window.show();
    const QString link = QStringLiteral("https://example.com/a?b=1");
    view->activateLink(link);
    QMessageBox *alert = window.findChild<QMessageBox *>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't open the link"));
    EXPECT_TRUE(alert->informativeText().endsWith("\n\n" + link)) << alert->informativeText().toStdString();
    QAbstractButton *copy = nullptr;
    // Keeps the button found so far when the label does not match, so copy stays null only if none
    // does.
    for (QAbstractButton *button : alert->buttons())
        copy = button->text() == QStringLiteral("Copy Link") ? button : copy;
    ASSERT_TRUE(copy);
    QApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), link);
    // Deferred deletes are normally carried out by a running event loop. The test has none, so
    // they are delivered by hand before looking for the alert again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window.findChild<QMessageBox *>()) << "the alert closes";

    // A file link that no file manager shows says so too; one that is shown raises nothing.
    MessageTextServices services = MessageTextServices::defaults();
    // Captured by reference: the installed services are a copy, but their lambda still reads this
    // variable, so setting it later changes the answer.
    bool opens = false;
    services.openFile = [&](const QUrl &) { return opens; };
    QStringList alerts;
    services.showAlert = [&](QWidget *parent, const Alert &shown) {
        // The alert belongs to the top-level window and not to the text view inside it.
        EXPECT_EQ(parent, &window);
        alerts << shown.message + " | " + shown.informative;
    };
    MessageTextServices::setCurrent(services);
    view->activateLink(QStringLiteral("file:///tmp/notes.md"));
    // An ASSERT, because the lines below index the list.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("No file manager found | ")));
    EXPECT_TRUE(alerts[0].endsWith(QStringLiteral("\n\n/tmp/notes.md")));
    opens = true;
    view->activateLink(QStringLiteral("file:///tmp/notes.md"));
    EXPECT_EQ(alerts.size(), 1);
}

TEST(MessageTextView, FindRangesArePaintedAndCleared)
{
    AttributedTextBuilder builder;
    builder.append(u"needle in a haystack\n", noAttributes());
    TableBlock table;
    table.header = {AttributedText(QStringLiteral("Name")), AttributedText(QStringLiteral("Value"))};
    table.rows = {{AttributedText(QStringLiteral("needle")), AttributedText(QStringLiteral("1"))}};
    TextAttributes attachment;
    attachment.attachment = std::make_shared<TableAttachment>(table);
    builder.append(QString(QChar(kAttachmentCharacter)), attachment);
    MessageTextView view;
    view.setText(builder.take());
    view.resize(600, int(view.height(600)));
    // The first line has 20 characters and a line break, so the table's single character stands at
    // 21 and the whole text is 22 long.
    const qsizetype tableAt = 21;

    const QImage before = grab(view);
    const auto word = view.rectForCharacterRange({0, 6});
    // Cells are numbered row by row with the header first: Name 0, Value 1, needle 2, 1 is cell 3.
    // Cell 9 does not exist, and the range from 20 to 30 runs past the end, so both give no
    // rectangle.
    const auto cell = view.rectForTableCell(2, tableAt);
    ASSERT_TRUE(word && cell);
    EXPECT_FALSE(view.rectForTableCell(9, tableAt));
    EXPECT_FALSE(view.rectForCharacterRange({20, 10}));

    // The first list marks ranges of the text itself, the second ranges inside a cell: the table's
    // position, the cell number, and the range within that cell.
    view.setFindHighlights({{0, 6}, {100, 5}}, {{tableAt, 2, {0, 6}}});
    EXPECT_EQ(view.findHighlights().size(), 2u); // the range past the end is kept, not painted
    ASSERT_TRUE(view.tableFindHighlights(tableAt));
    EXPECT_EQ(view.tableFindHighlights(tableAt)->value(2).size(), 1u);
    const QImage found = grab(view);
    // Leaves out a pixel at each edge, so that a change just beside the rectangle does not count
    // as one inside it.
    const auto changedIn = [&](const QImage &a, const QImage &b, const QRectF &rect) {
        for (int y = int(rect.top()) + 1; y < int(rect.bottom()); ++y) {
            for (int x = int(rect.left()) + 1; x < int(rect.right()); ++x) {
                if (a.pixel(x, y) != b.pixel(x, y))
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(changedIn(before, found, *word));
    EXPECT_TRUE(changedIn(before, found, *cell));

    view.clearFindHighlights();
    EXPECT_TRUE(view.findHighlights().empty());
    EXPECT_FALSE(view.tableFindHighlights(tableAt));
    // Compares whole images: clearing must bring back each pixel, not only those under the two
    // matches.
    EXPECT_EQ(grab(view), before);

    // The current match is drawn apart from the others, and goes with the text.
    view.setFindHighlights({{0, 6}}, {}, MessageTextView::Range{0, 6});
    // Compared with found and not with before, since an ordinary highlight would differ from the
    // plain text as well.
    EXPECT_TRUE(changedIn(found, grab(view), *word));
    // Setting even the same text drops the highlights, as their ranges belong to the text they
    // were found in.
    view.setText(view.text());
    EXPECT_FALSE(view.currentFindHighlight());
    EXPECT_EQ(grab(view), before);
}

// A table inside a list item or a quote is laid out in the indented width: its cells are found there too.
TEST(MessageTextView, TableCellsOfAnIndentedTableAreWhereTheTableDrawsThem)
{
    TableBlock table;
    table.header = {AttributedText(QStringLiteral("Key")), AttributedText(QStringLiteral("Meaning"))};
    const QString words = QStringLiteral("a cell with enough words to wrap onto more lines when the table is narrow");
    for (int row = 0; row < 4; ++row)
        table.rows.push_back({AttributedText(QStringLiteral("k%1").arg(row)), AttributedText(words)});
    auto attachment = std::make_shared<TableAttachment>(table);
    TextAttributes indented;
    // Both indents are 120, so of the 420 points of width the table gets 300.
    indented.paragraphStyle = ParagraphStyle{.firstLineHeadIndent = 120, .headIndent = 120};
    indented.attachment = attachment;
    AttributedTextBuilder builder;
    builder.append(u"- a list item\n", noAttributes());
    builder.append(QString(QChar(kAttachmentCharacter)), indented);
    MessageTextView view;
    view.setText(builder.take());
    const qreal width = 420;
    view.resize(int(width), int(view.height(width)));
    // "- a list item" is 13 characters and its line break the 14th, so the table's character is at
    // 14.
    const qsizetype tableAt = 14;
    const auto box = view.rectForCharacterRange({tableAt, 1});
    ASSERT_TRUE(box);
    const auto metrics = attachment->metrics(width - 120);
    EXPECT_NEAR(box->height(), metrics.size.height(), 1) << "the box is the table at the indented width";
    // If the table came out the same at 300 and at 420, the test would pass even with the indent
    // ignored.
    ASSERT_NE(metrics, attachment->metrics(width)) << "the widths must wrap differently for this test";
    // Two header cells and four rows of two make ten cells, so the last one is 9. An error in the
    // row heights adds up to its largest there.
    const qsizetype lastCell = 2 + 4 * 2 - 1;
    const auto cell = view.rectForTableCell(lastCell, tableAt);
    const auto expected = TableBlockView::cellRect(lastCell, table.header, table.rows, metrics.columnWidths,
                                                   metrics.rowHeights);
    ASSERT_TRUE(cell && expected);
    // cellRect() counts from the table's own corner and the view from its own, so the expected
    // cell is moved by the corner of the box.
    EXPECT_EQ(*cell, expected->translated(box->topLeft()));
    EXPECT_LE(cell->bottom(), box->bottom() + 0.5);
}

TEST(MessageTextView, CopyPutsTheCopyTextOfTheSelection)
{
    AttributedTextBuilder builder;
    builder.append(u"Intro\n", noAttributes());
    builder.append(QStringLiteral("a();\u2028b();"), codeAttributes());
    MessageTextView view;
    view.setText(builder.take());
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // Copying with no selection must leave the clipboard alone, not empty it.
    view.copy(); // nothing selected
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    // Starts in the middle of "Intro" and runs to the end, 12 characters. The prose is copied as
    // it stands, while the code gets its fence and language, and the U+2028 in it becomes an
    // ordinary line break.
    view.setSelection({3, view.text().length() - 3});
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ro\n```cpp\na();\nb();\n```"));
    view.setText(AttributedText(QStringLiteral("new")));
    // The old selection could reach past the end of the new text, so setText() drops it.
    EXPECT_EQ(view.selection().length, 0);
}


TEST(MessageTextView, TheRightClickMenuCopiesAndSelectsAll)
{
    MessageTextView view;
    view.setText(AttributedText(QStringLiteral("words to copy")));
    // Fills the given menu and lists its labels, with "(off)" after disabled entries, so one
    // comparison covers the order, the wording and the state.
    const auto actions = [&view](QMenu &menu) {
        view.contextMenu().fill(menu);
        QStringList shown;
        for (const QAction *action : menu.actions())
            shown << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return shown;
    };
    QMenu empty;
    EXPECT_EQ(actions(empty), QStringList({"Copy (off)", "Select All"}));
    empty.actions().at(1)->trigger();
    EXPECT_EQ(view.selection(), (MessageTextView::Range{0, 13}));
    // A second menu is filled after the selection, because the entries take their state when the
    // menu is filled.
    QMenu selected;
    EXPECT_EQ(actions(selected), QStringList({"Copy", "Select All"}));
    selected.actions().at(0)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("words to copy"));
}

TEST(MessageTextView, FollowsItsPaletteUnlessAnAppearanceIsSet)
{
    AttributedTextBuilder builder;
    builder.append(u"Words", noAttributes());
    QWidget parent;
    // The view sets no palette of its own, so it inherits each change made to the parent.
    parent.setPalette(Theme::lightPalette());
    auto *view = new MessageTextView(&parent);
    view->setText(builder.take());
    view->resize(200, int(view->height(200)));
    // The darkest pixel on the middle row, which crosses the word. grab() paints on white, so dark
    // text gives a low value and light text stays high.
    const auto inkOf = [&] {
        const QImage image = grab(*view);
        int darkest = 255;
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, image.height() / 2)));
        return darkest;
    };
    EXPECT_EQ(view->textPalette().appearance(), Appearance::Light);
    EXPECT_LT(inkOf(), 100);
    parent.setPalette(Theme::darkPalette());
    EXPECT_EQ(view->textPalette().appearance(), Appearance::Dark);
    EXPECT_GT(inkOf(), 100) << "white text on the white test background";
    // From here on the set appearance wins. The parent changes its palette once more below, and
    // the view must not follow it.
    view->setAppearance(Appearance::Light);
    parent.setPalette(Theme::darkPalette().color(QPalette::Window).darker());
    EXPECT_EQ(view->textPalette().appearance(), Appearance::Light);
}

} // namespace
} // namespace kestrune
