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

# configure_default [CMAKE_ARGUMENT...]: configures build/default, unless it
# is already, with Ninja where there is one and make otherwise. With CMake
# 3.25 or later (Debian 12) through the preset; an older one (Debian 11 has
# 3.18) cannot read the presets, and gets the same settings by hand.
configure_default() {
    [ -f build/default/CMakeCache.txt ] && return 0
    local generator=Ninja
    package_present ninja || generator="Unix Makefiles"
    if cmake_has_presets; then
        cmake --preset default -G "$generator" "$@"
    else
        cmake -S . -B build/default -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
    fi
}

# build_for_tour TOP PROGRAM...: what ./tour needs, from TOP, whatever the
# current directory: the packages that the programs need (and strace, for the
# timelines, if it can be had), then the programs,
# built quietly in build/default. Where make is there and Ninja is not, make
# does, which suits a learner who may install nothing. The tests are left out
# of a build it configures; tools/test puts them in later.
build_for_tour() {
    cd "$1" || exit 1
    shift
    local needed=(cmake=cmake 'g++=g++' ps=procps)
    if package_present ninja || ! package_present make; then
        needed+=(ninja=ninja-build)
    elif [ ! -f build/default/CMakeCache.txt ]; then
        echo "${0##*/}: building with make, as this machine lacks Ninja (Debian package ninja-build)" >&2
    fi
    need_packages "to build the programs for the tour" "${needed[@]}"
    # Without strace the tour goes on, and says why it draws no timeline.
    (need_packages "to draw the timelines of the signals" strace=strace) || true
    # A learner whose locale asks for a language the project speaks gets its
    # catalog, compiled by msgfmt and read through gettext.sh; without them
    # the tour speaks English.
    if wants_translation; then
        (need_packages "to speak your language" msgfmt=gettext gettext.sh=gettext-base) || true
    fi
    local log
    log=$(mktemp)
    if ! { configure_default -DPROCDEMO_TESTS=OFF &&
        cmake --build build/default --target "$@" catalogs; } \
        >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "${0##*/}: the build failed (output above)" >&2
        exit 1
    fi
    rm -f "$log"
}

# wants_translation: true if the locale asks for a language of po/LINGUAS,
# as gettext reads it: the first of LANGUAGE's list, else LC_ALL, LC_MESSAGES
# or LANG.
wants_translation() {
    local locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}} language
    case $locale in '' | C | POSIX) return 1 ;; esac
    [ -n "${LANGUAGE:-}" ] && locale=${LANGUAGE%%:*}
    while read -r language; do
        case $language in '' | '#'*) continue ;; esac
        [[ $locale == "$language" || $locale == "$language"[_.@]* ]] && return 0
    done <po/LINGUAS
    return 1
}

# configure_for_tests: build/default as the tests need it, with Ninja and
# the tests in, whatever the tour made of it before.
configure_for_tests() {
    local cache=build/default/CMakeCache.txt
    if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
        echo "${0##*/}: build/default was made for another build tool: configuring it again for Ninja" >&2
        rm -rf "$cache" build/default/CMakeFiles
    fi
    if [ -f "$cache" ] && grep -qx 'PROCDEMO_TESTS:BOOL=OFF' "$cache"; then
        cmake build/default -DPROCDEMO_TESTS=ON >/dev/null
    fi
    configure_default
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
