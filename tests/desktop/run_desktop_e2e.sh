#!/bin/sh
# Runs a desktop whole-process test on a private D-Bus session and X server, with Debian's python3
# (the one that has pyatspi), whatever python3 comes first on PATH. The accessibility bus gets a runtime
# folder of its own too: by default it listens in ~/.cache/at-spi, where runs side by side (or another
# user's screen-reader switch) would meet.
#   run_desktop_e2e.sh BRIGHTWICK [SCRIPT.py] [RUN...]   (SCRIPT: desktop_e2e.py when not given; RUN:
#   names of runs to do alone)
set -eu
here=$(dirname "$0")
binary=$1
shift
script=desktop_e2e.py
case "${1:-}" in
*.py)
    script=$1
    shift
    ;;
esac
export NO_AT_BRIDGE=0 GTK_A11Y=atspi
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/bw-desktop-run-XXXXXX")
export XDG_RUNTIME_DIR
# The screen-reader switch is also kept in the user's settings store (dconf, under ~/.config), which
# runs side by side would share as well.
XDG_CONFIG_HOME=$XDG_RUNTIME_DIR/config
export XDG_CONFIG_HOME
status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 "$here/$script" "$binary" "$@" ||
    status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $status
