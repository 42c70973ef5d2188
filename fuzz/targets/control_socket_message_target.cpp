#include "fuzz/targets/fuzz_targets.h"

#include "base/json.h"
#include "live/codex_daemon_client.h"

namespace kestrune::Fuzz {

// Each line is one message of the Codex control socket: whatever it holds, it asks for one well-formed change
// of the thread table or for none.
void controlSocketMessage(QByteArrayView input)
{
    json::forEachLine(input.toByteArray(), [](const json::Element &root, qsizetype) {
        const auto change = CodexDaemonClient::changeOf(root);
        if (!change)
            return;
        check(!change->id.isNull(), "a change names its thread");
        if (change->kind == CodexDaemonClient::Change::Kind::Started)
            check(change->thread.id == change->id, "a started thread is the one the change names");
    });
}

} // namespace kestrune::Fuzz
