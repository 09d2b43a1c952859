# Sourced by scripts that start tarvik-emulator in the background.
# wait_for_emulator LOG PID SECONDS WHAT: waits until the emulator writes its "emulated device"
# line to LOG, then prints that line. If the process ends first, or the line is not there within
# SECONDS, it prints the log and "WHAT did not start" on stderr and returns 1.
wait_for_emulator() {
  local log=$1 pid=$2 seconds=$3 what=$4 waited=0
  until grep -q "^emulated device" "$log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge $((seconds * 20)) ]; then
      cat "$log" >&2
      echo "$what did not start" >&2
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  head -n 1 "$log"
}
