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
export VERMORE_REGISTRY=$demo/registry.txt
winpath() { printf '%s' "$1" | tr / '\\'; }
crlf() { sed 's/$/\r/'; }
game=$(winpath "$demo/game")

# What the game's installer left: its files and two uninstall logs (UTF-8,
# CR LF): the install directory's, which lists the directory and, nested,
# "data"; and one in "data" that lists "data" again for itself.
printf 'version 1.00\n' > "$demo/game/readme.txt"
printf 'MZ' > "$demo/game/game.exe"
printf 'original data\n' > "$demo/game/data/original.dat"
crlf > "$demo/game/uninst.log" <<LOG
<?xml version="1.0" encoding="utf-8"?>
<setup>
	<directory path="$game">
		<file path="game.exe"/>
		<file path="readme.txt"/>
		<directory path="data">
			<file path="original.dat"/>
		</directory>
	</directory>
</setup>
LOG
crlf > "$demo/game/data/uninst.log" <<LOG
<?xml version="1.0" encoding="utf-8"?>
<setup>
	<directory path="$game\\data">
		<file path="original.dat"/>
	</directory>
</setup>
LOG
cp "$demo/game/uninst.log" "$demo/root-log.before"
cp "$demo/game/data/uninst.log" "$demo/data-log.before"

echo
echo "### 1. The game is not installed: Enter runs the start command, the"
echo "###    message box is answered with Enter, v opens the version dialog, q ends."
printf '\n\nv\n\nq\n' | "$program"

echo
echo "### 2. The installer's uninstall record points at the demo game; its logs:"
cat > "$VERMORE_REGISTRY" <<REG
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ヴェルモア]
"DisplayName"=sz:ヴェルモア
"DisplayVersion"=sz:1.00
"InstallLocation"=sz:$game
REG
cat "$VERMORE_REGISTRY"
for log in uninst.log data/uninst.log; do echo "--- game/$log"; tr -d '\r' < "$demo/game/$log"; done

echo
echo "### 3. Enter runs the patch: the program finds the game, opens the archive it"
echo "###    carries, writes every file of it over the game, records each file in"
echo "###    the uninstall log of its directory, stamps version 1.01 and reports the"
echo "###    outcome; the program then ends."
# The run's text goes to standard output as it comes and into a file to read
# the outcome from. (Not `tee /dev/stderr`: when both outputs go to one file,
# opening /dev/stderr again truncates that file and loses what came before.)
printf '\n\n' | "$program" | tee "$demo/patch-run.txt"
outcome=$(sed -n 's/^\[MessageBox[^]]*\] //p' "$demo/patch-run.txt")

echo
echo "### 4. Afterwards:"
echo "outcome:        $outcome"
echo "DisplayVersion: $(sed -n 's/^"DisplayVersion"=sz://p' "$VERMORE_REGISTRY")"
echo "lines game/uninst.log gained:"
diff <(tr -d '\r' < "$demo/root-log.before") <(tr -d '\r' < "$demo/game/uninst.log") | sed -n 's/^> /  /p' || true
echo "lines game/data/uninst.log gained:"
diff <(tr -d '\r' < "$demo/data-log.before") <(tr -d '\r' < "$demo/game/data/uninst.log") | sed -n 's/^> /  /p' || true
echo "the game's files:"
find "$demo/game" -type f | sort | while read -r f; do printf '  %8d  %s\n' "$(stat -c %s "$f")" "${f#$demo/}"; done
