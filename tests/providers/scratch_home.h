#pragma once

#include "base/date.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

namespace kestrune::testing {

// A throw-away home folder that a test lays out file by file.
class ScratchHome {
public:
    [[nodiscard]] QString path() const { return m_folder.path(); }
    [[nodiscard]] QString filePath(const QString &relative) const { return m_folder.filePath(relative); }

    // Writes bytes to home/relative, making the folders on the way; returns the absolute path.
    QString write(const QString &relative, const QByteArray &bytes) const
    {
        const QString path = filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QString makeFolder(const QString &relative) const
    {
        const QString path = filePath(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    void link(const QString &target, const QString &relative) const
    {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(filePath(relative)).path()));
        EXPECT_TRUE(QFile::link(target, filePath(relative)));
    }

    // Sets the file's modification time to whole seconds since 1970.
    void setModified(const QString &relative, qint64 seconds) const
    {
        const utimbuf times{seconds, seconds};
        EXPECT_EQ(::utime(QFile::encodeName(filePath(relative)).constData(), &times), 0);
    }

private:
    QTemporaryDir m_folder;
};

} // namespace kestrune::testing
