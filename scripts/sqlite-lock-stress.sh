#!/usr/bin/env bash
# Lists and loads agents' databases while other programs lock and write them, as agents do, and fails on any run
# that loses a session: a lock that comes and goes, or a writer that commits all the time, must cost no session,
# and a database that cannot be read must be reported, never listed as empty.
#
#   1. A Cursor home of many chats (3,000 by default) whose global database another process locks for 250 ms,
#      lets go for 150 ms, and so on: each `kestrune-dump --list` must list every chat and report nothing.
#   2. An OpenCode database whose writer commits a row every 20 ms: each `kestrune-dump --load-all` must load
#      every session.
#   3. The Cursor home of 1, its global database locked for good, then taken 250 ms and let go 150 ms: each
#      `kestrune-dump --load-all` must load every chat, reading them from the copy that its reads share, and leave
#      nothing in the scratch folder. Each run's wall time is printed, and the unlocked one's before them.
#
#     ./scripts/sqlite-lock-stress.sh [runs] [chats] [kestrune-dump]
#                                     (default: 10 runs, 3000 chats, build/sanitize/tools/kestrune-dump/kestrune-dump)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${1:-10}
chats=${2:-3000}
dump=${3:-build/sanitize/tools/kestrune-dump/kestrune-dump}
[ -x "$dump" ] || {
    echo "sqlite-lock-stress: build $dump first (cmake --build build/sanitize --target kestrune-dump)" >&2
    exit 2
}

