#pragma once

#include <QString>

#include <optional>

// The cheap looks into rollout files that listing needs: a byte scan of the first line for the working
// folder, and the prompts that serve as session titles. Each reads a bounded part of the file and never
// decodes the whole of it. Thread: any; blocking.
namespace kestrune::CodexRollout {

// The working folder named by the "cwd" of the file's first line when that line is the session's
// "session_meta" record. Only the first 8 KiB are read, and no JSON object is decoded: the first "cwd"
// key of the line is taken wherever it stands, and its string value is decoded on its own.
[[nodiscard]] std::optional<QString> sessionMeta(const QString &filePath);

// Prompts come as a list shows them: their first Agent::Session::kLastMessageLimit UTF-16 units.

// The first user prompt that is not injected context within the file's first 4 MiB. A prompt found is
// remembered for the path for the rest of the process (a rollout only grows, so its first prompt stays);
// "not found" is not remembered. Only lines that hold "role":"user" written without blanks are decoded.
[[nodiscard]] std::optional<QString> firstUserPrompt(const QString &filePath);

// The latest user prompt that is not injected context within the file's last 128 KiB. Not cached.
[[nodiscard]] std::optional<QString> lastUserPrompt(const QString &filePath);

} // namespace kestrune::CodexRollout
