# bash completion for defringe
_defringe() {
  local cur prev
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local images='@(tif|tiff|png|jpg|jpeg|jpe|pnm|ppm|pgm|pbm|TIF|TIFF|PNG|JPG|JPEG|PNM|PPM|PGM|PBM)'

  if [ "$COMP_CWORD" -eq 1 ] && [[ "$cur" != -* ]]; then
    COMPREPLY=($(compgen -W "info run sample report help" -- "$cur"))
    _filedir "$images"
    return
  fi
  case "${COMP_WORDS[1]}" in
    run)
      _filedir lua
      return ;;
    help)
      COMPREPLY=($(compgen -W "info run sample report" -- "$cur"))
      return ;;
    info)
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--estimate" -- "$cur"))
      else
        _filedir "$images"
      fi
      return ;;
    report)
      if [ "$COMP_CWORD" -eq 2 ]; then
        COMPREPLY=($(compgen -W "merge" -- "$cur"))
      elif [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "--json --list-failed -0 --null" -- "$cur"))
      else
        _filedir json
      fi
      return ;;
  esac
  case "$prev" in
    -f|--format)
      COMPREPLY=($(compgen -W "tiff png jpeg pnm" -- "$cur")); return ;;
    --mode)
      COMPREPLY=($(compgen -W "rule realign" -- "$cur")); return ;;
    --compression)
      COMPREPLY=($(compgen -W "keep none lzw deflate packbits jpeg g3 g4" -- "$cur")); return ;;
    -d|--output-dir)
      _filedir -d; return ;;
    -o|--output|--mask|--report|--files-from)
      _filedir; return ;;
    --dpi|-j|--jobs|--quality|--png-level|--strip-lines|--band-lines|--shard|--shift|--memory)
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(defringe --help 2>/dev/null | grep -oE -- '--?[A-Za-z][-A-Za-z]*' | sort -u)" -- "$cur"))
    return
  fi
  _filedir "$images"
}
complete -F _defringe defringe
