#!/usr/bin/env bash
# Fetches each pinned package of npm-packages.txt with `npm pack` (no install scripts run) and unpacks it
# into the cache, one folder per NAME@VERSION. Already fetched packages are skipped.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${KESTRUNE_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-npm}
mkdir -p "$cache"

# The work folder of the package being fetched goes with an interruption or a failure, not only on success.
work=
cleanup() { if [ -n "$work" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

while read -r spec _; do
    [[ -z "$spec" || "$spec" == \#* ]] && continue
    target="$cache/$spec"
    [ -f "$target/.complete" ] && continue
    work=$(mktemp -d "$cache/.fetch.XXXXXX")
    # npm's own cache and logs go into the work folder, which goes with it: nothing is left in ~/.npm.
    (cd "$work" && npm_config_cache="$work/npm" npm_config_logs_max=0 npm_config_update_notifier=false \
        npm pack --silent --ignore-scripts "$spec" >/dev/null)
    mkdir -p "$work/unpacked"
    tar -xzf "$work"/*.tgz -C "$work/unpacked"
    rm -rf "$target"
    mv "$work/unpacked/package" "$target"
    rm -rf "$work"
    work=
    touch "$target/.complete"
    echo "fetch-npm: $spec"
done < "$here/npm-packages.txt"
