#!/usr/bin/env bash
# The Debian package as a lab's administrator meets it: lintian finds no
# error and no warning in it, apt installs it, the programs (PROGRAMS) and
# timeline are on PATH in /usr/bin and man finds their pages, in each
# language of po/LINGUAS too with its catalog, and a purge leaves no file
# of it.
#   tests/packaging/package_test.sh BUILD_DIR
# Needs root; skips (status 77) without it, and where procdemo is already
# installed: that one is the machine's, not the test's.
set -uo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
mapfile -t programs < <({ grep '^[a-z]' "$top/PROGRAMS"; echo timeline; } | sort)
mapfile -t languages < <(grep '^[a-z]' "$top/po/LINGUAS")

[ "$(id -u)" = 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
for tool in lintian apt-get dpkg man; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done

# Other builds may run this test at the same time, on the same dpkg.
exec 9>/run/lock/procdemo-package-test.lock
flock -w 600 9 || { echo "FAIL: no turn at the package lock"; exit 1; }
if dpkg-query -W -f='${Status}' procdemo 2>/dev/null | grep -q ' installed$'; then
    echo "SKIP: procdemo is already installed on this machine"
    exit 77
fi

work=$(mktemp -d)
installed=0
cleanup() {
    ((installed)) && dpkg --purge procdemo >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null) ||
    fail "cpack"
deb=$(echo "$work"/package/procdemo_*.deb)
[ -f "$deb" ] || fail "no package built"

lintian --allow-root "$deb" >"$work/lintian.log" 2>&1
if grep -E '^[EW]: ' "$work/lintian.log"; then
    fail "lintian reports the errors and warnings above"
fi
echo "lintian: no error, no warning"

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=300 "$deb" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
for p in "${programs[@]}"; do
    [ "$(PATH=/usr/bin:/bin command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not in /usr/bin"
done
[ "$(PATH=/usr/bin:/bin laps x | tail -n 1)" = "MAIN : Tour de boucle nO 3" ] ||
    fail "the installed laps does not run"
page=$(env -u MANPATH man -w tally)
[ "$page" = /usr/share/man/man1/tally.1.gz ] || fail "man -w tally gives '$page'"
echo "installed: ${programs[*]} in /usr/bin; man -w tally: $page"

dpkg -L procdemo >"$work/files"
# The catalogs and pages of each language, where the build made them
# (msgfmt, po4a).
translated=()
for l in "${languages[@]}"; do
    [ -f "$build/locale/$l/LC_MESSAGES/procdemo.mo" ] &&
        translated+=("/usr/share/locale/$l/LC_MESSAGES/procdemo.mo")
    if [ -f "$build/man/$l/timeline.1.gz" ]; then
        for p in "${programs[@]}"; do translated+=("/usr/share/man/$l/man1/$p.1.gz"); done
        page=$(env -u MANPATH man -L "$l" -w tally)
        [ "$page" = "/usr/share/man/$l/man1/tally.1.gz" ] || fail "man -L $l -w tally gives '$page'"
    fi
done
for file in "${translated[@]}"; do
    grep -qx "$file" "$work/files" || fail "the package lacks $file"
done
echo "in ${languages[*]}: ${translated[*]:-nothing, as the build made nothing in them}"
dpkg --purge procdemo >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
installed=0
left=$(while read -r file; do [ -f "$file" ] || [ -L "$file" ] && echo "$file"; done <"$work/files")
[ -z "$left" ] || fail "files left after the purge: $left"
dpkg-query -W -f='${Status}' procdemo 2>/dev/null | grep -q ' installed$' && fail "still installed"
echo "purged: no file of the package left"