work=$(mktemp -d)
helpers=()
stop_helpers() {
    if [ ${#helpers[@]} -gt 0 ]; then
        kill "${helpers[@]}" 2>/dev/null || true
        wait "${helpers[@]}" 2>/dev/null || true
    fi
    helpers=()
}
trap 'stop_helpers; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

python3 - "$work/cursor" "$work/opencode" "$chats" <<'EOF'
import json, os, sqlite3, sys
cursor, opencode, chats = sys.argv[1], sys.argv[2], int(sys.argv[3])
user = os.path.join(cursor, ".config/Cursor/User")
workspace = os.path.join(user, "workspaceStorage/0123456789abcdef0123456789abcdef")
os.makedirs(os.path.join(user, "globalStorage"))
os.makedirs(workspace)
with open(os.path.join(workspace, "workspace.json"), "w") as out:
    json.dump({"folder": "file:///srv/stress"}, out)
ids = ["5e55a0a1-0000-4000-8000-%012d" % number for number in range(chats)]
db = sqlite3.connect(os.path.join(workspace, "state.vscdb"))
db.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
db.execute("INSERT INTO ItemTable VALUES ('composer.composerData', ?)",
           (json.dumps({"allComposers": [{"composerId": id} for id in ids]}),))
db.commit()
db = sqlite3.connect(os.path.join(user, "globalStorage/state.vscdb"))
db.execute("CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
db.executemany("INSERT INTO cursorDiskKV VALUES (?, ?)", [
    ("composerData:" + id, json.dumps({"composerId": id, "name": "Chat %d" % number, "createdAt": 1741942800000,
                                       "conversation": [{"type": 1, "text": "Question %d" % number},
                                                        {"type": 2, "text": "Answer %d" % number}]}))
    for number, id in enumerate(ids)])
db.commit()
os.makedirs(os.path.join(opencode, ".local/share/opencode"))
db = sqlite3.connect(os.path.join(opencode, ".local/share/opencode/opencode.db"))
db.executescript("""
CREATE TABLE project (id TEXT PRIMARY KEY, worktree TEXT NOT NULL, time_created INTEGER);
CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, title TEXT, time_updated INTEGER);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);
CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, data TEXT);
CREATE TABLE noise (id INTEGER PRIMARY KEY, body TEXT);
""")
for session in range(50):
    db.execute("INSERT INTO project VALUES (?, ?, 1741942800000)", ("prj_%d" % session, "/srv/stress/%d" % session))
    db.execute("INSERT INTO session VALUES (?, ?, NULL, ?, 1741942805000)",
               ("ses_%d" % session, "prj_%d" % session, "Session %d" % session))
    for message in range(20):
        id = "msg_%d_%d" % (session, message)
        db.execute("INSERT INTO message VALUES (?, ?, ?, ?)", (id, "ses_%d" % session, 1741942800000 + message,
                   json.dumps({"role": "user" if message % 2 == 0 else "assistant"})))
        db.execute("INSERT INTO part VALUES (?, ?, ?, ?)", ("prt_" + id, id, "ses_%d" % session,
                   json.dumps({"type": "text", "text": "Text of message %d" % message})))
db.commit()
EOF

# Another program's lock on the database $1, held for good.
hold_lock() {
    python3 - "$@" >"$work/held" <<'EOF' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
db.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
time.sleep(1e6)
EOF
    helpers+=($!)
    until grep -q held "$work/held" 2>/dev/null; do sleep 0.05; done
}

# Another program's lock: held for $2 s, let go for $3 s, again and again, on the database $1.
cycle_lock() {
    python3 - "$@" <<'EOF' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
while True:
    db.execute("BEGIN EXCLUSIVE")
    time.sleep(float(sys.argv[2]))
    db.execute("COMMIT")
    time.sleep(float(sys.argv[3]))
EOF
    helpers+=($!)
}

# A writer that commits a row every $2 s into the database $1.
keep_writing() {
    python3 - "$@" <<'EOF' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
number = 0
while True:
    db.execute("INSERT INTO noise (body) VALUES (?)", ("row %d" % number,))
    number += 1
    time.sleep(float(sys.argv[2]))
EOF
    helpers+=($!)
}

failed=0
cycle_lock "$work/cursor/.config/Cursor/User/globalStorage/state.vscdb" 0.25 0.15
for run in $(seq 1 "$runs"); do
    "$dump" --home "$work/cursor" --list >"$work/list.json" 2>"$work/list.log" || true
    verdict=$(python3 - "$work/list.json" "$chats" <<'EOF'
import json, sys
try:
    listing = json.load(open(sys.argv[1]))
except ValueError:
    print("no listing"); sys.exit()
found = sum(1 for project in listing["projects"] for session in project["sessions"] if session["kind"] == "cursor")
reports = [entry for entry in listing.get("unreadable", [])]
print("ok" if found == int(sys.argv[2]) and not reports else "%d of %s chats, reports: %s" % (found, sys.argv[2], reports))
EOF
)
    echo "list $run: $verdict"
    [ "$verdict" = ok ] || failed=$((failed + 1))
done
stop_helpers

keep_writing "$work/opencode/.local/share/opencode/opencode.db" 0.02
for run in $(seq 1 "$runs"); do
    "$dump" --home "$work/opencode" --load-all >"$work/load.json" 2>"$work/load.log" || true
    verdict=$(python3 - "$work/load.json" <<'EOF'
import json, sys
try:
    kinds = json.load(open(sys.argv[1]))["kinds"]
except (ValueError, KeyError):
    print("no result"); sys.exit()
opencode = kinds.get("opencode", {})
print("ok" if opencode.get("sessions") == 50 and opencode.get("failed") == 0 else "opencode: %s" % opencode)
EOF
)
    echo "load-all $run: $verdict"
    [ "$verdict" = ok ] || failed=$((failed + 1))
done
stop_helpers

# "ok" and the wall time when a --load-all of the Cursor home loaded every chat and left the scratch folder empty.
load_cursor() {
    local started ended
    started=$(date +%s.%N)
    "$dump" --home "$work/cursor" --load-all >"$work/load.json" 2>"$work/load.log" || true
    ended=$(date +%s.%N)
    python3 - "$work/load.json" "$chats" "$work/runtime" "$started" "$ended" <<'EOF'
import json, os, sys
try:
    cursor = json.load(open(sys.argv[1]))["kinds"].get("cursor", {})
except (ValueError, KeyError):
    print("no result"); sys.exit()
left = [os.path.join(root, name) for root, folders, files in os.walk(sys.argv[3]) for name in folders + files]
whole = cursor.get("sessions") == int(sys.argv[2]) and cursor.get("failed") == 0
print("ok" if whole and not left else "cursor: %s, left: %s" % (cursor, left),
      "(%.2f s)" % (float(sys.argv[5]) - float(sys.argv[4])))
EOF
}

global=$work/cursor/.config/Cursor/User/globalStorage/state.vscdb
echo "load-all unlocked: $(load_cursor)"
for lock in held cycled; do
    if [ "$lock" = held ]; then hold_lock "$global"; else cycle_lock "$global" 0.25 0.15; fi
    for run in $(seq 1 "$runs"); do
        verdict=$(load_cursor)
        echo "load-all, lock $lock, $run: $verdict"
        [ "${verdict%% *}" = ok ] || failed=$((failed + 1))
    done
    stop_helpers
done

echo "sqlite-lock-stress: $failed of $((4 * runs)) runs lost sessions"
[ "$failed" -eq 0 ]
