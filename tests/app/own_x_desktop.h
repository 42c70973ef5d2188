#pragma once

// A test of windows run again in a child process on Qt's X11 platform, on an X server of its own, with openbox
// managing its windows or with no window manager at all, as on a bare X session.

#include "../spawned_process.h"
#include "../xvfb_server.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace kestrune::testing {

using XConnection = std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)>;

inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    auto *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

enum class WithWindowManager { Openbox, None };

struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output{};
};

// Runs the test of that name again in a child process on an X server of its own; with openbox, the window
// manager is running when the child starts. openbox is the program's path (unused without a manager).
inline ChildRun runOnOwnXServer(const char *test, WithWindowManager manager, const QString &openbox = {})
{
    ChildRun run;
    const test::XvfbServer server;
    if (!server.isRunning()) {
        run.output = "Xvfb is needed (scripts/setup.sh installs it)";
        return run;
    }
    const QTemporaryDir home; // openbox writes its own files there
    QHash<QString, QString> environment{
        {QStringLiteral("DISPLAY"), QString::fromLatin1(server.display)},
        {QStringLiteral("HOME"), home.path()},
        {QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config"))},
        {QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache"))},
    };
    std::unique_ptr<SpawnedProcess> openboxRun;
    if (manager == WithWindowManager::Openbox) {
        const XConnection watcher(xcb_connect(server.display.constData(), nullptr), xcb_disconnect);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watcher.get())).data->root;
        const xcb_atom_t managed = internAtom(watcher.get(), "_NET_SUPPORTING_WM_CHECK");
        openboxRun = std::make_unique<SpawnedProcess>(
            openbox, SpawnedProcess::Options{.arguments = {QStringLiteral("--sm-disable")}, .environment = environment});
        // A minute is only a bound against a hang.
        bool ready = false;
        for (int attempt = 0; attempt < 600 && !ready && openboxRun->isRunning(); ++attempt) {
            auto *reply = xcb_get_property_reply(
                watcher.get(), xcb_get_property(watcher.get(), 0, root, managed, XCB_ATOM_WINDOW, 0, 1), nullptr);
            ready = reply && xcb_get_property_value_length(reply) == 4;
            std::free(reply);
            if (!ready)
                openboxRun->waitForExit(std::chrono::milliseconds(100));
        }
        if (!ready) {
            run.output = "openbox did not start: " + openboxRun->output();
            return run;
        }
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" KESTRUNE_DESKTOP_LSAN_SUPPRESSIONS));
    SpawnedProcess child(QCoreApplication::applicationFilePath(),
                         {.arguments = {QStringLiteral("--gtest_filter=") + QLatin1String(test)}, .environment = environment});
    run.finished = child.waitForExit(std::chrono::minutes(3));
    run.exitCode = child.exitCode();
    run.output = child.output();
    return run;
}

} // namespace kestrune::testing
