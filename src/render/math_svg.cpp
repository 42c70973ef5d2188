/*
 * Turns one SVG into a tree of flat SVG documents and paints that tree recursively. A first pass
 * over the text notes which operators are stretched; a second pass, with a single forward reader
 * shared by all levels of recursion, copies elements into the current document and starts a child
 * document at each cut. Each cut leaves an empty group with an id in the parent, and drawing asks
 * QSvgRenderer for the transform at that id to place the child. Both passes must meet operators in
 * the same order, because they are matched by index alone. Parsing fills the tree completely
 * before drawing, which only reads it.
 */
#include "render/math_svg.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");

// Presentation attributes that a cut-out document must carry, since it no longer inherits them.
const QString kInheritedNames[] = {QStringLiteral("fill"), QStringLiteral("stroke"), QStringLiteral("stroke-width")};
// The group around everything that a document draws.
const QString kContentId = QStringLiteral("kestrune-content");

bool isOperator(const QXmlStreamReader &reader)
{
    return reader.name() == u"g" && reader.attributes().value(QLatin1String("data-mml-node")) == u"mo";
}

// Whether each operator (<g data-mml-node="mo">), in document order, is stretched: MathJax draws a tall
// delimiter, a brace or a long arrow from pieces, its extenders as nested <svg> elements of the operator.
std::vector<bool> stretchedOperators(const QByteArray &svg)
{
    std::vector<bool> stretched;
    std::vector<qsizetype> open; // for each open element, its operator's index, or -1
    QXmlStreamReader reader(svg);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // Checked before this element's own entry is pushed, while back() still describes its
            // parent.
            if (reader.name() == u"svg" && !open.empty() && open.back() >= 0)
                stretched[std::size_t(open.back())] = true;
            const bool operatorElement = isOperator(reader);
            if (operatorElement)
                stretched.push_back(false);
            open.push_back(operatorElement ? qsizetype(stretched.size()) - 1 : -1);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        default:
            break;
        }
    }
    return stretched;
}

// Accepts spaces, commas or a mix: "0,-750 2000 1000" gives x 0, y -750, width 2000, height 1000.
// Anything but four numbers gives nothing.
std::optional<QRectF> parseViewBox(QStringView text)
{
    const auto parts = text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    qreal values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Written as a negated test so that NaN is refused too. fitted() and draw() divide by the
    // width and height, so zero must not get through.
    if (!(values[2] > 0 && values[3] > 0))
        return std::nullopt;
    return QRectF(values[0], values[1], values[2], values[3]);
}

// A length in ex ("2.262ex") from an attribute or a style property.
std::optional<qreal> exLength(QStringView text)
{
    text = text.trimmed();
    if (!text.endsWith(u"ex"))
        return std::nullopt;
    bool ok = false;
    const qreal value = text.chopped(2).toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// The first declaration with this name decides, even when its value is not in ex, which gives
// nothing. In "vertical-align: -0.566ex; min-width: 20ex", asking for min-width gives 20.
std::optional<qreal> styleProperty(QStringView style, QStringView name)
{
    for (const QStringView declaration : style.tokenize(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon > 0 && declaration.first(colon).trimmed() == name)
            return exLength(declaration.sliced(colon + 1));
    }
    return std::nullopt;
}

// A viewport length: a number, or a percentage (or nothing, meaning 100%) of whole.
qreal viewportLength(QStringView text, qreal whole)
{
    text = text.trimmed();
    if (text.isEmpty())
        return whole;
    if (text.endsWith(u'%'))
        return text.chopped(1).toDouble() / 100 * whole;
    if (text.endsWith(u"px"))
        text.chop(2);
    // Text that is not a number gives 0, and draw() skips a viewport without a positive width and
    // height.
    return text.toDouble();
}

// Where a view box lands in a viewport under preserveAspectRatio.
QRectF fitted(const QRectF &box, const QRectF &viewport, QStringView preserveAspectRatio)
{
    const auto words = preserveAspectRatio.trimmed().split(u' ', Qt::SkipEmptyParts);
    const QStringView align = words.isEmpty() ? QStringView(u"xMidYMid") : words.first();
    // Each axis is scaled by itself to fill the viewport, so proportions may change.
    if (align == u"none")
        return viewport;
    const bool slice = words.size() > 1 && words[1] == u"slice";
    const qreal sx = viewport.width() / box.width();
    const qreal sy = viewport.height() / box.height();
    const qreal scale = slice ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size = box.size() * scale;
    const auto offset = [&](QStringView axis, qreal room) {
        if (align.contains(axis.toString() + QStringLiteral("Min")))
            return 0.0;
        if (align.contains(axis.toString() + QStringLiteral("Max")))
            return room;
        return room / 2;
    };
    return QRectF(QPointF(viewport.x() + offset(u"x", viewport.width() - size.width()),
                          viewport.y() + offset(u"Y", viewport.height() - size.height())),
                  size);
}

} // namespace

