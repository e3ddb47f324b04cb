# What scripts/test.sh reads from ctest's output; sourced.

# The names in the last list under the heading $1 in ctest's output $2, one a line.
listed() {
  awk -v heading="$1" '$0 == heading { names = ""; inside = 1; next }
    inside && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); sub(/ .*/, ""); names = names $0 "\n"; next }
    { inside = 0 }
    END { printf "%s", names }' "$2"
}

# The $1 slowest tests in the ctest outputs $2..., each named by its file's name without .log (the
# preset), slowest first: "    12.34 s  windows  kit_examples". ctest's result lines read
# "12/97 Test #8: name ....   Passed   1.23 sec".
slowest() {
  local count=$1 log
  shift
  for log in "$@"; do
    [ -e "$log" ] || continue
    sed -n "s/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec\$/\2 $(basename "$log" .log) \1/p" "$log"
  done | sort -rn | awk -v count="$count" 'NR <= count { printf "  %8.2f s  %s  %s\n", $1, $2, $3 }'
}
