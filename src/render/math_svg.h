#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QSvgRenderer;
class QTransform;

namespace kestrune {

// An SVG document from MathJax, made drawable by QtSvg. QtSvg 6.4 stops reading at a nested <svg> element,
// which MathJax uses for stretched delimiters, braces, long arrows and equation tags, so every nested
// element is cut out into a document of its own and drawn at its place, inside its viewport, after the
// rest. An operator stretched from pieces (a tall bracket: its ends as glyphs, its middle as nested
// extenders) is cut out whole and moved by less than a pixel, so that its stroke starts on a device pixel:
// at one pixel a point a stroke of a pixel or so drawn between pixels would be two faint columns.
// Thread: any; immutable once parsed.
class MathSvg {
public:
    // Nothing when the document is not well-formed XML or has no root <svg> element.
    [[nodiscard]] static std::optional<MathSvg> parse(QByteArrayView svg);

    // The root's view box; for a root without one (MathJax's full-width equations with tags), its
    // viewport from its minimum width and its height, in pixels of kExPixels to the ex.
    [[nodiscard]] QRectF viewBox() const { return m_viewBox; }
    // How far the root reaches below its baseline, in ex; 0 when it does not say.
    [[nodiscard]] qreal depthInEx() const { return m_depthInEx; }
    // Whether the root had a view box of its own (its units are then thousandths of an em).
    [[nodiscard]] bool hasOwnViewBox() const { return m_ownViewBox; }

    // The view box mapped onto target, nested documents included. False when QtSvg rejects a part.
    bool draw(QPainter &painter, const QRectF &target) const;

    // Pixels per ex that MathJax is asked to typeset with.
    static constexpr qreal kExPixels = 8;

private:
    struct Nested;

    // The bounds of what the document draws, in its view box's units; nothing when it draws nothing.
    [[nodiscard]] std::optional<QRectF> inkBounds() const;
    // For a stretched operator drawn by renderer into painter: the move, in the painter's units, that puts
    // the stroke of its first extender on the device's pixel grid across the extender's length.
    [[nodiscard]] QPointF pixelAlignment(const QPainter &painter, const QSvgRenderer &renderer,
                                         const QTransform &toTarget) const;

    QByteArray m_document;  // the SVG with each nested <svg> replaced by an empty group of a known id
    std::vector<std::shared_ptr<const Nested>> m_nested;
    QRectF m_viewBox;
    qreal m_depthInEx = 0;
    bool m_ownViewBox = false;
    bool m_stretchedOperator = false;

    friend class MathSvgParser;
};

} // namespace kestrune
