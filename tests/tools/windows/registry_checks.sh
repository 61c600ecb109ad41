# Sourced by the Windows tool tests: failures counted, and the registry read through Wine's reg.
# Needs $wine_run.
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
query() { "$wine_run" reg query "$1" 2>/dev/null | tr -d '\r'; }
key_exists() { "$wine_run" reg query "$1" >/dev/null 2>&1; }
# "TYPE DATA" of value NAME of KEY, empty when absent.
value_of() { query "$1" | grep -F -- "    $2    REG_" | sed -E 's/^ +//; s/ {2,}/ /g' | cut -d' ' -f2-; }
expect_value() {  # what key name "TYPE DATA" (empty: absent)
  local got
  got=$(value_of "$2" "$3")
  [ "$got" = "$4" ] || fail "$1: $2 $3 is '${got:-absent}', expected '${4:-absent}'"
}
