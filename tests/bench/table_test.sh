#!/usr/bin/env bash
# bench/table: the heading's tally, one Markdown row per figure, and --check failing exactly when
# a figure is not met.
set -euo pipefail

table="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
  "read A" "700 MB/s (600 MB/s - 800 MB/s)" "400 MB/s" "1.75 (1.50 - 2.00)" "-" ">= 0.70" "met" \
  "read B" "450 MB/s" "2000 MB/s" "0.22 (0.20 - 0.25)" "3.1 M / 0.8 M (4.2x), spread 0.1 %" \
  ">= 0.50" "not met" \
  "refresh" "5 ms" "0.5 ms" "11 (9 - 13)" "-" "<= 12.00" "undecided" \
  "start-up / bare window" "80 ms" "20 ms" "4.00 (3.50 - 4.50)" "-" "-" "reported" >"$scratch/rows.tsv"
# Two programs that found no counter note it alike; the heading says it once.
for _ in 1 2; do
  printf '#note\t%s\n' "instruction counts not available: perf_event_open failed with EACCES" \
    >>"$scratch/rows.tsv"
done
printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
  "read A" "700 MB/s" "400 MB/s" "1.75" "-" ">= 0.70" "met" \
  "refresh" "5 ms" "0.5 ms" "11 (9 - 13)" "-" "<= 12.00" "undecided" >"$scratch/good.tsv"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$table" "$scratch/rows.tsv" "2026-01-02 03:04 UTC" >"$scratch/out.md" ||
  fail "without --check a not-met figure must not fail"
grep -q '^Run 2026-01-02 03:04 UTC on .*, [0-9]* cores: 1 met, 1 undecided, 1 not met; 1 reported for reference\.$' \
  "$scratch/out.md" || fail "heading: $(head -1 "$scratch/out.md")"
grep -qxF '| read B | 450 MB/s | 2000 MB/s | 0.22 (0.20 - 0.25) | 3.1 M / 0.8 M (4.2x), spread 0.1 % | >= 0.50 | not met |' \
  "$scratch/out.md" || fail "row of read B"
(($(grep -c '^|' "$scratch/out.md") == 6)) || fail "header, rule and four rows expected"
(($(grep -cxF 'Note: instruction counts not available: perf_event_open failed with EACCES.' \
  "$scratch/out.md") == 1)) || fail "the note, once, in the heading: $(head -3 "$scratch/out.md")"
[[ $(sed -n 2p "$scratch/out.md") == Note:* ]] || fail "the note follows the tally"

if "$table" --check "$scratch/rows.tsv" >/dev/null 2>"$scratch/err"; then
  fail "--check passed a table with a not-met figure"
fi
grep -q '1 figures not met' "$scratch/err" || fail "--check names the count: $(cat "$scratch/err")"
"$table" --check "$scratch/good.tsv" >/dev/null || fail "--check failed a table with none not met"
echo "bench/table: ok"
