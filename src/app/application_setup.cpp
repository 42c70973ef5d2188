#include "app/application_setup.h"

#include "app/symbols.h"
#include "providers/registry/providers.h"
#include "render/chat_font_settings.h"
#include "render/mathjax_typesetter.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <memory>

static void initKestruneResources()
{
    // The resources live in this static library; the linker drops them unless something names them.
    Q_INIT_RESOURCE(kestrune_app);
}

namespace kestrune {

void setUpApplication()
{
    initKestruneResources();
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));
    // Matches the installed "kestrune.desktop", so desktops group the window under its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));
    QApplication::setWindowIcon(applicationIcon());
    registerBundledFonts();
    installProviders();
    // Formulas are drawn for the sharpest screen; the engine itself starts later, with the render warm-up.
    qreal pixelRatio = 1;
    for (const QScreen *screen : QGuiApplication::screens())
        pixelRatio = std::max(pixelRatio, screen->devicePixelRatio());
    setMathTypesetter(std::make_shared<MathJaxTypesetter>(pixelRatio));
}

} // namespace kestrune
