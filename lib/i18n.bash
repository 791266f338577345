# shellcheck shell=bash
# lib/i18n.bash: the words of ./tour and ./exercise through gettext,
# sourced by both. English is the source text; a catalog po/LANG.po,
# compiled by the build into BUILD/locale, gives another language, chosen as
# every program chooses it: by LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
#
#   gettext 'text'                  the text, translated
#   eval_gettext "text \$name"      the same, then $name replaced by its value
#   eval_ngettext "one \$n" "\$n many" "$n"
#                                   the singular or the plural, for n
#
# A translated text never goes through a shell's expansion: only the $names
# it quotes are replaced. gettext.sh (Debian package gettext-base) supplies
# these; without it the same functions here give the English text, and
# nothing else changes.

export TEXTDOMAIN=procdemo
# COLUMNS, where set, is the learner's choice of width: bash must not set it
# to the terminal's after each command, as it does by default.
shopt -u checkwinsize

# i18n_catalogs <build directory>: where the build compiled the catalogs,
# unless TEXTDOMAINDIR already says.
i18n_catalogs() {
    [ -n "${TEXTDOMAINDIR:-}" ] || export TEXTDOMAINDIR="$1/locale"
}

if command -v gettext.sh >/dev/null 2>&1 && command -v envsubst >/dev/null 2>&1; then
    # shellcheck source=/dev/null
    . gettext.sh
else
    # $name and ${name} replaced by their values, as envsubst does.
    i18n_substitute() {
        local text=$1 out='' name
        while [[ $text =~ ^([^\$]*)\$(.*)$ ]]; do
            out+=${BASH_REMATCH[1]}
            text=${BASH_REMATCH[2]}
            if [[ $text =~ ^\{([A-Za-z_][A-Za-z0-9_]*)\}(.*)$ || $text =~ ^([A-Za-z_][A-Za-z0-9_]*)(.*)$ ]]; then
                name=${BASH_REMATCH[1]}
                out+=${!name-}
                text=${BASH_REMATCH[2]}
            else
                # Not a name ($? or a price): the dollar stays.
                out+='$'
            fi
        done
        printf '%s' "$out$text"
    }
    gettext() { printf '%s' "$1"; }
    ngettext() { if [ "$3" = 1 ]; then printf '%s' "$1"; else printf '%s' "$2"; fi; }
    eval_gettext() { i18n_substitute "$1"; }
    eval_ngettext() { i18n_substitute "$(ngettext "$1" "$2" "$3")"; }
fi

# i18n_fold <width> [text]: the text (else standard input) folded at its
# spaces into lines of at most <width> characters, counted as characters,
# not bytes, so that an accented letter takes one place; a line's leading
# spaces stay, the spaces at a fold go, and a word longer than the width
# stands whole on its own line. A width of 0 folds nothing. The
# non-breaking spaces of French (U+00A0, U+202F) are not spaces here.
i18n_fold() {
    local width=$1 text line head lead word folded
    if (($# > 1)); then text=$2; else text=$(cat); fi
    while IFS= read -r line; do
        folded=0
        while ((width > 0 && ${#line} > width)); do
            folded=1
            head=${line:0:width+1}
            lead=${line%%[! ]*}
            if [[ ${head#"$lead"} == *' '* ]]; then
                head=${head% *}
                head=${head%"${head##*[! ]}"}
            else
                word=${line#"$lead"}
                head=$lead${word%% *}
            fi
            printf '%s\n' "$head"
            line=${line:${#head}}
            line=${line#"${line%%[! ]*}"}
        done
        [ -n "$line" ] || ((!folded)) && printf '%s\n' "$line"
    done <<<"$text"
}

# i18n_find_width [fd]: sets i18n_width to the width to fold at: COLUMNS if
# set, else that of the terminal on fd (standard output by default), else 0.
# shellcheck disable=SC2120  # packages.sh passes the descriptor
i18n_find_width() {
    local size
    i18n_width=0
    if [[ ${COLUMNS:-} =~ ^[0-9]+$ ]]; then
        i18n_width=$COLUMNS
    elif [ -t "${1:-1}" ]; then
        # The terminal itself, not the pipe of $(...): fd 3.
        { size=$(stty size <&3 2>/dev/null) && i18n_width=${size#* }; } 3<&"${1:-1}"
    fi
    [[ $i18n_width =~ ^[0-9]+$ ]] || i18n_width=0
}

# i18n_say <text>: a line of the set-up or of ./exercise on standard output,
# folded to its terminal.
i18n_say() {
    i18n_find_width
    i18n_fold "$i18n_width" "$1"
}

# i18n_check_language <command> <po directory>: where the locale asks for a
# language of po/LINGUAS and the words still come in English, says why in
# one line, in English (the language asked for is not there to say it in),
# with the command that mends it.
i18n_check_language() {
    local me=$1 po=$2 locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}} wanted language=''
    wanted=${LANGUAGE:-$locale}
    wanted=${wanted%%:*}
    while read -r line; do
        case $line in '' | '#'*) continue ;; esac
        [[ $wanted == "$line" || $wanted == "$line"[_.@]* ]] && language=$line
    done <"$po/LINGUAS"
    [ -n "$language" ] || return 0
    # The catalog's header, which only a translation in use gives.
    local header=''
    [ -n "$(gettext "$header")" ] && return 0
    local make=${wanted%%[.@]*}
    [[ $make == *_* ]] || make=${language}_${language^^}
    local why
    if ! command -v gettext.sh >/dev/null 2>&1; then
        why="gettext.sh is missing: as root, apt-get install gettext-base"
    elif [ ! -f "$TEXTDOMAINDIR/$language/LC_MESSAGES/$TEXTDOMAIN.mo" ]; then
        why="no catalog for $language was built, which needs msgfmt: as root, apt-get install gettext, then run $me again"
    elif case $locale in '' | C | POSIX | C.* | POSIX.*) true ;; *) false ;; esac then
        why="LANGUAGE=$language is not read in the locale ${locale:-C}: choose a locale of that language, LANG=$make.UTF-8"
    elif ! locale -a 2>/dev/null | grep -qix "$(i18n_locale_pattern "$locale")"; then
        why="the locale $locale is not installed here; to make it, as root: localedef -i $make -f UTF-8 $make.UTF-8"
    else
        return 0
    fi
    printf '%s: your locale asks for %s, but the words stay English: %s\n' "$me" "$language" "$why" >&2
}

# The name locale -a gives a locale: fr_FR.utf8 for fr_FR.UTF-8.
i18n_locale_pattern() { # <locale>
    local name=${1%%@*} codeset
    [[ $name == *.* ]] || { printf '%s' "$name"; return; }
    codeset=${name#*.}
    codeset=${codeset//-/}
    printf '%s.%s' "${name%%.*}" "${codeset,,}"
}
