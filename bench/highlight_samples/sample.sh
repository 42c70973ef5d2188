#!/usr/bin/env bash
# Backs up the transcript folders of every agent found in the home folder.
set -euo pipefail

readonly backup_root="${BACKUP_ROOT:-$HOME/backups/transcripts}"
readonly stamp=$(date +%Y%m%d-%H%M%S)
folders=(".claude/projects" ".codex/sessions" ".gemini/tmp" ".local/share/opencode")
copied=0

log() {
    printf '%s %s\n' "$(date +%T)" "$*" >&2
}

copy_folder() {
    local source=$1 target=$2
    if [[ ! -d "$source" ]]; then
        log "skip $source: not a folder"
        return 0
    fi
    mkdir -p "$target"
    # Hard links keep unchanged files free; agents only ever append.
    rsync -a --link-dest="$backup_root/latest/${source#"$HOME"/}" "$source/" "$target/" \
        || { log "rsync failed for $source"; return 1; }
    copied=$((copied + 1))
}

for folder in "${folders[@]}"; do
    copy_folder "$HOME/$folder" "$backup_root/$stamp/$folder" || true
done

case "${1:-}" in
    --prune)
        find "$backup_root" -mindepth 1 -maxdepth 1 -type d -mtime +30 -print0 |
            while IFS= read -r -d '' old; do
                log "removing $old"
                rm -rf -- "$old"
            done
        ;;
    --quiet | -q) exec 2>/dev/null ;;
    *) ;;
esac

ln -sfn "$backup_root/$stamp" "$backup_root/latest"
total=$(du -sh "$backup_root/$stamp" 2>/dev/null | cut -f1)
log "copied $copied folders ($total) into $backup_root/$stamp"
if (( copied == 0 )); then exit 1; fi
