# The setting every run of the x86_64 Windows build under wine64 shares,
# for scripts to source: the project's own prefix (build/wineprefix), a
# Japanese locale (code page 932) and a virtual display.
#
#   . scripts/wine_session.sh
#   wine_session_begin     then run "$wine_loader" program.exe [args...]
#
# The first script of a run to call wine_session_begin opens the session:
# it makes the prefix on first use, starts a virtual display on a free
# display number when there is no DISPLAY, and stops the prefix's
# wineserver and that display when it exits, on every exit path. Scripts it
# starts find the session open and leave both alone.

wine_session_begin() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
  export WINEDEBUG=${WINEDEBUG:--all}
  export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
  wine_loader=$(dpkg -L wine64 | grep -E '/wine64$' | head -n 1)
  wine_server=$(dirname "$wine_loader")/wineserver64
  [ -n "${VERMORE_WINE_SESSION:-}" ] && return 0

  export VERMORE_WINE_SESSION=$$
  wine_display_pid=
  trap wine_session_end EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -z "${DISPLAY:-}" ]; then
    local number_file
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    wine_display_pid=$!
    for _ in $(seq 100); do [ -s "$number_file" ] && break; sleep 0.1; done
    export DISPLAY=:$(head -n 1 "$number_file")
    rm -f "$number_file"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine_loader" wineboot -i >/dev/null 2>&1 || true
    "$wine_server" -w 2>/dev/null || true
  fi
}

# The wineserver ends by itself a few seconds after its last program, saving
# the registry; what still runs after 20 seconds is killed.
wine_session_end() {
  if ! timeout 20 "$wine_server" -w 2>/dev/null; then
    "$wine_server" -k 2>/dev/null || true
  fi
  if [ -n "$wine_display_pid" ]; then
    kill "$wine_display_pid" 2>/dev/null || true
    wait "$wine_display_pid" 2>/dev/null || true
  fi
}
