// The commit mode of kestrune-shot: the inspector alone, without any agent store.
#include "commit_shot.h"

#include "app/application_setup.h"
#include "app/commit_file_list.h"
#include "app/clamped_label.h"
#include "app/commit_inspector.h"
#include "app/theme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <cstdio>

namespace kestrune {

namespace {

constexpr int kGitTimeoutMs = 60000;

int fail(const QString &message)
{
    std::fprintf(stderr, "kestrune-shot: %s\n", qPrintable(message));
    return 1;
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int commitShot(const QString &repository, const QString &sha, int fileIndex, QSize size, bool dark, const QString &out)
{
    setUpApplication();
    Theme::shared().apply(dark ? Appearance::Dark : Appearance::Light);
    CommitInspector inspector;
    inspector.resize(size);
    inspector.show();
    QEventLoop loop;
    QObject::connect(&inspector, &CommitInspector::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kGitTimeoutMs, &loop, &QEventLoop::quit);
    // git runs against an absolute folder only.
    inspector.load(sha, QFileInfo(repository).absoluteFilePath());
    loop.exec();
    if (inspector.isLoading())
        return fail(QStringLiteral("git did not answer within a minute"));
    if (inspector.diff() && fileIndex > 0) {
        if (fileIndex >= inspector.filesList().fileCount())
            return fail(QStringLiteral("the commit has only %1 files").arg(inspector.filesList().fileCount()));
        inspector.filesList().selectRow(fileIndex);
    }
    settle(100); // queued layout and paint work
    const qreal scale = 2;
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    inspector.render(&image);
    if (!image.save(out, "PNG"))
        return fail(QStringLiteral("cannot write ") + out);
    // The shot shows what the inspector says; the status tells a script that no commit is in it.
    if (!inspector.diff())
        return fail(QStringLiteral("the commit did not load: ") + inspector.statusLabel().text());
    return 0;
}

} // namespace kestrune
