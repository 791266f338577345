#!/usr/bin/env bash
# The README's commands on a machine that lacks a tool: they name the
# package, install it with apt-get (asking first at a terminal), and fail if
# it still is not there; where nothing can install, they say what to install.
# Nothing is really installed: PATH hides cmake, and apt-get and sudo are
# stand-ins that record their calls.
#   tests/setup_test.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# bin/: every command of the machine but cmake, apt-get and sudo.
mkdir "$work/bin" "$work/bare"
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
    for tool in "$dir"/*; do
        name=${tool##*/}
        case $name in cmake | apt-get | sudo) continue ;; esac
        [ -x "$tool" ] && [ ! -e "$work/bin/$name" ] && ln -s "$tool" "$work/bin/$name"
    done
done
cp -a "$work/bin/." "$work/bare/"
cat >"$work/bin/apt-get" <<STANDIN
#!/bin/sh
echo "apt-get \$*" >>"$work/calls"
STANDIN
cat >"$work/bin/sudo" <<STANDIN
#!/bin/sh
echo "sudo" >>"$work/calls"
exec "\$@"
STANDIN
chmod +x "$work/bin/apt-get" "$work/bin/sudo"

# expect NAME STATUS_WANTED CALLS_WANTED(regex, or "none") TEXT_WANTED -- COMMAND...
expect() {
    local name=$1 want_status=$2 want_calls=$3 want_text=$4
    shift 5
    rm -f "$work/calls"
    "$@" >"$work/out" 2>&1
    local status=$?
    local calls
    calls=$(cat "$work/calls" 2>/dev/null)
    local ok=1
    [ "$status" = "$want_status" ] || { echo "  status $status, not $want_status"; ok=0; }
    if [ "$want_calls" = none ]; then
        [ -z "$calls" ] || { echo "  apt-get was called: $calls"; ok=0; }
    else
        grep -Eq "$want_calls" <<<"$calls" || { echo "  calls: '$calls', not /$want_calls/"; ok=0; }
    fi
    grep -Fq "$want_text" "$work/out" || { echo "  output lacks '$want_text'"; ok=0; }
    if ((ok)); then
        echo "ok: $name"
    else
        echo "FAIL: $name"
        sed 's/^/  | /' "$work/out"
        failed=1
    fi
}

install='apt-get install -y --no-install-recommends .*\bcmake\b'
for command in tools/test tour; do
    expect "$command, no terminal: installs cmake, then fails as it is still missing" 1 \
        "$install" "install these Debian packages first" -- \
        env PATH="$work/bin" "$top/$command" </dev/null
    expect "$command, nothing to install with: says what to install" 1 none \
        "sudo apt-get install cmake" -- env PATH="$work/bare" "$top/$command" </dev/null
done
if command -v script >/dev/null; then
    expect "tools/test at a terminal, answered no: asks, installs nothing" 1 none \
        "go ahead? [Y/n]" -- sh -c "printf 'n\n' | script -qec 'env PATH=$work/bin $top/tools/test' /dev/null"
    expect "tools/test at a terminal, answered yes: installs" 1 "$install" \
        "go ahead? [Y/n]" -- sh -c "printf 'y\n' | script -qec 'env PATH=$work/bin $top/tools/test' /dev/null"
fi
exit "$failed"
