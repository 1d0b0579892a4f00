# zel j: jobs. "j r SPEC" submits the job of the JSON job specification SPEC for the user the
# client runs as and prints "Job <number> submitted." (the number from zel.jobid, else 101).
zel_j() {
  case "$1" in
  r)
    if [ $# -ne 2 ]; then
      echo "zel j r: one job specification expected, got $(($# - 1)) arguments" >&2
      return 2
    fi
    case "$2" in
    \{*\}) ;;
    *)
      echo "zel j r: the job specification is no JSON object" >&2
      return 2 ;;
    esac
    chosen && return "$(status)"
    id=101
    [ -f "$here/zel.jobid" ] && id=$(cat "$here/zel.jobid")
    echo "Job $id submitted."
    return "$(status)" ;;
  *)
    echo "zel j: unknown action \"$1\"" >&2
    return 2 ;;
  esac
}
