#pragma once

// A stand-in for a program the code under test starts (a terminal, its remote control): a shell script that
// records how it was started in "<itself>.args". It writes the lines under another name and renames that into
// place, so that a test reading the file while the program runs in the background never meets it half written.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kestrune::testing {

enum class Recording {
    Replace, // the file holds the last start only
    Append,  // each start adds its lines after those before
};

// print: shell commands that print the lines to record, e.g. "printf '%s\n' \"$@\"".
[[nodiscard]] inline bool writeRecordingProgram(const QString &path, const QByteArray &print, Recording recording)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray before = recording == Recording::Append ? "/bin/cat \"$0.args\" 2>/dev/null; " : "";
    const QByteArray script = "#!/bin/sh\n{ " + before + print
                              + "; } > \"$0.args.$$\" && /bin/mv -f \"$0.args.$$\" \"$0.args\"\n";
    const bool written = file.write(script) == script.size();
    file.close();
    return written && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace kestrune::testing
