#pragma once

#include <QLoggingCategory>

namespace kestrune {

// What Qt and the libraries under it report while they work for Kestrune follows Kestrune's own logging
// rules. While a scope lives on a thread, the messages of Qt's categories and its uncategorised warnings on
// that thread leave under the scope's category as information, which Kestrune's categories show only where
// QT_LOGGING_RULES turn it on ("kestrune.images.info=true"). The work in a scope reports its outcome to the
// user itself (a picture's box stays empty, an alert says a link did not open), so the library's account of
// it is for developers; it can also carry what the user clicked, such as a whole web address. Kestrune's own
// categories pass unchanged, and so does a fatal message. Scopes nest; the innermost holds. Nothing is
// routed before installLibraryMessageRouting has run. Thread: the one that made it.
class LibraryMessageScope {
public:
    explicit LibraryMessageScope(const QLoggingCategory &category);
    ~LibraryMessageScope();
    LibraryMessageScope(const LibraryMessageScope &) = delete;
    LibraryMessageScope &operator=(const LibraryMessageScope &) = delete;

private:
    const QLoggingCategory *m_outer;
};

// Installs the message handler that routes the scopes' messages, over the handler in place, which then gets
// every message it lets through. Once per process (again does nothing), at start, before the work that scopes
// run. Thread: main.
void installLibraryMessageRouting();

} // namespace kestrune
