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
//   kestrune-shot --markdown FILE [--width 640] [--scale 2] [--dark] --out FILE.png
//
// renders one message's Markdown in the message text view, without any agent store, at 1 or 2 pixels a point.
//
//   kestrune-shot --home DIR --stats PROJECT [--size 1100x700] [--dark] [--keep-open SECONDS] --out FILE.png
//
// shows the statistics of the project (its path, display path or folder name) over the chat, waits until all
// its sessions are read, and saves the window. --keep-open leaves the window up afterwards, to look at it on a
// real display.
//
//   kestrune-shot --home DIR --info SESSION [--dark] [--keep-open SECONDS] --out FILE.png
//
// opens the "Chat Info" sheet of the session (key text or id), waits for its figures, and saves the sheet.
//
//   kestrune-shot --commit REPO SHA [--file N] [--size 560x760] [--dark] --out FILE.png
//
// opens the commit inspector on a commit of the repository folder REPO, selects its file N (0 unless
// given) and saves the inspector alone; with --home as well, the main window is saved with the inspector
// opened beside the chat.
#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/chat_pane.h"
#include "app/clamped_label.h"
#include "app/commit_inspector.h"
#include "app/main_split_view.h"
#include "app/main_window.h"
#include "app/project_stats_view.h"
#include "app/session_info_sheet.h"
#include "app/sidebar_pane.h"
#include "app/text_document.h"
#include "app/global_search_controller.h"
#include "base/background_work.h"
#include "base/library_messages.h"
#include "base/own_environment.h"
#include "base/pool_task.h"
#include "base/user_defaults.h"
#include "loading/data_loader.h"
#include "platform/heap.h"
#include "store/home_directory.h"
#include "commit_shot.h"
#include "message_shot.h"
#include "search/content_search_index.h"
#include "search/search_indexer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// What Qt says while the tool works: the offscreen platform says of each window that it passes on neither size
// hints nor raising, which only a window manager would take. Information, as the tool reports its outcome itself.
Q_LOGGING_CATEGORY(shotLog, "kestrune.shot", QtWarningMsg)

constexpr int kLoadTimeoutMs = 60000;
// The indexer builds a large store at a time: a home of such stores takes minutes.
constexpr int kIndexTimeoutMs = 600000;

struct Options {
    QString home;
    QString session;
    QString find;
    QString search;
    QString stats;
    QString info;
    int keepOpenSeconds = 0;
    QSize size{1100, 700};
    bool dark = false;
    bool projects = false;
    QString commitRepository;
    QString commitSha;
    QString out;
};

int fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-shot: %s\n", qPrintable(message));
    return 1;
}

