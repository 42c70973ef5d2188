#include "providers/registry/providers.h"

#include "model/provider_registry.h"
#include "providers/claude/claude_project_provider.h"
#include "providers/codex/codex_project_provider.h"
#include "providers/transcript_tail.h"

namespace kestrune {

namespace {

using Agent::ProviderType;

// One row per kind whose store is read. Openinterpreter and Unknown never get a provider; the other kinds
// get none until their store is read.
std::shared_ptr<Agent::ProjectProvider> makeProjectProvider(ProviderType type, const QString &home)
{
    switch (type) {
    case ProviderType::Claude:
        return std::make_shared<ClaudeProjectProvider>(home);
    case ProviderType::Openai:
        return std::make_shared<CodexProjectProvider>(home);
    default:
        return nullptr;
    }
}

// Claude Code and Codex sessions load through their project (whose reader is the tail reader); so do
// Openinterpreter and Unknown, which have no reader of their own. The kinds whose readers read the session's
// file directly are not read yet, so their sessions (none are listed) go to their project as well.
Agent::MessagesResult loadStoredMessages(const Agent::Session &session, const Agent::Project &project)
{
    return project.loadMessages(session);
}

} // namespace

void installProviders()
{
    Agent::ProviderRegistry registry;
    registry.makeProvider = makeProjectProvider;
    registry.loadMessages = loadStoredMessages;
    // Only Claude Code and Codex sessions have a tail; the model library renumbers the others' ids.
    registry.readWholeTail = [](const Agent::Session &session, const Agent::Project &) {
        return readWholeTail(session);
    };
    Agent::installProviderRegistry(std::move(registry));
}

} // namespace kestrune
