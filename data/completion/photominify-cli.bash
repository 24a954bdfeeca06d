# bash completion for photominify-cli
_photominify_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    local options="--defaults --profile --edge --quality --limit-kb --sharpen --no-sharpen --exif --no-exif
        --gps --no-gps --compact --no-compact --stamp --no-stamp --out --overwrite --skip-existing --recursive --files-from --jobs
        --json --help --version"
    case $prev in
        --profile) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")); return ;;
        --edge|--quality|--limit-kb|--jobs|--stamp) COMPREPLY=(); return ;;
        --out) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --files-from)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            [[ -z $cur ]] && COMPREPLY+=(-)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Folders and the supported image types.
    local IFS=$'\n' restore=
    shopt -q extglob || { restore=1; shopt -s extglob; }
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(jpg|jpeg|jpe|jfif|png|tif|tiff|bmp|gif|webp|heic|heif|avif|psd|jxl|dng|cr2|cr3|crw|nef|nrw|arw|sr2|srf|raf|orf|rw2|pef|srw|raw|JPG|JPEG|JPE|JFIF|PNG|TIF|TIFF|BMP|GIF|WEBP|HEIC|HEIF|AVIF|PSD|JXL|DNG|CR2|CR3|CRW|NEF|NRW|ARW|SR2|SRF|RAF|ORF|RW2|PEF|SRW|RAW)' -- "$cur"))
    [[ -n $restore ]] && shopt -u extglob
}
complete -F _photominify_cli photominify-cli
