# bash completion for photominify-cli
_photominify_cli() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --profile)
            mapfile -t COMPREPLY < <(compgen -W '0 1 2 3' -- "$cur")
            return ;;
        --edge|--quality|--limit-kb|--stamp)
            return ;;
        --out)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--profile --edge --quality --limit-kb --sharpen
            --no-sharpen --exif --gps --stamp --out --json --help --version' -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _photominify_cli photominify-cli
