/*
 * Builds styled placeholder text for a pane with no session and turns a loaded transcript into one
 * Markdown string. Neither function keeps state. The Markdown is assembled row by row from the
 * transcript's display rows, so grouped tool activity appears as one section, and its dates follow
 * the default locale and local time zone.
 */
#include "chat/chat_export.h"

#include <QLocale>
#include <QDateTime>

namespace kestrune::ChatExport {

AttributedText emptyStateText(const QFont &baseFont)
{
    ParagraphStyle paragraph;
    paragraph.alignment = Qt::AlignHCenter;
    paragraph.paragraphSpacing = 8;
    TextAttributes title;
    title.font = baseFont;
    title.font->setPixelSize(15);
    title.foreground = TextColor{ColorRole::TertiaryLabel};
    title.paragraphStyle = paragraph;
    // Copying after the title is complete gives the hint the same colour and paragraph style; only
    // the pixel size differs.
    TextAttributes hint = title;
    hint.font->setPixelSize(12);
    AttributedTextBuilder builder;
    builder.append(QString::fromUtf8(kNoSessionTitle), title);
    builder.append(QString::fromUtf8(kNoSessionHint), hint);
    return builder.take();
}

std::optional<QString> markdown(const ChatTranscript *transcript, const std::optional<Agent::Session> &shown,
                                QStringView home)
{
    // The null tests come first because the later ones dereference both values.
    if (!transcript || !shown || transcript->session().key() != shown->key() || transcript->isEmpty())
        return std::nullopt;
    const QLocale locale;
    QString text = QStringLiteral("# ") + transcript->project().displayPath(home) + QStringLiteral(" — ")
        + transcript->session().id() + QStringLiteral("\n\n");
    for (const auto &row : transcript->messages()) {
        text += QStringLiteral("## ");
        if (row.role == MessageRole::User)
            text += QStringLiteral("You");
        else
            text += row.model ? *row.model : QStringLiteral("Assistant");
        if (row.timestamp)
            text += QStringLiteral(" · ") + locale.toString(row.timestamp->toDateTime().toLocalTime(), QLocale::ShortFormat);
        text += QStringLiteral("\n\n") + row.text() + QStringLiteral("\n\n");
    }
    return text;
}

} // namespace kestrune::ChatExport
