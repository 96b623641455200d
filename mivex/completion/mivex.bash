# bash completion of mivex: operations and options, both taken from the
# program's own --help, so that they never go stale; file names after the
# options that name a file.

_mivex_help_words()
{
    # $1: "operations" or "options"
    "${COMP_WORDS[0]}" --help 2>/dev/null | awk -v want="$1" '
        /^Operations:/ { inOperations = 1; next }
        /^$/ { inOperations = 0 }
        want == "operations" && inOperations && $1 ~ /^[a-zA-Z]/ { print $1 }
        want == "options" && $1 ~ /^--?[a-z]/ { sub(/,$/, "", $1); print $1 }'
}

_mivex()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    case $previous in
        --input|--output|--ca-file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
            return ;;
        --ca-dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
            return ;;
        --url|--user|--proxy|--proxy-user)
            return ;;
    esac

    if [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_mivex_help_words options)" -- "$current")
        return
    fi

    # The operation is the first word that is neither an option nor the
    # value of one.
    local i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --url|--user|--proxy|--proxy-user|--input|--output|--ca-file|--ca-dir) ((i++)) ;;
            -*) ;;
            *) return ;;  # an operation is there already: its arguments are free text
        esac
    done
    mapfile -t COMPREPLY < <(compgen -W "$(_mivex_help_words operations)" -- "$current")
}

complete -F _mivex mivex
