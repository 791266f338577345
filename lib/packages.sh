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
# The set-up speaks the learner's language where ./tour or ./exercise set it
# up, English elsewhere.
if ! declare -F i18n_fold >/dev/null; then
    # shellcheck source=lib/i18n.bash
    source "${BASH_SOURCE[0]%/*}/i18n.bash"
fi

need_packages() {
    local without=''
    if [ "$1" = --optional ]; then
        without=$2
        shift 2
    fi
    local why=$1 missing list
    shift
    read -ra missing <<<"$(missing_packages "$@")"
    ((${#missing[@]})) || return 0

    # shellcheck disable=SC2034  # me, list: in the texts
    local me=${0##*/} list=${missing[*]}
    # TRANSLATORS: $me is the command (tour), $why says what for ("to build
    # the programs for the tour"), $list names Debian packages.
    packages_say "$(eval_gettext "\$me: \$why, this machine lacks these Debian packages: \$list")"
    local sudo=()
    if [ "$(id -u)" != 0 ]; then
        if ! command -v sudo >/dev/null; then
            packages_by_hand "$without" "${missing[@]}"
        fi
        sudo=(sudo)
    fi
    command -v apt-get >/dev/null || packages_by_hand "$without" "${missing[@]}"

    local install=(apt-get install -y --no-install-recommends "${missing[@]}")
    # shellcheck disable=SC2034  # in the text
    local update="${sudo[*]}${sudo:+ }apt-get update" command="${sudo[*]}${sudo:+ }${install[*]}"
    # TRANSLATORS: $me is the command; $update and $command are commands, as
    # they are run.
    packages_say "$(eval_gettext "\$me: running: \$update, then \$command")"
    if [ -t 0 ]; then
        local answer
        # TRANSLATORS: Y and n are the keys read, whatever the language.
        read -r -p "$(eval_gettext "\$me: go ahead? [Y/n] ")" answer
        case $answer in
            "" | [Yy]*) ;;
            *) packages_by_hand "$without" "${missing[@]}" ;;
        esac
    fi
    if ! "${sudo[@]}" apt-get update >&2 ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >&2; then
        packages_by_hand "$without" "${missing[@]}"
    fi
    read -ra missing <<<"$(missing_packages "$@")"
    ((${#missing[@]})) && packages_by_hand "$without" "${missing[@]}"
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

# build_needs NAME=PACKAGE...: sets needed to the packages a build needs
# here (cmake, g++, and Ninja unless make is there and Ninja is not: make
# does, which suits a learner who may install nothing), and those given.
# Returns 1 where make will do.
build_needs() {
    needed=(cmake=cmake 'g++=g++' "$@")
    if package_present ninja || ! package_present make; then
        needed+=(ninja=ninja-build)
        return 0
    fi
    return 1
}

# build_for_tour TOP PROGRAM...: what ./tour needs, from TOP, whatever the
# current directory: the packages that the programs need (and strace, for the
# timelines, if it can be had), then the programs,
# built quietly in build/default (build_needs). The tests are left out of a
# build it configures; tools/test puts them in later.
build_for_tour() {
    cd "$1" || exit 1
    shift
    local needed
    if ! build_needs ps=procps && [ ! -f build/default/CMakeCache.txt ]; then
        # shellcheck disable=SC2034  # in the text
        local me=${0##*/}
        packages_say "$(eval_gettext "\$me: building with make, as this machine lacks Ninja (Debian package ninja-build)")"
    fi
    need_packages "$(gettext "to build the programs for the tour")" "${needed[@]}"
    # Without strace the tour goes on, and says why it draws no timeline.
    (need_packages --optional "$(gettext "without strace, the tour goes on but draws no timelines")" \
        "$(gettext "to draw the timelines of the signals")" strace=strace) || true
    # A learner whose locale asks for a language the project speaks gets its
    # catalog, compiled by msgfmt and read through gettext.sh, and its pages,
    # written by po4a; without them the tour speaks English.
    local pages=()
    if wants_translation; then
        (need_packages --optional "$(gettext "without them, the tour speaks English and the pages are the English ones")" \
            "$(gettext "to speak your language")" msgfmt=gettext gettext.sh=gettext-base \
            po4a-translate=po4a) || true
        package_present po4a-translate && pages=(translated_pages)
    fi
    local log
    log=$(mktemp)
    # po4a installed since the build was configured: the build finds it.
    if ((${#pages[@]})) && grep -q '^PO4A_EXECUTABLE:FILEPATH=.*NOTFOUND' build/default/CMakeCache.txt 2>/dev/null; then
        cmake build/default >/dev/null 2>&1
    fi
    if ! { configure_default -DPROCDEMO_TESTS=OFF &&
        cmake --build build/default --target "$@" catalogs "${pages[@]}"; } \
        >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        # shellcheck disable=SC2034  # in the text
        local me=${0##*/}
        packages_say "$(eval_gettext "\$me: the build failed (output above)")"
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

# packages_by_hand <without> <package>...: what to install, and how, when
# they could not be installed here; exits 1. A package that is optional
# (without: what goes on without it) is named with what happens without it.
packages_by_hand() {
    local without=$1
    shift
    # shellcheck disable=SC2034  # me, command: in the texts
    local me=${0##*/} command="apt-get install $*"
    if [ "$(id -u)" != 0 ] && command -v sudo >/dev/null; then
        command="sudo $command"
    elif [ "$(id -u)" != 0 ]; then
        # TRANSLATORS: $command is an apt-get command line.
        command=$(eval_gettext "as root: \$command")
    fi
    if [ -n "$without" ]; then
        # TRANSLATORS: $me is the command; $without says what it does
        # without the packages; $command installs them.
        packages_say "$(eval_gettext "\$me: \$without. To have them, install them, then try again: \$command")"
    else
        # TRANSLATORS: $me is the command; $command installs the packages.
        packages_say "$(eval_gettext "\$me: install these Debian packages first, then try again: \$command")"
    fi
    exit 1
}

# A line of the set-up, on standard error, folded to its terminal.
packages_say() {
    i18n_find_width 2
    i18n_fold "$i18n_width" "$1" >&2
}
