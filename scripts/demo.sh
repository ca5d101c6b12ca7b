#!/usr/bin/env bash
# The patch program on a built-in demo: a demo game installation in
# build/demo/game, its uninstall record in a registry store of its own
# (build/demo/registry.txt), and the native patch program, driven through its
# terminal front end as a user would press the keys.
#
#   scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vermore-patch vermore-pack
program=$root/build/release/app/vermore-patch
pack=$root/build/release/tools/vermore-pack

echo
echo "### 0. The demo patch (app/demo/patch) rides inside the program:"
"$pack" list "$program"
"$pack" test "$program"

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo/game/data"
printf 'version 1.00\n' > "$demo/game/readme.txt"
export VERMORE_REGISTRY=$demo/registry.txt
winpath() { printf '%s' "$1" | tr / '\\'; }

echo
echo "### 1. The game is not installed: Enter runs the start command, the"
echo "###    message box is answered with Enter, v opens the version dialog, q ends."
printf '\n\nv\n\nq\n' | "$program"

echo
echo "### 2. The installer's uninstall record points at the demo game."
cat > "$VERMORE_REGISTRY" <<REG
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ヴェルモア]
"DisplayName"=sz:ヴェルモア
"DisplayVersion"=sz:1.00
"InstallLocation"=sz:$(winpath "$demo/game")
REG
cat "$VERMORE_REGISTRY"

echo
echo "### 3. Enter runs the patch: the program finds the game, opens the archive it"
echo "###    carries, writes every file of it over the game, stamps version 1.01 and"
echo "###    reports the outcome; the program then ends."
printf '\n\n' | "$program"

echo
echo "### 4. The uninstall record and the game afterwards:"
cat "$VERMORE_REGISTRY"
find "$demo/game" -type f | sort | while read -r f; do printf '  %8d  %s\n' "$(stat -c %s "$f")" "${f#$demo/}"; done