// "WIDTHxHEIGHT" as a size; none for any other text.
std::optional<QSize> sizeOf(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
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

// Runs the event loop until done() holds or the timeout passes; returns done().
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Saves the shot; then keeps the window up as asked.
int save(const QPixmap &shot, const Options &options)
{
    if (!shot.save(options.out))
        return fail(QStringLiteral("cannot write ") + options.out);
    if (options.keepOpenSeconds > 0)
        settle(options.keepOpenSeconds * 1000);
    return 0;
}

std::optional<kestrune::Agent::Project> findProject(const QString &name)
{
    for (const auto &project : *kestrune::DataLoader::shared().projects()) {
        if (project.path == name || project.displayPath(kestrune::HomeDirectory::path()) == name
            || project.path.section(u'/', -1) == name)
            return project;
    }
    return std::nullopt;
}

// Waits until the loader has no load running, so that its published list is the final one of the loads
// started so far (the watcher may start one more while the first runs); false on timeout.
bool waitForIdleLoader(int timeoutMs)
{
    return waitUntil([] { return !kestrune::DataLoader::shared().isLoading(); }, timeoutMs);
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

// Every session of the published list built into the search index, as many at a time as the indexer builds: each
// build may hold a whole transcript, so the window's memory is what the application's would be.
void buildSearchIndex()
{
    QThreadPool pool;
    pool.setMaxThreadCount(kestrune::SearchIndexer::Worker::kMaxRunning);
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

int shootWindow(kestrune::MainWindow *window, const Options &options)
{
    window->resize(options.size);
    auto &sidebar = window->splitView().sidebar();
    if (!sidebar.hasFinishedFirstLoad()
        && !waitFor(&sidebar, &kestrune::SidebarPane::firstLoadFinished, kLoadTimeoutMs))
        return fail(QStringLiteral("the first load did not finish within a minute"));
    if ((!options.session.isEmpty() || !options.stats.isEmpty() || !options.info.isEmpty())
        && !waitForIdleLoader(kLoadTimeoutMs))
        return fail(QStringLiteral("the loads did not end within a minute"));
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
        // The application's indexer has started on the listed sessions: its builds end first, so that what is
        // measured here is what the application holds; what it has not taken up is built after.
        if (!waitUntil([] { return kestrune::SearchIndexer::isIdle(); }, kIndexTimeoutMs))
            return fail(QStringLiteral("the search index was not built within ten minutes"));
        buildSearchIndex();
        typeGlobalSearch(*window, options.search);
        settle(1500); // the run, its batches and the panel's fade
    }
    if (!options.stats.isEmpty()) {
        const auto project = findProject(options.stats);
        if (!project)
            return fail(QStringLiteral("no project has the path or name ") + options.stats);
        auto &stats = window->splitView().stats();
        bool done = false;
        QObject::connect(&stats, &kestrune::ProjectStatsView::rendered,
                         [&](qsizetype loaded, qsizetype total) { done = loaded == total; });
        window->setWindowTitle(project->displayPath(kestrune::HomeDirectory::path()));
        stats.show(*project);
        stats.QWidget::show();
        stats.raise();
        if (!waitUntil([&] { return done; }, kLoadTimeoutMs))
            return fail(QStringLiteral("the statistics did not finish within a minute"));
    }
    if (!options.info.isEmpty()) {
        const auto found = findSession(options.info);
        if (!found)
            return fail(QStringLiteral("no session has the key or id ") + options.info);
        auto *sheet = new kestrune::SessionInfoSheet(found->first, found->second, window);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->show();
        if (!sheet->isLoaded() && !waitFor(sheet, &kestrune::SessionInfoSheet::loaded, kLoadTimeoutMs))
            return fail(QStringLiteral("the sheet's figures did not arrive within a minute"));
        settle(100);
        return save(sheet->grab(), options);
    }
    std::optional<QString> commitFailure;
    if (!options.commitSha.isEmpty()) {
        bool loaded = false;
        const auto &inspector = window->splitView().commitInspector();
        QObject::connect(&inspector, &kestrune::CommitInspector::loadFinished, [&] { loaded = true; });
        window->splitView().openCommit(options.commitSha, QFileInfo(options.commitRepository).absoluteFilePath());
        if (!waitUntil([&] { return loaded; }, kLoadTimeoutMs))
            return fail(QStringLiteral("the commit did not load within a minute"));
        if (!inspector.diff())
            commitFailure = QStringLiteral("the commit did not load: ") + inspector.statusLabel().text();
    }
    settle(100); // queued layout and paint work
    // Long texts on screen are laid out on the layout thread, and shown once they are, which may bring other
    // rows on screen. Those of rows measured ahead of the reader are not in the shot, and not waited for.
    auto &documents = kestrune::TextDocumentCache::shared();
    while (documents.isPreparingToShow()) {
        if (!waitUntil([&] { return !documents.isPreparingToShow(); }, kLoadTimeoutMs))
            return fail(QStringLiteral("the chat's texts were not laid out within a minute"));
        settle(100);
    }
    QPixmap shot = window->grab();
    if (const auto *search = window->globalSearch(); search && search->panel().isVisible()) {
        QPainter painter(&shot);
        painter.drawPixmap(window->mapFromGlobal(search->panel().pos()), search->panel().grab());
    }
    const int status = save(shot, options);
    // The shot shows what the inspector says; the status tells a script that no commit is in it.
    return commitFailure ? fail(*commitFailure) : status;
}

// The window mode. Whatever the outcome, the tool quits as the application does: the background work is
// stopped and waited for before the window, the application and the static caches are torn down.
int windowShot(const Options &options, bool &stopped)
{
    kestrune::setUpApplication();
    // The tool's user defaults are its own (a throwaway folder), so the mode is set here for the sidebar to read.
    kestrune::UserDefaults::standard().setInteger(kestrune::UserDefaultsKeys::sidebarMode, options.projects ? 0 : 1);
    auto services = kestrune::AppDelegate::Services::standard();
    services.useTrayIcon = false;
    kestrune::AppDelegate delegate(services);
    delegate.launch();
    const int status = shootWindow(delegate.window(), options);
    delegate.shutdown();
    stopped = delegate.isBackgroundWorkStopped();
    return status;
}

// What main returns with: the status, or, when some background work outlived the quit's wait, the end of
// the process before anything that work uses is destroyed.
int finish(int status, bool stopped)
{
    if (!stopped) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    kestrune::OwnEnvironment::forceScriptInterpreter(); // as the application's main does
    kestrune::Heap::limitArenas(); // as the application's main does
    kestrune::Heap::reuseLargeBlocks();
    // Offscreen unless told otherwise; the settings a run changes (window frame) go to a throwaway folder.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("KESTRUNE_TESTING", "1");
    kestrune::installLibraryMessageRouting();
    const kestrune::LibraryMessageScope libraryMessages(shotLog());

    // The environment must be set before the application reads it, so parse by hand first.
    QCoreApplication::setApplicationName(QStringLiteral("kestrune-shot"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Renders Kestrune's windows offscreen into a PNG file, one of:\n"
        "  --home DIR [--session KEY [--find QUERY]] [--search QUERY] [--projects]\n"
        "      the main window; with --stats PROJECT or --info SESSION as well, a project's statistics\n"
        "      over the chat or a chat's info sheet alone\n"
        "  --markdown FILE [--width POINTS] [--scale N]\n"
        "      one message, without any agent store\n"
        "  --commit REPO SHA [--file N] [--home DIR]\n"
        "      the commit inspector, alone or beside the chat in the main window\n"
        "each with [--dark] --out FILE.png."));
    // Not Qt's help option: its --help-all offers Qt's own options, which this parser, run before Qt's, refuses.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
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
    const QCommandLineOption size(QStringLiteral("size"),
                                  QStringLiteral("The window size (default 1100x700; 560x760 for the commit "
                                                 "inspector alone)."),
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
    const QCommandLineOption scale(QStringLiteral("scale"),
                                   QStringLiteral("Pixels per point of the message (1 or 2, default 2)."),
                                   QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption stats(QStringLiteral("stats"),
                                   QStringLiteral("Show the statistics of the project: its path, display path or name."),
                                   QStringLiteral("PROJECT"));
    const QCommandLineOption info(QStringLiteral("info"),
                                  QStringLiteral("Save the Chat Info sheet of the session: its key text or its id."),
                                  QStringLiteral("SESSION"));
    const QCommandLineOption keepOpen(QStringLiteral("keep-open"),
                                      QStringLiteral("Keep the main window up this long after saving it (with "
                                                     "--home), to look at it on a display."),
                                      QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption commit(QStringLiteral("commit"),
                                    QStringLiteral("Render the commit inspector on a commit of this repository; the "
                                                   "commit's hash follows as an argument."),
                                    QStringLiteral("REPO"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("The changed file to select in the commit (default 0)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("The PNG file to write."),
                                 QStringLiteral("FILE"));
    parser.addOptions({help, home, session, find, search, size, dark, projects, markdown, width, scale, stats, info,
                       keepOpen, commit, file, out});
    // Without an application object yet the parser knows no program name: the help is printed here.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))
        || arguments.contains(QStringLiteral("-?"))) {
        const QString program = QFileInfo(arguments.value(0)).fileName();
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"), program)), stdout);
        return 0;
    }
    parser.process(arguments);

    // Only --commit takes an argument after it (the hash).
    if (!parser.isSet(commit) && !parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));
    if (parser.isSet(commit) && !parser.isSet(home)) {
        const auto shas = parser.positionalArguments();
        if (shas.size() != 1)
            return fail(QStringLiteral("--commit takes the repository folder and then the commit's hash"));
        bool ok = false;
        const int index = parser.value(file).toInt(&ok);
        if (!ok || index < 0)
            return fail(QStringLiteral("--file takes the index of a changed file, from 0"));
        const auto commitSize = sizeOf(parser.isSet(size) ? parser.value(size) : QStringLiteral("560x760"));
        if (!commitSize)
            return fail(QStringLiteral("--size takes WIDTHxHEIGHT, for example 560x760"));
        if (parser.value(out).isEmpty())
            return fail(QStringLiteral("--out is required (see --help)"));
        QApplication application(argc, argv);
        return kestrune::commitShot(parser.value(commit), shas.first(), index,
                                    *commitSize,
                                    parser.isSet(dark), parser.value(out));
    }

    if (parser.isSet(markdown)) {
        bool ok = false;
        const int points = parser.value(width).toInt(&ok);
        if (!ok || points < 50 || points > 10000)
            return fail(QStringLiteral("--width takes a whole number of points from 50 to 10000"));
        const int pixelsPerPoint = parser.value(scale).toInt(&ok);
        if (!ok || (pixelsPerPoint != 1 && pixelsPerPoint != 2))
            return fail(QStringLiteral("--scale takes 1 or 2"));
        if (parser.value(out).isEmpty())
            return fail(QStringLiteral("--out is required (see --help)"));
        QApplication application(argc, argv);
        const int status = kestrune::messageShot(parser.value(markdown), points, pixelsPerPoint, parser.isSet(dark),
                                                 parser.value(out));
        // Thumbnails decode on a pool of their own.
        return finish(status, kestrune::BackgroundWork::shared().stopAll(kestrune::AppDelegate::kStopTimeout).isEmpty());
    }
    Options options;
    options.home = parser.value(home);
    options.session = parser.value(session);
    options.find = parser.value(find);
    options.search = parser.value(search);
    options.stats = parser.value(stats);
    options.info = parser.value(info);
    options.keepOpenSeconds = parser.value(keepOpen).toInt();
    options.dark = parser.isSet(dark);
    options.projects = parser.isSet(projects);
    options.out = parser.value(out);
    if (parser.isSet(commit)) {
        options.commitRepository = parser.value(commit);
        options.commitSha = parser.positionalArguments().value(0);
    }
    const auto windowSize = sizeOf(parser.value(size));
    if (!windowSize)
        return fail(QStringLiteral("--size takes WIDTHxHEIGHT, for example 1100x700"));
    options.size = *windowSize;
    if (options.home.isEmpty() || options.out.isEmpty())
        return fail(QStringLiteral("--home and --out are required (see --help)"));
    if (const auto folder = kestrune::HomeDirectory::existingFolder(QFile::encodeName(options.home)); !folder)
        return fail(folder.error());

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
    bool stopped = false;
    const int status = windowShot(options, stopped);
    return finish(status, stopped);
}
