#!/usr/bin/env bash
# Installs what building and testing Kestrune needs on Debian 12, and fetches the pinned npm packages
# into a cache outside the source tree. Quick when everything is present already.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

packages=(
    build-essential clang libclang-rt-dev lld cmake ninja-build ccache pkg-config git
    qt6-base-dev qt6-svg-dev qt6-declarative-dev qt6-wayland
    libsimdjson-dev libicu-dev libsqlite3-dev libpng-dev
    libcmark-gfm-dev libcmark-gfm-extensions-dev libtree-sitter-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    fonts-jetbrains-mono fonts-open-sans fonts-lmodern fonts-noto-color-emoji
    esbuild libxcb1-dev
    dbus-daemon tmux xvfb openbox python3
)
# npm fetches the pinned packages (fetch-npm.sh); Node.js and Debian's npm are installed only when no npm is there.
npm_packages=(nodejs npm)

# One query for all of them: a dpkg-query per package made every start of run.sh wait several seconds.
declare -A installed=()
while read -r package status; do
    [ "$status" = ii ] && installed[$package]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
command -v npm >/dev/null 2>&1 || missing+=("${npm_packages[@]}")

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "setup: run as root or install sudo" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/fetch-npm.sh"
