#include "model/provider_registry.h"

#include "base/guarded.h"
#include "base/json.h"

namespace kestrune::Agent {

namespace {

Guarded<std::shared_ptr<const ProviderRegistry>> &installed()
{
    static Guarded<std::shared_ptr<const ProviderRegistry>> registry{std::make_shared<const ProviderRegistry>()};
    return registry;
}

// A copy, so that no lock is held while a provider reads its store.
std::shared_ptr<const ProviderRegistry> current()
{
    return installed().withLock([](const std::shared_ptr<const ProviderRegistry> &registry) { return registry; });
}

// The readers of these kinds give ids of their own; the others' ids are made up at each read.
bool keepsStoreIds(ProviderType type)
{
    switch (type) {
    case ProviderType::Claude:
    case ProviderType::Gemini:
    case ProviderType::Opencode:
    case ProviderType::Amazonq:
    case ProviderType::Antigravity:
    case ProviderType::Codebuddy:
    case ProviderType::Openhands:
        return true;
    default:
        return false;
    }
}

} // namespace

void installProviderRegistry(ProviderRegistry registry)
{
    auto replacement = std::make_shared<const ProviderRegistry>(std::move(registry));
    installed().withLock([&](std::shared_ptr<const ProviderRegistry> &value) { value.swap(replacement); });
    // The old registry is released here, outside the lock.
}

std::shared_ptr<ProjectProvider> makeProvider(ProviderType type, const QString &home)
{
    const auto registry = current();
    if (!registry->makeProvider)
        return nullptr;
    return registry->makeProvider(type, home);
}

MessagesResult loadMessages(const Session &session, const Project &project)
{
    const json::LoadScope load;
    const auto registry = current();
    if (!registry->loadMessages)
        return project.loadMessages(session);
    return registry->loadMessages(session, project);
}

MessagesResult loadTranscript(const Session &session, const Project &project)
{
    const json::LoadScope load;
    const auto registry = current();
    if (registry->readWholeTail) {
        if (auto tail = registry->readWholeTail(session, project))
            return std::move(*tail);
    }
    auto messages = registry->loadMessages ? registry->loadMessages(session, project) : project.loadMessages(session);
    if (!messages || keepsStoreIds(session.providerType()))
        return messages;
    // In place: a long transcript is not copied once more.
    std::vector<ChatMessage> list = std::move(messages).value();
    renumber(list, session.providerType(), 0);
    return list;
}

} // namespace kestrune::Agent