// A cut-out child with the viewport it is drawn in. Copies of a MathSvg share these through
// pointers to const, so a child must be complete before it is added to m_nested.
struct MathSvg::Nested {
    QString id;
    qreal x = 0;
    qreal y = 0;
    // Width and height stay text because a percentage needs the enclosing view box;
    // viewportLength() resolves them when drawing.
    QString width;
    QString height;
    QString preserveAspectRatio;
    // MathJax lets tables and their tags spill out of their viewports, and clips everything else.
    bool clip = true;
    MathSvg content;
};

class MathSvgParser {
public:
    explicit MathSvgParser(QByteArrayView svg)
        : m_svg(svg.toByteArray()), m_stretched(stretchedOperators(m_svg)), m_reader(m_svg)
    {
    }

    std::optional<MathSvg> parseRoot()
    {
        while (!m_reader.atEnd()) {
            if (m_reader.readNext() == QXmlStreamReader::StartElement) {
                if (m_reader.name() != u"svg")
                    return std::nullopt;
                MathSvg root;
                const QXmlStreamAttributes attributes = m_reader.attributes();
                const QStringView style = attributes.value(QLatin1String("style"));
                // CSS gives a negative vertical-align to what hangs below the baseline, so
                // "-0.566ex" becomes a depth of 0.566.
                root.m_depthInEx = -styleProperty(style, u"vertical-align").value_or(0);
                if (const auto box = parseViewBox(attributes.value(QLatin1String("viewBox")))) {
                    root.m_viewBox = *box;
                    root.m_ownViewBox = true;
                } else {
                    // A full-width equation: drawn at its narrowest.
                    const auto width = styleProperty(style, u"min-width");
                    const auto height = exLength(attributes.value(QLatin1String("height")));
                    if (!width || !height || !(*width > 0 && *height > 0))
                        return std::nullopt;
                    // At 8 pixels to the ex, a min-width of 20ex and a height of 5.5ex give a view
                    // box of 160 by 44.
                    root.m_viewBox = QRectF(0, 0, *width * MathSvg::kExPixels, *height * MathSvg::kExPixels);
                }
                if (!readBody(root, {}))
                    return std::nullopt;
                return root;
            }
        }
        return std::nullopt;
    }

private:
    using Inherited = std::vector<QXmlStreamAttribute>;

    // Reads the element just read, up to its end, into into, whose view box is set: the contents of an <svg>
    // element, or with opening, the element itself, written first.
    bool readBody(MathSvg &into, const Inherited &inherited, const QXmlStreamAttributes *opening = nullptr)
    {
        // The writer keeps a pointer to m_document, so into must stay where it is until this call
        // returns. Nested documents meet this by living on the heap before they are filled.
        QXmlStreamWriter writer(&into.m_document);
        writer.writeStartElement(QStringLiteral("svg"));
        writer.writeDefaultNamespace(kSvgNamespace);
        const QRectF box = into.m_viewBox;
        writer.writeAttribute(QStringLiteral("viewBox"), QStringLiteral("%1 %2 %3 %4")
                                                             .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()));
        writer.writeStartElement(QStringLiteral("g"));
        writer.writeAttribute(QStringLiteral("id"), kContentId);
        // These go on the content group, so that elements without such an attribute of their own
        // look as they did under their former ancestors. Transforms are not copied: draw() gets
        // them from the placeholder.
        for (const QXmlStreamAttribute &attribute : inherited)
            writer.writeAttribute(attribute.name().toString(), attribute.value().toString());

