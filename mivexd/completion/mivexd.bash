# bash completion of mivexd: its commands and the options of its --help;
# file names after the options that name a file or directory.

_mivexd()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    case $previous in
        --database|--config|--tls-cert|--tls-key|--port-file|--log-file|backup)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
            return ;;
        --downloads)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
            return ;;
        --user)
            mapfile -t COMPREPLY < <(compgen -u -- "$current")
            return ;;
        --admin|--public-url|--listen|--session-timeout|--threads|--max-request-bytes|--pbkdf2-iterations|\
        --head-timeout|--body-timeout|--io-timeout|--idle-timeout|--stop-timeout|--max-connections|--min-download-rate|\
        --min-body-rate|--address-login-failures|--wrong-tokens-per-minute|--penalty-exempt)
            return ;;
    esac

    if [[ $current == -* ]]; then
        local options
        options=$("${COMP_WORDS[0]}" --help 2>/dev/null | grep -o -- '--[a-z0-9-]*' | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -W "init seed-demo backup serve" -- "$current")
}

complete -F _mivexd mivexd
