// Renders Kestrune's windows offscreen into a PNG file, to look at what the program draws without a display.
//
//   kestrune-shot --home DIR [--session KEY [--find QUERY]] [--search QUERY] [--size 1100x700] [--dark] [--projects]
//                 --out FILE.png
//
// opens the real main window on that home folder, waits for the first full load (and for the session's
// chat when a key is given: the session key text or a session id), and saves the window. The sidebar shows
// the recents list, or the projects tree with --projects. With --find the chat's find bar searches the
// session for the query, as a global-search hit does, and the window is saved with its first match shown.
// With --search the home's search index is built first (in a temporary folder), then the global search
// panel is opened, the query typed into it, and the window is saved with the panel over it.
//
//   kestrune-shot --markdown FILE [--width 640] [--dark] --out FILE.png
//
// renders one message's Markdown in the message text view, without any agent store.
#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/chat_pane.h"
#include "app/main_window.h"
#include "app/sidebar_pane.h"
#include "app/global_search_controller.h"
#include "base/pool_task.h"
#include "base/user_defaults.h"
#include "loading/data_loader.h"
#include "message_shot.h"
#include "search/content_search_index.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

constexpr int kLoadTimeoutMs = 60000;

struct Options {
    QString home;
    QString session;
    QString find;
    QString search;
    QSize size{1100, 700};
    bool dark = false;
    bool projects = false;
    QString out;
};

int fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-shot: %s\n", qPrintable(message));
    return 1;
}

