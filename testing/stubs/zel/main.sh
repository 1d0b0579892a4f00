# The dispatch to the sub-commands, last in the assembled program.
record "$@"
sub=${1-}
if [ -z "$sub" ] || ! command -v "zel_$sub" >/dev/null 2>&1; then
  echo "zel: unknown command \"$sub\"" >&2
  exit 2
fi
shift
"zel_$sub" "$@"
exit $?
