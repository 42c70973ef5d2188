/*
 * Checks how paths and links are handed to the desktop. The path rules run against a recording
 * Workspace, so each decision shows up as a line of text and nothing really opens.
 * DesktopWorkspace is tested with a handler registered for file URLs, which catches what would
 * have gone to the desktop. The last test checks that messages about a failed opening obey the
 * logging rules. URL handlers and logging rules are process-wide, so the tests that set them also
 * reset them.
 */
#include "platform/workspace.h"

#include "../message_capture.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Records each call as a verb and a path, in call order, so that a test can compare both the
// chosen action and any fallback.
class FakeWorkspace final : public Workspace {
public:
    QStringList calls;
    // False makes openUrl refuse, but only after the call is recorded, so the attempt stays
    // visible in calls.
    bool opens = true;

    bool openUrl(const QUrl &url) override
    {
        calls.append(QStringLiteral("open ") + url.toLocalFile());
        return opens;
    }
    bool showItem(const QString &path) override
    {
        calls.append(QStringLiteral("show ") + path);
        return true;
    }
    bool openFolder(const QString &path) override
    {
        calls.append(QStringLiteral("folder ") + path);
        return true;
    }
    void beep() override { calls.append(QStringLiteral("beep")); }
};

TEST(Workspace, RevealsFilesFoldersAndTheNearestExistingParent)
{
    QTemporaryDir home;
    const QString root = home.path();
    QDir().mkpath(root + QStringLiteral("/project/sub"));
    // The upper-case ending checks that an image is recognised whatever the case of its extension.
    for (const char *name : {"/project/notes.txt", "/project/shot.PNG"}) {
        QFile file(root + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char *name;
        QString path;
        QString expected;
        bool open = false; // openLinkedFile rather than revealInFileManager
    };
    // A missing path is followed upwards to the first folder that exists: from sub/gone/x.txt past
    // gone to sub. The search ends at home, which is not opened itself, so /gone and /a/b both end
    // in a beep.
    const Case cases[] = {
        {"a folder opens", root + QStringLiteral("/project/sub"), QStringLiteral("folder ") + root + QStringLiteral("/project/sub")},
        {"a file is selected", root + QStringLiteral("/project/notes.txt"),
         QStringLiteral("show ") + root + QStringLiteral("/project/notes.txt")},
        {"a missing file shows its folder", root + QStringLiteral("/project/sub/gone/x.txt"),
         QStringLiteral("folder ") + root + QStringLiteral("/project/sub")},
        {"a missing path right under home beeps", root + QStringLiteral("/gone"), QStringLiteral("beep")},
        {"the home folder itself, missing below it", root + QStringLiteral("/a/b"), QStringLiteral("beep")},
        {"an image opens in its application", root + QStringLiteral("/project/shot.PNG"),
         QStringLiteral("open ") + root + QStringLiteral("/project/shot.PNG"), true},
        {"a text file link is revealed", root + QStringLiteral("/project/notes.txt"),
         QStringLiteral("show ") + root + QStringLiteral("/project/notes.txt"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorkspace workspace;
        if (c.open)
            openLinkedFile(c.path, root, workspace);
        else
            revealInFileManager(c.path, root, workspace);
        // Comparing the whole list also proves that exactly one action was taken, without a
        // further fallback after a success.
        EXPECT_EQ(workspace.calls, QStringList{c.expected});
    }

    // An image that no application opens is revealed instead.
    FakeWorkspace refusing;
    refusing.opens = false;
    openLinkedFile(root + QStringLiteral("/project/shot.PNG"), root, refusing);
    // The refused open comes first in calls, so the last entry is the fallback.
    EXPECT_EQ(refusing.calls.last(), QStringLiteral("show ") + root + QStringLiteral("/project/shot.PNG"));
    // An image must be an existing file: a folder fails, and so does a missing path despite its
    // .png ending.
    EXPECT_FALSE(isImageFile(root + QStringLiteral("/project")));
    EXPECT_FALSE(isImageFile(root + QStringLiteral("/project/missing.png")));
}

// Stands in for the desktop's opener of file URLs.
class FileOpener final : public QObject {
    Q_OBJECT
public:
    QStringList opened;

public slots:
    // Found by its name through Qt's meta-object system, so it must remain a slot called open that
    // takes a QUrl.
    void open(const QUrl &url) { opened.append(url.toLocalFile()); }
};

TEST(Workspace, OpensOnlyFoldersAsFolders)
{
    QTemporaryDir home;
    const QString root = home.path();
    QDir().mkpath(root + QStringLiteral("/project"));
    QDir().mkpath(root + QStringLiteral("/real"));
    QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/linked"));
    // A project path comes from agent data: it can name a launcher or a script, which an opener would run.
    for (const char *name : {"/payload.desktop", "/run.sh"}) {
        QFile file(root + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FileOpener opener;
    // Registered for the whole process and pointing at a local object, so it has to be removed
    // before opener goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    struct Case {
        const char *name;
        QString path;
        bool opens;
    };
    const Case cases[] = {
        {"a folder", root + QStringLiteral("/project"), true},
        {"a link to a folder", root + QStringLiteral("/linked"), true},
        {"a desktop launcher", root + QStringLiteral("/payload.desktop"), false},
        {"a script", root + QStringLiteral("/run.sh"), false},
        {"a missing path", root + QStringLiteral("/gone"), false},
    };
    DesktopWorkspace workspace;
    // The checks in this loop are all EXPECTs: an ASSERT would return from the test with the
    // handler still registered.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opener.opened.clear();
        EXPECT_EQ(workspace.openFolder(c.path), c.opens);
        // The opener gets the path as it was given: for the link that is /linked, not its target
        // /real. For a refused path it must not be called at all.
        EXPECT_EQ(opener.opened, c.opens ? QStringList{c.path} : QStringList{});
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// When nothing opens a link, Qt's desktop services say so naming the whole address; the caller's alert tells
// the user, and Qt's account follows the program's logging rules instead of reaching stderr.
TEST(Workspace, WhatTheDesktopServicesSayFollowsTheLoggingRules)
{
    const QUrl url(QStringLiteral("https://example.com/private?token=secret"));
    // The opening fails in both rounds; only the logging rule differs. By default nothing is
    // recorded, and with the info rule on at least one message must appear.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "kestrune.desktop.info=true" : "the default rules");
        QLoggingCategory::setFilterRules(shown ? QStringLiteral("kestrune.desktop.info=true") : QString());
        testing::MessageCapture capture;
        EXPECT_FALSE(openOnDesktop(url)) << "no desktop in this test";
        EXPECT_EQ(capture.finish(), QByteArray());
        const auto messages = capture.messages();
        EXPECT_EQ(messages.empty(), !shown);
        for (const auto &message : messages) {
            EXPECT_EQ(message.category.toStdString(), "kestrune.desktop") << message.text.toStdString();
            EXPECT_EQ(message.type, QtInfoMsg);
        }
    }
    // Empty rules drop the override, so later tests in the same process don't inherit it.
    QLoggingCategory::setFilterRules(QString());
}

} // namespace
} // namespace kestrune

#include "workspace_test.moc"