// Runs the event loop until the signal arrives or the timeout passes; false on timeout.
template<typename Sender, typename Signal>
bool waitFor(const Sender *sender, Signal signal, int timeoutMs)
{
    QEventLoop loop;
    bool arrived = false;
    QObject::connect(sender, signal, &loop, [&] {
        arrived = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return arrived;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<std::pair<kestrune::Agent::Session, kestrune::Agent::Project>> findSession(const QString &key)
{
    for (const auto &project : *kestrune::DataLoader::shared().projects()) {
        for (const auto &session : project.sessions) {
            if (session.key().description() == key || session.id() == key)
                return std::pair{session, project};
        }
    }
    return std::nullopt;
}

// Every session of the published list built into the search index, on every core, as the indexer would over time.
void buildSearchIndex()
{
    QThreadPool pool;
    auto &index = kestrune::ContentSearchIndex::shared();
    for (const auto &listed : *kestrune::DataLoader::shared().projects()) {
        const auto project = std::make_shared<const kestrune::Agent::Project>(listed);
        for (const auto &session : project->sessions)
            kestrune::startTask(pool, [&index, session, project] { (void)index.index(session, *project); });
    }
    kestrune::waitForTasks(pool);
    index.saveManifest();
}

// Opens the global search panel and types the query into it, key by key, as the user would.
void typeGlobalSearch(kestrune::MainWindow &window, const QString &query)
{
    window.showGlobalSearch();
    QLineEdit &field = window.globalSearch()->queryField();
    for (const QChar character : query) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(&field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(&field, &release);
    }
}

int windowShot(const Options &options)
{
    kestrune::setUpApplication();
    // The tool's user defaults are its own (a throwaway folder), so the mode is set here for the sidebar to read.
    kestrune::UserDefaults::standard().setInteger(kestrune::UserDefaultsKeys::sidebarMode, options.projects ? 0 : 1);
    auto services = kestrune::AppDelegate::Services::standard();
    services.useTrayIcon = false;
    kestrune::AppDelegate delegate(services);
    delegate.launch();
    auto *window = delegate.window();
    window->resize(options.size);

    auto &sidebar = window->splitView().sidebar();
    if (!sidebar.hasFinishedFirstLoad()
        && !waitFor(&sidebar, &kestrune::SidebarPane::firstLoadFinished, kLoadTimeoutMs))
        return fail(QStringLiteral("the first load did not finish within a minute"));
    if (!options.session.isEmpty()) {
        const auto found = findSession(options.session);
        if (!found)
            return fail(QStringLiteral("no session has the key or id ") + options.session);
        auto &chat = window->splitView().chat();
        QEventLoop loop;
        bool loaded = false;
        QObject::connect(&chat, &kestrune::ChatPane::sessionLoaded, &loop, [&] {
            loaded = true;
            loop.quit();
        });
        if (!options.find.isEmpty())
            chat.reveal(options.find, std::nullopt, found->first);
        window->splitView().show(found->first, found->second);
        QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
        if (!loaded)
            loop.exec();
        if (!loaded)
            return fail(QStringLiteral("the session did not load within a minute"));
        if (!options.find.isEmpty())
            settle(1000); // the find scan and the reveal that follows it
    }
    if (!options.search.isEmpty()) {
        buildSearchIndex();
        typeGlobalSearch(*window, options.search);
        settle(1500); // the run, its batches and the panel's fade
    }
    settle(100); // queued layout and paint work
    QPixmap shot = window->grab();
    if (const auto *search = window->globalSearch(); search && search->panel().isVisible()) {
        QPainter painter(&shot);
        painter.drawPixmap(window->mapFromGlobal(search->panel().pos()), search->panel().grab());
    }
    if (!shot.save(options.out))
        return fail(QStringLiteral("cannot write ") + options.out);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless told otherwise; the settings a run changes (window frame) go to a throwaway folder.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("KESTRUNE_TESTING", "1");

    // The environment must be set before the application reads it, so parse by hand first.
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-shot"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders Kestrune's main window offscreen into a PNG file."));
    parser.addHelpOption();
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("The home folder to read."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption session(QStringLiteral("session"),
                                     QStringLiteral("The session to open: its key text or its id."),
                                     QStringLiteral("KEY"));
    const QCommandLineOption find(QStringLiteral("find"),
                                  QStringLiteral("Find this text in the session's chat (with --session)."),
                                  QStringLiteral("QUERY"));
    const QCommandLineOption search(QStringLiteral("search"),
                                    QStringLiteral("Build the home's search index, open the global search and type this."),
                                    QStringLiteral("QUERY"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("The window size (default 1100x700)."),
                                  QStringLiteral("WxH"), QStringLiteral("1100x700"));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("The dark appearance."));
    const QCommandLineOption projects(QStringLiteral("projects"),
                                      QStringLiteral("The sidebar's projects tree instead of the recents list."));
    const QCommandLineOption markdown(QStringLiteral("markdown"),
                                      QStringLiteral("Render one message's Markdown instead of the window."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption width(QStringLiteral("width"),
                                   QStringLiteral("The message's layout width in points (default 640)."),
                                   QStringLiteral("POINTS"), QStringLiteral("640"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The PNG file to write."),
                                 QStringLiteral("FILE"));
    parser.addOptions({home, session, find, search, size, dark, projects, markdown, width, out});
    parser.process(arguments);

    if (parser.isSet(markdown)) {
        bool ok = false;
        const int points = parser.value(width).toInt(&ok);
        if (!ok || points < 50 || points > 10000)
            return fail(QStringLiteral("--width takes a whole number of points from 50 to 10000"));
        if (parser.value(out).isEmpty())
            return fail(QStringLiteral("--out is required (see --help)"));
        QApplication application(argc, argv);
        return kestrune::messageShot(parser.value(markdown), points, parser.isSet(dark), parser.value(out));
    }
    Options options;
    options.home = parser.value(home);
    options.session = parser.value(session);
    options.find = parser.value(find);
    options.search = parser.value(search);
    options.dark = parser.isSet(dark);
    options.projects = parser.isSet(projects);
    options.out = parser.value(out);
    const auto sizeMatch = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(parser.value(size));
    if (!sizeMatch.hasMatch())
        return fail(QStringLiteral("--size takes WIDTHxHEIGHT, for example 1100x700"));
    options.size = QSize(sizeMatch.captured(1).toInt(), sizeMatch.captured(2).toInt());
    if (options.home.isEmpty() || options.out.isEmpty())
        return fail(QStringLiteral("--home and --out are required (see --help)"));

    qputenv("KESTRUNE_HOME", options.home.toLocal8Bit());
    // The index of a search shot is the tool's own, thrown away afterwards; the user's stays untouched.
    std::optional<QTemporaryDir> indexFolder;
    if (!options.search.isEmpty()) {
        indexFolder.emplace();
        if (!indexFolder->isValid())
            return fail(QStringLiteral("cannot make a temporary index folder"));
        qputenv("KESTRUNE_INDEX_DIR", QFile::encodeName(indexFolder->filePath(QStringLiteral("index"))));
    }
    qputenv("KESTRUNE_APPEARANCE", options.dark ? "dark" : "light");
    QApplication application(argc, argv);
    return windowShot(options);
}
