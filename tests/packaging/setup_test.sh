#!/usr/bin/env bash
# The README's commands on a machine that lacks a tool: they name the
# package, install it with apt-get (asking first at a terminal), and fail if
# it still is not there; where nothing can install, they say what to install.
# Nothing is really installed: PATH hides cmake, and apt-get and sudo are
# stand-ins that record their calls. And on a machine with make but no Ninja,
# the tour builds with make, in a copy of the checkout.
#   tests/packaging/setup_test.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# all_but DIR NAME...: DIR holds every command of the machine but NAMEs.
all_but() {
    local into=$1 dir tool name
    shift
    mkdir "$into"
    for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
        for tool in "$dir"/*; do
            name=${tool##*/}
            [[ " $* " == *" $name "* ]] && continue
            [ -x "$tool" ] && [ ! -e "$into/$name" ] && ln -s "$tool" "$into/$name"
        done
    done
}
# bin/: no cmake, and stand-ins for apt-get and sudo; bare/: nothing to
# install with either; lab/: a lab machine with make but no Ninja, where the
# learner may install nothing.
all_but "$work/bin" cmake apt-get sudo
all_but "$work/bare" cmake apt-get sudo
all_but "$work/lab" ninja apt-get sudo
# nostrace/: all the build needs, but no strace, nor a way to install it.
all_but "$work/nostrace" strace apt-get sudo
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
        "then try again: apt-get install cmake" -- env PATH="$work/bare" "$top/$command" </dev/null
done
if command -v script >/dev/null; then
    expect "tools/test at a terminal, answered no: asks, installs nothing" 1 none \
        "go ahead? [Y/n]" -- sh -c "printf 'n\n' | script -qec 'env PATH=$work/bin $top/tools/test' /dev/null"
    expect "tools/test at a terminal, answered yes: installs" 1 "$install" \
        "go ahead? [Y/n]" -- sh -c "printf 'y\n' | script -qec 'env PATH=$work/bin $top/tools/test' /dev/null"
fi

# Without strace, which the tour can do without: it says what it does
# without it and how to install it, then goes on.
expect "tour without strace, nothing to install with: goes on without timelines" 0 none \
    "tour: without strace, the tour goes on but draws no timelines. To have them, install them, then try again: apt-get install strace" -- \
    env PATH="$work/nostrace" COLUMNS=0 "$top/tour" laps </dev/null
grep -q '^MAIN : Tour de boucle nO 3$' "$work/out" || { echo "FAIL: no laps without strace"; failed=1; }

# The tour on the lab machine, in a copy of the checkout: it says what it
# lacks and builds the programs with make, and no test. Then the tests go
# into the same build with Ninja, and the tour still runs after them.
if command -v make >/dev/null && command -v git >/dev/null && git -C "$top" rev-parse 2>/dev/null; then
    mkdir "$work/src"
    (cd "$top" && git ls-files -z | xargs -0 cp --parents -t "$work/src")
    expect "tour on a machine with make and no Ninja: builds with make" 0 none \
        "building with make, as this machine lacks Ninja (Debian package ninja-build)" -- \
        env PATH="$work/lab" "$work/src/tour" laps </dev/null
    grep -q '^MAIN : Tour de boucle nO 3$' "$work/out" || { echo "FAIL: no laps"; failed=1; }
    [ ! -e "$work/src/build/default/tests/CTestTestfile.cmake" ] || { echo "FAIL: the tour configured the tests"; failed=1; }
    if command -v ninja >/dev/null; then
        # shellcheck disable=SC2016 # for the inner shell
        expect "the tests' build after the tour's: configured again for Ninja" 0 none \
            "configuring it again for Ninja" -- bash -c \
            'cd "$1" && source lib/packages.sh && configure_for_tests &&
             cmake --build build/default --target laps_test && build/default/tests/programs/laps_test' \
            - "$work/src"
        expect "tour after the tests' build" 0 none "MAIN : Tour de boucle nO 3" -- \
            "$work/src/tour" laps </dev/null
    fi
fi
exit "$failed"
