#!/usr/bin/env bash
# Writes a large home folder for the quit probes: PROJECTS Claude Code projects of SESSIONS transcripts each, every
# transcript LINES long prompts, and beside them the stores of the tests' fixture home, of every other kind
# (databases made from their SQL), so that a quit meets each provider's scan and caches too.
#
#     ./scripts/large-home.sh DIR PROJECTS SESSIONS LINES
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ $# -eq 4 ] || { echo "usage: $0 DIR PROJECTS SESSIONS LINES" >&2; exit 2; }
home=$1
python3 - "$home" "$2" "$3" "$4" <<'EOF'
import json, os, sys
home, projects, sessions, lines = sys.argv[1], *map(int, sys.argv[2:])
line = json.dumps({"type": "user", "uuid": "u", "sessionId": "s", "timestamp": "2025-03-14T09:00:00Z",
                   "message": {"role": "user", "content": "a prompt " + "words " * 300}}) + "\n"
for project in range(projects):
    folder = os.path.join(home, ".claude", "projects", f"-home-dev-src-project-{project}")
    os.makedirs(folder)
    for session in range(sessions):
        with open(os.path.join(folder, f"5e55a0a1-0000-4000-8000-{project:06d}{session:06d}.jsonl"), "w") as out:
            out.write(line * lines)
EOF
python3 - "$home" tests/fixtures/home <<'EOF'
import os, sqlite3, sys
home, fixtures = sys.argv[1], sys.argv[2]
for folder, _, files in os.walk(fixtures):
    for name in files:
        target = os.path.join(home, os.path.relpath(os.path.join(folder, name), fixtures))
        if os.path.exists(target):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(os.path.join(folder, name), "rb") as source:
            content = source.read().replace(b"@HOME@", home.encode())
        if name.endswith(".sql"):
            database = sqlite3.connect(target[:-4])
            database.executescript(content.decode())
            database.close()
        else:
            with open(target, "wb") as out:
                out.write(content)
EOF
