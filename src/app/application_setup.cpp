#include "app/application_setup.h"

#include "app/symbols.h"
#include "base/background_work.h"
#include "base/library_messages.h"
#include "base/user_defaults.h"
#include "providers/registry/providers.h"
#include "render/chat_font_settings.h"
#include "render/mathjax_typesetter.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>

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
    // What Qt and its libraries say about work Kestrune reports to the user itself follows Kestrune's rules.
    installLibraryMessageRouting();
    initKestruneResources();
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    // Window managers show it after every window's own title ("~/code/app — Kestrune"), so a task bar tells
    // the window from a terminal or file manager showing the same path.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrune"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));
    // Matches the installed "kestrune.desktop", so desktops group the window under its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));
    QApplication::setWindowIcon(applicationIcon());
    // Qt's file dialog (Export Chat) keeps its state, the last folder and the history, in a native settings
    // file of its own, "QtProject.conf"; it goes beside Kestrune's settings rather than loose in the user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QFileInfo(UserDefaults::standard().fileName()).path());
    registerBundledFonts();
    installProviders();
    // Formulas are drawn for the sharpest screen; the engine itself starts later, with the render warm-up.
    qreal pixelRatio = 1;
    for (const QScreen *screen : QGuiApplication::screens())
        pixelRatio = std::max(pixelRatio, screen->devicePixelRatio());
    setMathTypesetter(std::make_shared<MathJaxTypesetter>(pixelRatio));
    // The engine's thread is interrupted and ended at quit, before the renders that wait for it are waited for.
    static const BackgroundWork::Registration mathEngine =
        BackgroundWork::shared().add({QStringLiteral("kestrune.math"), [] { stopMathTypesetter(); }, {}});
}

} // namespace kestrune
