# zel lu: user accounts, "zel lu c|d|m|i [--hd DIR] [--ls SHELL] [NAME]". The accounts live in STUB_ZEL_DIR/users, one "name|home|shell" line each. Every run
# appends to STUB_ZEL_DIR/lu.calls the user it ran as, each argument in brackets and what came
# on its standard input. STUB_ZEL_DIR/lu-i, when present, is printed for every listing instead,
# and STUB_ZEL_DIR/lu.status, when present, is the exit status of every run.
zel_lu() {
  dir=${STUB_ZEL_DIR:?STUB_ZEL_DIR is not set}
  db=$dir/users
  touch "$db"
  input=$(cat)
  {
    printf 'user=%s' "$(id -un)"
    printf ' [lu]'
    for a in "$@"; do printf ' [%s]' "$a"; done
    printf ' stdin=[%s]\n' "$input"
  } >>"$dir/lu.calls"
  if [ -f "$dir/lu.status" ]; then
    echo "zel: failing as told" >&2
    exit "$(cat "$dir/lu.status")"
  fi
  op=${1-}
  [ $# -gt 0 ] && shift
  home="" shell=""
  while [ $# -gt 1 ]; do
    case "$1" in
    --hd) home=$2; shift 2 ;;
    --ls) shell=$2; shift 2 ;;
    *) break ;;
    esac
  done
  name=${1-}

  has() { awk -F'|' -v n="$1" '$1 == n { found = 1 } END { exit !found }' "$db"; }
  without() { awk -F'|' -v n="$1" '$1 != n' "$db" >"$db.new" && mv "$db.new" "$db"; }
  quote() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }

  case "$op" in
  c)
    [ -n "$name" ] || { echo "zel lu c: no user name" >&2; exit 2; }
    [ -n "$input" ] || { echo "zel lu c: no password on standard input" >&2; exit 2; }
    if has "$name"; then echo "zel lu c: user $name exists" >&2; exit 9; fi
    printf '%s|%s|%s\n' "$name" "${home:-/home/$name}" "${shell:-/bin/bash}" >>"$db" ;;
  m)
    has "$name" || { echo "zel lu m: no user $name" >&2; exit 9; }
    old_shell=$(awk -F'|' -v n="$name" '$1 == n { print $3 }' "$db")
    without "$name"
    printf '%s|%s|%s\n' "$name" "$home" "$old_shell" >>"$db" ;;
  d)
    has "$name" || { echo "zel lu d: no user $name" >&2; exit 9; }
    without "$name" ;;
  i)
    if [ -f "$dir/lu-i" ]; then
      cat "$dir/lu-i"
      exit 0
    fi
    printf '['
    sep=""
    while IFS='|' read -r n h s; do
      [ -z "$name" ] || [ "$n" = "$name" ] || continue
      printf '%s{"Name":%s,"LogonName":%s,"HomeDir":%s,"LoginShell":%s,"MemberOf":["users"]}' \
        "$sep" "$(quote "$n")" "$(quote "$n")" "$(quote "$h")" "$(quote "$s")"
      sep=","
    done <"$db"
    printf ']\n' ;;
  *)
    echo "zel lu: unknown operation $op" >&2
    exit 2 ;;
  esac
}