        // One entry for each open element, on top of the base entry with what the document itself
        // inherits. A nested readBody() has its own stack and consumes its element's end tag, so
        // this one stays in step with the reader.
        std::vector<Inherited> stack{inherited};
        if (opening)
            writeStartElement(writer, *opening, stack);
        // Without opening, the end tag of the <svg> pops the base entry and leaves 0. With
        // opening, the operator has its own entry above the base, so its end tag leaves 1.
        const std::size_t end = opening ? 1 : 0;
        while (!m_reader.atEnd()) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QXmlStreamAttributes attributes = m_reader.attributes();
                if (m_reader.name() == u"svg") {
                    if (!readNested(into, writer, attributes, stack.back()))
                        return false;
                    break;
                }
                // The counter moves on for every operator, stretched or not, and before its
                // contents are read, which is the order stretchedOperators() numbered them in.
                if (isOperator(m_reader) && m_operators < m_stretched.size() && m_stretched[m_operators++]) {
                    if (!readStretched(into, writer, attributes, stack.back()))
                        return false;
                    break;
                }
                writeStartElement(writer, attributes, stack);
                break;
            }
            case QXmlStreamReader::EndElement:
                stack.pop_back();
                if (stack.size() == end) {
                    // Closes everything still open: the content group and the <svg>, and with
                    // opening the operator's group too.
                    writer.writeEndDocument();
                    return true;
                }
                writer.writeEndElement();
                break;
            case QXmlStreamReader::Characters:
                if (!m_reader.isWhitespace())
                    writer.writeCharacters(m_reader.text().toString());
                break;
            default:
                break;
            }
        }
        // The input ended or broke before the closing tag. The failure passes up through every
        // level, so no partial document is returned.
        return false;
    }

    // Writes the element just read, and pushes what its children inherit.
    void writeStartElement(QXmlStreamWriter &writer, const QXmlStreamAttributes &attributes,
                           std::vector<Inherited> &stack)
    {
        writer.writeStartElement(m_reader.name().toString());
        writer.writeAttributes(attributes);
        // MathJax draws table rules with widths from its style sheet, which QtSvg never sees.
        const bool rule = (m_reader.name() == u"line" && attributes.hasAttribute(QLatin1String("data-line")))
            || (m_reader.name() == u"rect" && attributes.hasAttribute(QLatin1String("data-frame")));
        if (rule && !attributes.hasAttribute(QLatin1String("stroke-width"))) {
            writer.writeAttribute(QStringLiteral("stroke-width"), QStringLiteral("70"));
            writer.writeAttribute(QStringLiteral("fill"), QStringLiteral("none"));
        }
        Inherited current = stack.back();
        for (const QString &name : kInheritedNames) {
            if (!attributes.hasAttribute(name))
                continue;
            // The outer value is removed first, so each name occurs once; a repeated attribute on
            // the content group would make the document malformed.
            std::erase_if(current, [&](const QXmlStreamAttribute &a) { return a.name() == name; });
            current.emplace_back(name, attributes.value(name).toString());
        }
        stack.push_back(std::move(current));
    }

    // The stretched operator just read, cut out whole: a document drawn where the operator was, in the same
    // units (its view box is its viewport).
    bool readStretched(MathSvg &into, QXmlStreamWriter &writer, const QXmlStreamAttributes &attributes,
                       const Inherited &inherited)
    {
        auto nested = std::make_shared<MathSvg::Nested>();
        nested->id = QStringLiteral("kestrune-nested-%1").arg(into.m_nested.size());
        nested->width = QStringLiteral("1");
        nested->height = QStringLiteral("1");
        // The operator's drawing reaches far outside its 1 by 1 box, which serves only to make the
        // mapping an identity.
        nested->clip = false;
        nested->content.m_viewBox = QRectF(0, 0, 1, 1);
        nested->content.m_ownViewBox = true;
        nested->content.m_stretchedOperator = true;
        // The placeholder carries no transform. The operator's own goes into the cut-out document
        // with its other attributes, and the renderer reports only those of the placeholder's
        // ancestors, so each applies once.
        writer.writeEmptyElement(QStringLiteral("g"));
        writer.writeAttribute(QStringLiteral("id"), nested->id);
        if (!readBody(nested->content, inherited, &attributes))
            return false;
        into.m_nested.push_back(std::move(nested));
        return true;
    }

    bool readNested(MathSvg &into, QXmlStreamWriter &writer, const QXmlStreamAttributes &attributes,
                    const Inherited &inherited)
    {
        const auto box = parseViewBox(attributes.value(QLatin1String("viewBox")));
        if (!box)
            return false;
        auto nested = std::make_shared<MathSvg::Nested>();
        // Ids are unique within one document only. Children found further down go into the nested
        // document's list, so this number is also the index at which the element is added below.
        nested->id = QStringLiteral("kestrune-nested-%1").arg(into.m_nested.size());
        nested->x = attributes.value(QLatin1String("x")).toDouble();
        nested->y = attributes.value(QLatin1String("y")).toDouble();
        nested->width = attributes.value(QLatin1String("width")).toString();
        nested->height = attributes.value(QLatin1String("height")).toString();
        nested->preserveAspectRatio = attributes.value(QLatin1String("preserveAspectRatio")).toString();
        nested->clip = !(attributes.hasAttribute(QLatin1String("data-table")) || attributes.hasAttribute(QLatin1String("data-labels")));
        nested->content.m_viewBox = *box;
        nested->content.m_ownViewBox = true;
        writer.writeEmptyElement(QStringLiteral("g"));
        writer.writeAttribute(QStringLiteral("id"), nested->id);
        if (!readBody(nested->content, inherited))
            return false;
        into.m_nested.push_back(std::move(nested));
        return true;
    }

    // The order of these members matters: m_stretched and m_reader are both initialised from
    // m_svg, so it must be declared first.
    QByteArray m_svg;
    std::vector<bool> m_stretched;
    std::size_t m_operators = 0; // operators read so far
    QXmlStreamReader m_reader;
};

