#!/usr/bin/env bash
# Installs the build under a fresh prefix, then packages it with CPack, and
# checks that both hold exactly the programs (PROGRAMS) and timeline, their
# pages (compressed) and the copyright and changelog; and, where the build
# made them, the catalog and the pages in each language of po/LINGUAS.
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t programs < <({ grep '^[a-z]' "$top/PROGRAMS"; echo timeline; } | sort)
mapfile -t languages < <(grep '^[a-z]' "$top/po/LINGUAS")
expected=$(for p in "${programs[@]}"; do echo "bin/$p"; done
           for p in "${programs[@]}"; do echo "share/man/man1/$p.1.gz"; done
           echo share/doc/procdemo/copyright
           echo share/doc/procdemo/changelog.gz
           for l in "${languages[@]}"; do
               if [ -f "$build/locale/$l/LC_MESSAGES/procdemo.mo" ]; then
                   echo "share/locale/$l/LC_MESSAGES/procdemo.mo"
               fi
               if [ -f "$build/man/$l/timeline.1.gz" ]; then
                   for p in "${programs[@]}"; do echo "share/man/$l/man1/$p.1.gz"; done
               fi
           done)
expected=$(sort <<<"$expected")

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)
diff <(echo "$expected") <(echo "$installed")
for p in "${programs[@]}"; do test -x "$work/prefix/bin/$p"; done
test "$("$work/prefix/bin/laps" x | tail -n 1)" = "MAIN : Tour de boucle nO 3"
"$work/prefix/bin/timeline" --help | grep -q '^usage: timeline '

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(echo "$work"/package/*.deb)
test -f "$deb"
packaged=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort)
diff <(echo "$expected") <(echo "$packaged")
test "$(dpkg-deb -f "$deb" Package)" = procdemo
test "$(dpkg-deb -f "$deb" Recommends)" = strace
gzip -dc "$work/prefix/share/man/man1/tally.1.gz" | cmp - "$top/tally/tally.1"
echo "installed and packaged: ${programs[*]}"
