# shellcheck shell=bash
# tools/i18n.bash: the words of ./tour and ./exercise through gettext,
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
