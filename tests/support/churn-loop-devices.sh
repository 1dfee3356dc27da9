#!/usr/bin/env bash
# Attaches and detaches loop devices in a loop, as other users of a busy machine do, so that the tests that
# list the machine's disks can be run beside it: the disk numbers they read move while they run. Each round
# attaches one to three small images of its own (a new loop device sorts among the others by its number),
# waits a little, and detaches them again. Everything it attached is detached and its images removed when it
# ends, also when it is stopped.
#   churn-loop-devices.sh [SECONDS]   (default: until stopped by SIGINT or SIGTERM)
set -uo pipefail
seconds=${1:-0}
[ "$(id -u)" -eq 0 ] || { echo "churn-loop-devices: attaching loop devices needs root" >&2; exit 1; }
work=$(mktemp -d)
attached=()
detach_all() {
  for device in "${attached[@]}"; do losetup -d "$device" 2>/dev/null; done
  attached=()
}
rounds=0 attaches=0
finish() {
  detach_all
  rm -rf "$work"
  echo "churn-loop-devices: $rounds rounds, $attaches loop devices attached and detached" >&2
}
trap finish EXIT
trap 'exit 0' INT TERM
for i in 1 2 3; do truncate -s 4M "$work/churn-$i.img"; done

end=$((SECONDS + seconds))
while ((seconds == 0 || SECONDS < end)); do
  for ((i = 1; i <= rounds % 3 + 1; i++)); do
    # Another test may take the free device first: losetup then fails, and the round goes on without it.
    device=$(losetup -f --show "$work/churn-$i.img" 2>/dev/null) || continue
    attached+=("$device")
    attaches=$((attaches + 1))
  done
  sleep 0.$((RANDOM % 4 + 1))
  detach_all
  sleep 0.$((RANDOM % 4 + 1))
  rounds=$((rounds + 1))
done
