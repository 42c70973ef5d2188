#include "providers/registry/providers.h"

#include "model/provider_registry.h"
#include "providers/aider/aider_history.h"
#include "providers/aider/aider_project_provider.h"
#include "providers/amazonq/amazonq_project_provider.h"
#include "providers/amazonq/amazonq_store.h"
#include "providers/antigravity/antigravity_project_provider.h"
#include "providers/claude/claude_project_provider.h"
#include "providers/cline/cline_project_provider.h"
#include "providers/codebuddy/codebuddy_chat.h"
#include "providers/codebuddy/codebuddy_project_provider.h"
#include "providers/codex/codex_project_provider.h"
#include "providers/crush/crush_project_provider.h"
#include "providers/crush/crush_store.h"
#include "providers/forge/forge_project_provider.h"
#include "providers/forge/forge_store.h"
#include "providers/gemini/gemini_chat.h"
#include "providers/gemini/gemini_project_provider.h"
#include "providers/goose/goose_project_provider.h"
#include "providers/goose/goose_session.h"
#include "providers/grok/grok_project_provider.h"
#include "providers/grok/grok_session.h"
#include "providers/kimi/kimi_project_provider.h"
#include "providers/kimi/kimi_session.h"
#include "providers/kiro/kiro_project_provider.h"
#include "providers/opencode/opencode_project_provider.h"
#include "providers/opencode/opencode_store.h"
#include "providers/openhands/openhands_project_provider.h"
#include "providers/openhands/openhands_store.h"
#include "providers/qwen/qwen_chat.h"
#include "providers/qwen/qwen_project_provider.h"
#include "providers/session_files.h"
#include "providers/transcript_tail.h"

namespace kestrune {

namespace {

using Agent::ProviderType;

// A kind whose store is not read yet: its sessions are never listed, so this is reached only through a
// session that came from elsewhere (an old sidebar snapshot). Sending it to its project instead could come
// straight back here through a project that loads foreign sessions by their kind.
Agent::MessagesResult noReader(const Agent::Session &session)
{
    return ReadError{QStringLiteral("read transcript"), ReadError::Code::Failed,
                     QStringLiteral("%1: %2 sessions cannot be read").arg(session.filePath(),
                                                                          Agent::displayName(session.providerType()))};
}

Agent::MessagesResult databaseMessages(Result<std::vector<ChatMessage>, SQLiteError> read)
{
    if (!read)
        return read.error().readError();
    return std::move(read).value();
}

// Openinterpreter and Unknown never get a provider; every other kind gets one once its store is read.
std::shared_ptr<Agent::ProjectProvider> makeProjectProvider(ProviderType type, const QString &home)
{
    switch (type) {
    case ProviderType::Claude:
        return std::make_shared<ClaudeProjectProvider>(home);
    case ProviderType::Openai:
        return std::make_shared<CodexProjectProvider>(home);

    case ProviderType::Gemini:
        return std::make_shared<GeminiProjectProvider>(home);
    case ProviderType::Codebuddy:
        return std::make_shared<CodeBuddyProjectProvider>(home);
    case ProviderType::Goose:
        return std::make_shared<GooseProjectProvider>(home);
    case ProviderType::Grok:
        return std::make_shared<GrokProjectProvider>(home);
    case ProviderType::Kimi:
        return std::make_shared<KimiProjectProvider>(home);
    case ProviderType::Qwen:
        return std::make_shared<QwenProjectProvider>(home);

    case ProviderType::Opencode:
        return std::make_shared<OpenCodeProjectProvider>(home);
    case ProviderType::Amazonq:
        return std::make_shared<AmazonQProjectProvider>(home);
    case ProviderType::Crush:
        return std::make_shared<CrushProjectProvider>(home);
    case ProviderType::Forge:
        return std::make_shared<ForgeProjectProvider>(home);

    case ProviderType::Cline:
        return std::make_shared<ClineProjectProvider>(home);
    case ProviderType::Kiro:
        return std::make_shared<KiroProjectProvider>(home);
    case ProviderType::ContinueDev:
    case ProviderType::Copilot:
    case ProviderType::Cursor:
    case ProviderType::Pearai:
        return nullptr;

    case ProviderType::Aider:
        return std::make_shared<AiderProjectProvider>(home);
    case ProviderType::Antigravity:
        return std::make_shared<AntigravityProjectProvider>(home);
    case ProviderType::Openhands:
        return std::make_shared<OpenHandsProjectProvider>(home);

    case ProviderType::Openinterpreter:
    case ProviderType::Unknown:
        return nullptr;
    }
    return nullptr;
}

// Each kind's own reader of one stored session, with that reader's ids. Claude Code and Codex sessions are
// read by their project (whose reader is the tail reader), and so are the two kinds without a store of
// their own. No other kind is sent to its project: the reader is chosen by the session's kind alone.
Agent::MessagesResult loadStoredMessages(const Agent::Session &session, const Agent::Project &project)
{
    switch (session.providerType()) {
    case ProviderType::Claude:
    case ProviderType::Openai:
    case ProviderType::Openinterpreter:
    case ProviderType::Unknown:
        return project.loadMessages(session);

    // These read the session's one file whole, whatever project it is listed under.
    case ProviderType::Gemini:
        return readSessionFile(session.filePath(), GeminiChat::messagesOrNone);
    case ProviderType::Codebuddy:
        return readSessionFile(session.filePath(), CodeBuddyChat::messages);
    case ProviderType::Goose:
        return readSessionFile(session.filePath(), GooseSession::messages);
    case ProviderType::Grok:
        return readSessionFile(session.filePath(), GrokSession::messages);
    case ProviderType::Kimi:
        return readSessionFile(session.filePath(), KimiSession::messages);
    case ProviderType::Qwen:
        return readSessionFile(session.filePath(), QwenChat::messages);

    // The database kinds read the session's database itself, whichever project it was merged into.
    case ProviderType::Opencode:
        return databaseMessages(OpenCodeStore::messages(session.filePath(), session.id()));
    case ProviderType::Amazonq:
        return databaseMessages(AmazonQStore::conversationMessages(session.filePath(), session.id()));
    case ProviderType::Crush:
        return databaseMessages(CrushStore::messages(session.filePath(), session.id()));
    case ProviderType::Forge:
        return databaseMessages(ForgeStore::messages(session.filePath(), session.id()));

    case ProviderType::Cline:
        return ClineProject::readConversation(session.filePath());
    case ProviderType::Kiro:
        return KiroProject::readChat(session.filePath());
    case ProviderType::ContinueDev:
    case ProviderType::Copilot:
    case ProviderType::Cursor:
    case ProviderType::Pearai:
        return noReader(session);

    case ProviderType::Aider:
        return AiderHistory::messagesOfSession(session.filePath(), session.id());
    case ProviderType::Antigravity:
        return AntigravityProject::readTranscript(session.filePath());
    case ProviderType::Openhands:
        return OpenHandsStore::messages(session.filePath());
    }
    return noReader(session);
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
