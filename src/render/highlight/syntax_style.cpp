#include "render/highlight/syntax_style.h"

#include <array>

namespace kestrune {

namespace {

struct Head {
    QStringView name;
    SyntaxStyle style;
};

constexpr std::array kHeads{
    Head{u"keyword", SyntaxStyle::Keyword},
    Head{u"include", SyntaxStyle::Keyword},
    Head{u"repeat", SyntaxStyle::Keyword},
    Head{u"conditional", SyntaxStyle::Keyword},
    Head{u"exception", SyntaxStyle::Keyword},
    Head{u"string", SyntaxStyle::String},
    Head{u"text", SyntaxStyle::String},
    Head{u"comment", SyntaxStyle::Comment},
    Head{u"number", SyntaxStyle::Number},
    Head{u"float", SyntaxStyle::Number},
    Head{u"boolean", SyntaxStyle::Number},
    Head{u"type", SyntaxStyle::Type},
    Head{u"constructor", SyntaxStyle::Type},
    Head{u"storageclass", SyntaxStyle::Type},
    Head{u"function", SyntaxStyle::Function},
    Head{u"method", SyntaxStyle::Function},
    Head{u"call", SyntaxStyle::Function},
    Head{u"constant", SyntaxStyle::Constant},
    Head{u"enum", SyntaxStyle::Constant},
    Head{u"property", SyntaxStyle::Property},
    Head{u"field", SyntaxStyle::Property},
    Head{u"parameter", SyntaxStyle::Property},
    Head{u"attribute", SyntaxStyle::Property},
    Head{u"tag", SyntaxStyle::Property},
};

} // namespace

std::optional<SyntaxStyle> syntaxStyleForCapture(QStringView captureName)
{
    const auto dot = captureName.indexOf(u'.');
    const auto head = dot < 0 ? captureName : captureName.first(dot);
    for (const auto &entry : kHeads) {
        if (entry.name == head)
            return entry.style;
    }
    return std::nullopt;
}

QColor syntaxColor(SyntaxStyle style)
{
    switch (style) {
    case SyntaxStyle::Keyword:
        return QColor::fromRgbF(0.61f, 0.14f, 0.58f);
    case SyntaxStyle::String:
        return QColor::fromRgbF(0.77f, 0.10f, 0.09f);
    case SyntaxStyle::Comment:
        return QColor::fromRgbF(0.42f, 0.48f, 0.53f);
    case SyntaxStyle::Number:
        return QColor::fromRgbF(0.11f, 0.00f, 0.81f);
    case SyntaxStyle::Type:
        return QColor::fromRgbF(0.22f, 0.00f, 0.63f);
    case SyntaxStyle::Function:
        return QColor::fromRgbF(0.20f, 0.43f, 0.45f);
    case SyntaxStyle::Constant:
        return QColor::fromRgbF(0.42f, 0.21f, 0.66f);
    case SyntaxStyle::Property:
        return QColor::fromRgbF(0.31f, 0.28f, 0.55f);
    }
    Q_UNREACHABLE();
    return {};
}

bool isBold(SyntaxStyle style)
{
    return style == SyntaxStyle::Keyword;
}

QStringView syntaxStyleName(SyntaxStyle style)
{
    switch (style) {
    case SyntaxStyle::Keyword:
        return u"keyword";
    case SyntaxStyle::String:
        return u"string";
    case SyntaxStyle::Comment:
        return u"comment";
    case SyntaxStyle::Number:
        return u"number";
    case SyntaxStyle::Type:
        return u"type";
    case SyntaxStyle::Function:
        return u"function";
    case SyntaxStyle::Constant:
        return u"constant";
    case SyntaxStyle::Property:
        return u"property";
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace kestrune
