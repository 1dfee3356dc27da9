# Shared by the tree-build benchmarks (sourced): times `belkor-scan --volume IMAGE` (open the volume,
# build its whole tree of live and deleted files) against the file system's own tools listing the same
# tree, in the same run, and prints both times and the ratio.
#
#   compare_tree_listing IMAGE ROUNDS REFERENCE-NAME REFERENCE-COMMAND...
# The reference command lists the tree recursively; it runs as given, in a fresh shell each round.

compare_tree_listing() {
  local image=$1 rounds=$2 refname=$3
  shift 3
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
    -DCORVANE_SANITIZE=OFF -DCORVANE_TSAN=OFF -DCORVANE_TESTS=OFF >/dev/null
  cmake --build build/bench --target belkor-scan >/dev/null
  local ours=(build/bench/tools/belkor-scan --volume "$image")

  now() { date +%s.%N; }
  elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
  best() { awk -v t="$1" -v b="${2:-1e30}" 'BEGIN { print (t < b ? t : b) }'; }

  cat "$image" > /dev/null  # both read from the page cache
  echo "$refname lists $("$@" 2>/dev/null | wc -l) lines" >&2
  local best_ref= best_ours= r t0 t1 t2 t_ref t_ours report
  for ((r = 1; r <= rounds; r++)); do
    t0=$(now); "$@" > /dev/null 2>&1; t1=$(now)
    report=$("${ours[@]}" 2>&1 >/dev/null); t2=$(now)
    t_ref=$(elapsed "$t0" "$t1"); t_ours=$(elapsed "$t1" "$t2")
    printf 'round %d: %s %.3f s, belkor-scan --volume %.3f s (%s)\n' "$r" "$refname" "$t_ref" "$t_ours" "$report"
    best_ref=$(best "$t_ref" "$best_ref"); best_ours=$(best "$t_ours" "$best_ours")
  done
  awk -v f="$best_ref" -v o="$best_ours" -v n="$refname" 'BEGIN {
    printf "%-22s %.3f s\n", n, f
    printf "belkor-scan --volume   %.3f s\n", o
    printf "ratio ours/%s: %.2f (target at most 1.0)\n", n, o / f
  }'
}
