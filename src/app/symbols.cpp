/*
 * Symbol names are translated through a table read from a resource, and the icon found there is
 * recoloured and rasterised. Agent marks skip the table: their letters and colour come from an
 * array indexed by kind, and are painted directly. Both kinds of pixmap are kept in static caches
 * that are never emptied, keyed by everything that affects the pixels.
 */
#include "app/symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace kestrune {
namespace {

// Parsed on the first call and kept. A line counts only if it has exactly two space-separated
// fields, and a repeated symbol takes its last line. If the resource cannot be opened, the table
// stays empty and no symbol has an icon.
const QHash<QString, QString> &symbolTable()
{
    static const auto table = [] {
        QHash<QString, QString> result;
        QFile file(QStringLiteral(":/kestrune/symbols.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        while (!file.atEnd()) {
            const auto line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            const auto fields = line.split(u' ', Qt::SkipEmptyParts);
            if (fields.size() == 2)
                result.insert(fields[0], fields[1]);
        }
        return result;
    }();
    return table;
}

struct AgentStyle {
    const char *mark;
    QRgb color;
};

// One entry per kind in the kinds' order.
constexpr AgentStyle kAgentStyles[] = {
    {"Cl", 0xffc96442}, {"Cx", 0xff10a37f}, {"Ge", 0xff4285f4}, {"Oc", 0xff52525b}, {"Ai", 0xff15803d},
    {"Q", 0xffd97706},  {"Ag", 0xff7b61ff}, {"Cn", 0xff0e7c86}, {"Cb", 0xff6c5ce7}, {"Co", 0xff1f6feb},
    {"Cp", 0xff8957e5}, {"Cr", 0xffe5484d}, {"Cu", 0xff3f3f46}, {"Fo", 0xffea580c}, {"Go", 0xff57534e},
    {"Gk", 0xff27272a}, {"Ki", 0xff0284c7}, {"Kr", 0xff9046ff}, {"OH", 0xffb7791f}, {"OI", 0xff64748b},
    {"Pe", 0xff16a34a}, {"Qw", 0xff615ced}, {"?", 0xff8e8e93},
};
// Checks the number of entries but not their order: a kind inserted in the middle of the enum
// needs its entry at the same place here.
static_assert(std::size(kAgentStyles) == Agent::kProviderTypeCount);

} // namespace

QString Symbols::iconSetName(const QString &symbol)
{
    return symbolTable().value(symbol);
}

QPixmap Symbols::pixmap(const QString &symbol, const QColor &color, int size, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    // The colour goes in with its alpha, so the faded pixmap of a disabled icon gets an entry of
    // its own.
    const auto cacheKey = symbol + u'|' + QString::number(color.rgba(), 16) + u'|' + QString::number(size) + u'|'
        + QString::number(devicePixelRatio);
    if (const auto it = cache.constFind(cacheKey); it != cache.cend())
        return *it;

    const auto name = iconSetName(symbol);
    QPixmap result;
    QFile file(QStringLiteral(":/lucide/") + name + QStringLiteral(".svg"));
    if (!name.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // The set draws with "currentColor"; the renderer has no current colour, so the colour goes in.
        auto svg = file.readAll();
        // HexRgb leaves out the alpha, which the painter's opacity applies below.
        svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        QImage image(QSize(size, size) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setOpacity(color.alphaF());
            renderer.render(&painter);
        }
        // Set only after rendering, so that the drawing fills the image in device pixels: size 16
        // at ratio 2 is drawn across 32, then counts as 16 logical pixels.
        image.setDevicePixelRatio(devicePixelRatio);
        result = QPixmap::fromImage(image);
    }
    // A null result is stored too, so a symbol without an icon is not looked up again.
    cache.insert(cacheKey, result);
    return result;
}

QIcon Symbols::icon(const QString &symbol, const QColor &color, int size)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1;
    QIcon icon;
    icon.addPixmap(pixmap(symbol, color, size, ratio), QIcon::Normal);
    auto faded = color;
    // Scales the colour's own alpha, so a translucent colour fades further: 0.8 becomes 0.28.
    faded.setAlphaF(color.alphaF() * 0.35);
    icon.addPixmap(pixmap(symbol, faded, size, ratio), QIcon::Disabled);
    return icon;
}

QString agentMark(Agent::ProviderType type)
{
    return QString::fromLatin1(kAgentStyles[std::size_t(type)].mark);
}

QColor agentColor(Agent::ProviderType type)
{
    return QColor::fromRgba(kAgentStyles[std::size_t(type)].color);
}

QPixmap agentIcon(Agent::ProviderType type, int size, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    const auto cacheKey = QString::number(int(type)) + u'|' + QString::number(size) + u'|'
        + QString::number(devicePixelRatio);
    if (const auto it = cache.constFind(cacheKey); it != cache.cend())
        return *it;

    QImage image(QSize(size, size) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, unlike in Symbols::pixmap, so the box, corners and font below are in
    // logical pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(agentColor(type));
        const QRectF box(0, 0, size, size);
        painter.drawRoundedRect(box, size * 0.22, size * 0.22);
        const auto mark = agentMark(type);
        QFont font;
        font.setBold(true);
        // Two letters need a smaller font than one: at size 16 they get 8 pixels against 9. Below
        // 6 pixels the size stops shrinking.
        font.setPixelSize(qMax(6, int(size * (mark.size() > 1 ? 0.5 : 0.62))));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, mark);
    }
    const auto pixmap = QPixmap::fromImage(image);
    cache.insert(cacheKey, pixmap);
    return pixmap;
}

QIcon applicationIcon()
{
    return QIcon(QStringLiteral(":/kestrune/kestrune.svg"));
}

} // namespace kestrune
