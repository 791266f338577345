#!/usr/bin/env bash
# Gradescope's setup.sh: run once, as root, where the autograder's image is
# built (Ubuntu there, Debian here: the same package names). Installs what
# the build needs, makes the unprivileged user the submissions run as, and
# builds the checkers of the exercises this autograder grades.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    cmake g++ make ninja-build patch procps strace util-linux
rm -rf /var/lib/apt/lists/*

# Builds and runs each submission with no rights but its own.
id procdemo-grader >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin procdemo-grader

targets=()
while read -r name; do
    targets+=("check_$name")
done <"$here/exercises"
build=${AUTOGRADER_BUILD:-/autograder/build}
cmake -S "$here/procdemo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROCDEMO_TESTS=OFF
cmake --build "$build" --target "${targets[@]}"
