#include "base/library_messages.h"

#include <QByteArrayView>

#include <atomic>
#include <mutex>

namespace kestrune {
namespace {

thread_local const QLoggingCategory *currentScope = nullptr;
std::atomic<QtMessageHandler> nextHandler{nullptr};

// Qt's own categories are "qt.…"; its plain qWarning() calls, such as the desktop services' for a web
// address no browser opened, come as "default".
bool isLibraryCategory(const char *category)
{
    const QByteArrayView name(category ? category : "default");
    return name == "default" || name.startsWith("qt.");
}

void routeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QtMessageHandler next = nextHandler.load(std::memory_order_acquire);
    const QLoggingCategory *scope = currentScope;
    if (!scope || type == QtFatalMsg || !isLibraryCategory(context.category)) {
        next(type, context, message);
        return;
    }
    if (!scope->isInfoEnabled())
        return;
    const QMessageLogContext routed(context.file, context.line, context.function, scope->categoryName());
    next(QtInfoMsg, routed, message);
}

} // namespace

LibraryMessageScope::LibraryMessageScope(const QLoggingCategory &category) : m_outer(currentScope)
{
    currentScope = &category;
}

LibraryMessageScope::~LibraryMessageScope()
{
    currentScope = m_outer;
}

void installLibraryMessageRouting()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler in place is taken first and Qt's default put back meanwhile, so that no message ever
        // reaches routeMessage before it knows where to pass it on.
        nextHandler.store(qInstallMessageHandler(nullptr), std::memory_order_release);
        qInstallMessageHandler(routeMessage);
    });
}

} // namespace kestrune