std::optional<MathSvg> MathSvg::parse(QByteArrayView svg)
{
    return MathSvgParser(svg).parseRoot();
}

std::optional<QRectF> MathSvg::inkBounds() const
{
    QSvgRenderer renderer(m_document);
    if (!renderer.isValid())
        return std::nullopt;
    // Placeholders are empty groups, so nested documents do not count towards the bounds.
    const QRectF bounds = renderer.boundsOnElement(kContentId);
    return bounds.isEmpty() ? std::nullopt : std::optional(bounds);
}

QPointF MathSvg::pixelAlignment(const QPainter &painter, const QSvgRenderer &renderer, const QTransform &toTarget) const
{
    for (const auto &nested : m_nested) {
        const auto ink = nested->content.inkBounds();
        if (!ink)
            continue;
        const QRectF &box = nested->content.m_viewBox;
        const QRectF viewport(nested->x, nested->y, viewportLength(nested->width, m_viewBox.width()),
                              viewportLength(nested->height, m_viewBox.height()));
        // Must place the extender just as draw() does, or the stroke would be aligned for a
        // position it is not drawn at.
        const QRectF placed = fitted(box, viewport, nested->preserveAspectRatio);
        QTransform toViewport;
        toViewport.translate(placed.x(), placed.y());
        toViewport.scale(placed.width() / box.width(), placed.height() / box.height());
        toViewport.translate(-box.x(), -box.y());
        // QTransform products apply from left to right: the extender's units, its viewport, the
        // operator's document, the target, then device pixels.
        const QTransform toDevice = toViewport * renderer.transformForElement(nested->id) * toTarget
            * painter.deviceTransform();
        // Under rotation or shear the stroke has no edge along the pixel grid, so nothing is
        // moved.
        if (toDevice.type() > QTransform::TxScale || !painter.deviceTransform().isInvertible())
            return {};
        // An extender stretches along its length; its stroke lies across it.
        const QRectF stroke = toDevice.mapRect(*ink);
        const bool upright = stroke.height() > stroke.width();
        const qreal edge = upright ? stroke.left() : stroke.top();
        // At most half a pixel either way: an edge at 10.3 gives -0.3. If the painter scales by 2,
        // that becomes a move of -0.15 in its units.
        const qreal shift = std::round(edge) - edge;
        const QTransform toPainter = painter.deviceTransform().inverted();
        // Subtracting the mapped origin leaves a pure displacement, without the painter's own
        // translation.
        return toPainter.map(upright ? QPointF(shift, 0) : QPointF(0, shift)) - toPainter.map(QPointF(0, 0));
    }
    return {};
}

bool MathSvg::draw(QPainter &painter, const QRectF &target) const
{
    QSvgRenderer renderer(m_document);
    if (!renderer.isValid())
        return false;
    QTransform toTarget;
    toTarget.translate(target.x(), target.y());
    toTarget.scale(target.width() / m_viewBox.width(), target.height() / m_viewBox.height());
    // The calls apply in reverse, so the view box's corner moves to the origin first. With y -750,
    // height 1000 and a target 20 high at 0, the baseline y = 0 lands at 15.
    toTarget.translate(-m_viewBox.x(), -m_viewBox.y());
    painter.save();
    if (m_stretchedOperator)
        painter.translate(pixelAlignment(painter, renderer, toTarget));
    renderer.render(&painter, target);
    bool drawn = true;
    for (const auto &nested : m_nested) {
        painter.save();
        // Combined with the current transform, not set in its place, which keeps the alignment
        // move and the enclosing levels' placement.
        painter.setTransform(renderer.transformForElement(nested->id) * toTarget, true);
        // Percentages are of the enclosing viewport, which is this document's view box.
        const QRectF viewport(nested->x, nested->y, viewportLength(nested->width, m_viewBox.width()),
                              viewportLength(nested->height, m_viewBox.height()));
        if (viewport.width() > 0 && viewport.height() > 0) {
            if (nested->clip)
                painter.setClipRect(viewport, Qt::IntersectClip);
            // The draw call stands before the && so that the remaining parts are still painted
            // after one has failed.
            drawn = nested->content.draw(painter, fitted(nested->content.m_viewBox, viewport,
                                                          nested->preserveAspectRatio))
                && drawn;
        }
        painter.restore();
    }
    painter.restore();
    return drawn;
}

} // namespace kestrune
