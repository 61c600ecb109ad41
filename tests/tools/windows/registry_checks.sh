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
# HKLM and HKCR as `reg export` writes them, made comparable (UTF-8, no carriage returns), into
# PREFIX-HKLM.txt and PREFIX-HKCR.txt; keys whose lower-case name starts with one of the SKIP
# texts are left out, with their values.
export_machine() {  # prefix [skip]...
  local prefix=$1 root skip
  shift
  skip=$(printf '%s\n' "$@")
  for root in HKLM HKCR; do
    "$wine_run" reg export "$root" "$prefix-$root.reg" /y >/dev/null 2>&1 || fail "reg export $root failed"
    iconv -f UTF-16LE -t UTF-8 "$prefix-$root.reg" | tr -d '\r' |
      SKIP="$skip" awk 'BEGIN { n = split(ENVIRON["SKIP"], skips, "\n") }
        /^\[/ { key = tolower($0); out = 0; for (i = 1; i <= n; i++) if (skips[i] != "" && index(key, skips[i]) == 1) out = 1 }
        !out' >"$prefix-$root.txt"
  done
}
same_machine() {  # what before-prefix after-prefix
  local root
  for root in HKLM HKCR; do
    if ! diff -q "$2-$root.txt" "$3-$root.txt" >/dev/null; then
      fail "$1: $root differs:"
      diff "$2-$root.txt" "$3-$root.txt" | head -30 | sed 's/^/  | /'
    fi
  done
}
