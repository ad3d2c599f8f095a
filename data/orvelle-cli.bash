# bash completion for orvelle-cli

_orvelle_cli() {
    local cur prev words cword split
    # -s: "--format=jp" completes the value after "=".
    _init_completion -s || return

    local command=
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            info | rgba | convert)
                command=${words[i]}
                break
                ;;
        esac
    done
    # After "--" every word is a file.
    for ((i = i + 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'info rgba convert --help --version' -- "$cur"))
        return
    fi

    case $prev in
        --frame | --quality | -q | --jobs | -j | --resize | --crop | --dpi)
            return
            ;;
        --rotate)
            COMPREPLY=($(compgen -W '90 -90 180' -- "$cur"))
            return
            ;;
        --flip)
            COMPREPLY=($(compgen -W 'horizontal vertical' -- "$cur"))
            return
            ;;
        --format | -f)
            COMPREPLY=($(compgen -W '@ORVELLE_FORMAT_WORDS@' -- "$cur"))
            return
            ;;
        --out-dir | -o)
            _filedir -d
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        local options='--frame --help'
        case $command in
            info) options+=' --jobs' ;;
            rgba) options+=' --display' ;;
            convert) options+=' --format --quality --out-dir --jobs --progress --quiet
                               --rotate --flip --resize --crop --dpi' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _orvelle_cli orvelle-cli
