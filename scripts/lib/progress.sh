# Shell helpers that keep a long step from looking stuck (sourced by scripts/run.sh).

# The elapsed time since $1 (seconds since the epoch) as "M min SS s".
progress_elapsed() {
  local s=$(( $(date +%s) - $1 ))
  printf '%d min %02d s' $((s / 60)) $((s % 60))
}

# with_heartbeat LABEL INTERVAL DETAIL_CMD COMMAND...: runs COMMAND and, while it runs, prints
# "LABEL: still running after M min SS s" every INTERVAL seconds, followed by ": " and the one
# line that DETAIL_CMD prints, when it prints one (an empty DETAIL_CMD prints nothing). Returns
# COMMAND's status; an interrupt ends COMMAND too.
with_heartbeat() {
  local label=$1 interval=$2 detail=$3
  shift 3
  local begin last pid status line
  begin=$(date +%s)
  last=$begin
  "$@" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null; exit 130' INT TERM
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if [ $(( $(date +%s) - last )) -ge "$interval" ] && kill -0 "$pid" 2>/dev/null; then
      last=$(date +%s)
      line="$label: still running after $(progress_elapsed "$begin")"
      if [ -n "$detail" ]; then
        local more
        more=$($detail 2>/dev/null | tail -n 1 | cut -c 1-100) || true
        [ -z "$more" ] || line="$line: $more"
      fi
      echo "$line"
    fi
  done
  status=0
  wait "$pid" || status=$?
  trap - INT TERM
  return "$status"
}

# follow_progress REPORT PID: while process PID runs, prints each "progress" line that is added to
# the test report REPORT as "  NN % message", and the last one again with the time so far when no
# new one has come for 15 s; returns when PID has ended, after printing what came last.
follow_progress() {
  local report=$1 pid=$2 seen=0 begin last latest="" lines
  begin=$(date +%s)
  last=$begin
  print_new() {
    [ -f "$report" ] || return 0
    lines=$(grep -a '^progress ' "$report" 2>/dev/null || true)
    local count
    count=$(printf '%s' "$lines" | grep -c '' || true)
    if [ "$count" -gt "$seen" ]; then
      printf '%s\n' "$lines" | tail -n $((count - seen)) | sed 's/^progress /  /'
      latest=$(printf '%s\n' "$lines" | tail -n 1 | sed 's/^progress //')
      seen=$count
      last=$(date +%s)
    fi
  }
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    print_new
    if [ $(( $(date +%s) - last )) -ge 15 ] && kill -0 "$pid" 2>/dev/null; then
      last=$(date +%s)
      echo "  ${latest:-starting} (still working, $(progress_elapsed "$begin") so far)"
    fi
  done
  print_new
}
