#!/usr/bin/env bash
# Quits the application (the sanitizer build) while it still scans a large home folder, again and again, and
# fails on any sanitizer report, leak or unclean exit: quitting must stop and wait for the background work,
# then tear everything down in order.
#
#     ./scripts/quit-probe.sh [runs] [home]     (default: 10 runs over a generated home of 12,000 sessions)
#
# The application quits as soon as its first sidebar row is painted (KESTRUNE_STARTUP_PROBE), which on a large
# home is long before the scan ends.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=${1:-10}
home=${2:-}
binary=build/sanitize/src/app/kestrune
[ -x "$binary" ] || { echo "quit-probe: build $binary first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$home" ]; then
    home=$work/home
    python3 - "$home" <<'EOF'
import json, os, sys
home = sys.argv[1]
line = json.dumps({"type": "user", "uuid": "u", "sessionId": "s", "timestamp": "2025-03-14T09:00:00Z",
                   "message": {"role": "user", "content": "a prompt " + "words " * 300}}) + "\n"
for project in range(120):
    folder = os.path.join(home, ".claude", "projects", f"-home-dev-src-project-{project}")
    os.makedirs(folder)
    for session in range(100):
        with open(os.path.join(folder, f"5e55a0a1-0000-4000-8000-{project:06d}{session:06d}.jsonl"), "w") as out:
            out.write(line * 20)
EOF
fi

failed=0
for run in $(seq 1 "$runs"); do
    log=$work/run-$run.log
    status=0
    XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache KESTRUNE_HOME=$home KESTRUNE_STARTUP_PROBE=1 \
        QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        timeout 120 "$binary" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || grep -q "Sanitizer\|runtime error" "$log"; then
        echo "quit-probe: run $run: FAILED (exit $status)"
        sed -n '1,40p' "$log"
        failed=$((failed + 1))
    else
        echo "quit-probe: run $run: clean ($(grep -c '' "$log") lines of output)"
    fi
done
[ "$failed" -eq 0 ] || { echo "quit-probe: $failed of $runs runs failed" >&2; exit 1; }
echo "quit-probe: $runs of $runs runs quit cleanly"
