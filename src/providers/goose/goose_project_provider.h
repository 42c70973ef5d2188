#pragma once

#include "model/agent.h"

#include <QString>
#include <QStringView>

namespace kestrune {

// Finds Goose's session files (".jsonl", directly in "<home>/.local/share/goose/sessions" and, for a copied
// Mac home, "<home>/Library/Application Support/Block/goose/sessions") and groups them by the working folder
// their metadata line names; files without one form the project "Goose". Reads at most 16 KiB per file.
// Thread: any, blocking: never the main thread.
class GooseProjectProvider final : public Agent::ProjectProvider {
public:
    explicit GooseProjectProvider(QString home);

    void projects(const Agent::ProjectSink &sink) override;

    [[nodiscard]] const QString &home() const { return m_home; }

    static constexpr QStringView kFallbackProjectId = u"Goose";

private:
    QString m_home;
};

} // namespace kestrune
