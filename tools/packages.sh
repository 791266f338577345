# shellcheck shell=bash
# Sourced by the README's commands (./tour, tools/test): finds the Debian
# packages that this machine lacks for them, and installs them with apt-get,
# as root directly or through sudo, after asking when at a terminal.
#
#   need_packages "to build the programs" cmake=cmake /usr/include/gtest/gtest.h=libgtest-dev
#
# Each CHECK=PACKAGE names a command to find on PATH, or a file that must
# exist, and the package that provides it. Returns when all are there; else
# says which packages to install and exits with status 1.
need_packages() {
    local why=$1 missing
    shift
    read -ra missing <<<"$(missing_packages "$@")"
    ((${#missing[@]})) || return 0

    local me=${0##*/}
    echo "$me: $why, this machine lacks these Debian packages: ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" != 0 ]; then
        if ! command -v sudo >/dev/null; then
            packages_by_hand "${missing[@]}"
        fi
        sudo=(sudo)
    fi
    command -v apt-get >/dev/null || packages_by_hand "${missing[@]}"

    local install=(apt-get install -y --no-install-recommends "${missing[@]}")
    echo "$me: running: ${sudo[*]}${sudo:+ }apt-get update, then ${sudo[*]}${sudo:+ }${install[*]}" >&2
    if [ -t 0 ]; then
        local answer
        read -r -p "$me: go ahead? [Y/n] " answer
        case $answer in
            "" | [Yy]*) ;;
            *) packages_by_hand "${missing[@]}" ;;
        esac
    fi
    if ! "${sudo[@]}" apt-get update >&2 ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >&2; then
        packages_by_hand "${missing[@]}"
    fi
    read -ra missing <<<"$(missing_packages "$@")"
    ((${#missing[@]})) && packages_by_hand "${missing[@]}"
    return 0
}

# The packages of the CHECK=PACKAGE items whose check fails, on one line.
missing_packages() {
    local item missing=()
    for item in "$@"; do
        package_present "${item%%=*}" || missing+=("${item#*=}")
    done
    echo "${missing[*]}"
}

# With CMake 3.25 or later (Debian 12), the preset; with an older one
# (Ubuntu 22.04 has 3.22), which cannot read these presets, the same
# configuration by hand. Configures build/default if need be.
configure_default() {
    if cmake_has_presets; then
        [ -f build/default/CMakeCache.txt ] || cmake --preset default
    else
        [ -f build/default/CMakeCache.txt ] ||
            cmake -S . -B build/default -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
}

cmake_has_presets() {
    local version
    version=$(cmake --version | sed -n '1s/^cmake version \([0-9.]*\).*/\1/p')
    [ "$(printf '%s\n' 3.25 "$version" | sort -V | head -n 1)" = 3.25 ]
}

package_present() {
    case $1 in
        /*) [ -e "$1" ] ;;
        *) command -v "$1" >/dev/null ;;
    esac
}

packages_by_hand() {
    echo "${0##*/}: install these Debian packages first, then try again: sudo apt-get install $*" >&2
    exit 1
}
