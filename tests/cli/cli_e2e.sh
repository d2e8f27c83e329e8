#!/usr/bin/env bash
# quorvane-cli end to end as a shell user and a CI job use it: JSON Lines read
# back by Python's json module and checked field by field; names holding a
# newline and an escape, which must never reach the output raw; standard
# input through a pipe; and the exit statuses a CI step acts on.
# Usage: cli_e2e.sh QUORVANE_CLI
set -euo pipefail
cli=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

expect_status() {
  local want=$1 got=$2 what=$3
  [[ $got == "$want" ]] || fail "$what: exit status $got, expected $want"
}

# A tree as a plugin repository holds one.
cd "$work"
mkdir -p t/sub t/.git
printf '\xEF\xBB\xBFnew a\r\n' >t/a.sma
printf 'new b\nnew c\n' >t/b.sma
printf '\xEF\xBB\xBFx\r\ny\rz\n' >t/sub/c.inc
# windows-1252, with words enough for detection to be sure of it.
printf 'caf\xE9: \xC9t\xE9 d\xE9j\xE0 l\xE0, \xE0 c\xF4t\xE9 de l\x27\xE9l\xE8ve pr\xE9f\xE9r\xE9\n' >t/sub/d.sma
printf 'hidden\n' >t/.git/e.sma
printf 'x\n' >$'t/new\nline.sma'
printf 'x\n' >$'t/esc\e[2J.sma'
printf 'x\n' >$'t/bad\xFFbyte.sma'

# --check --json: the objects, in path order, then the summary.
status=0
"$cli" --check --json t >check.jsonl 2>check.err || status=$?
expect_status 3 "$status" "--check --json"
[[ ! -s check.err ]] || fail "--json wrote to standard error: $(cat check.err)"
python3 - check.jsonl <<'PY' || fail "JSON Lines of --check"
import json, sys

objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
files = [o for o in objects if o["type"] == "file"]
summary = objects[-1]
assert summary == {"type": "summary", "recoded": 0, "would_recode": 5, "in_form": 1, "failed": 1,
                   "unreadable": 0, "skipped": 0, "excluded": 0, "ignored": 0, "exit_status": 3}, summary
assert [o["type"] for o in objects[:-1]] == ["file"] * 7, objects
by_path = {o["path"]: o for o in files}

a = by_path["t/a.sma"]
assert a["status"] == "in_form" and a["encoding"] == "UTF-8", a
assert a["line_breaks"] == {"crlf": 1, "lf": 0, "cr": 0} and a["size_before"] == a["size_after"] == 10, a
assert a["reasons"] == [] and a["warnings"] == [] and a["error"] is None, a

b = by_path["t/b.sma"]
assert b["status"] == "would_recode" and b["line_breaks"] == {"crlf": 0, "lf": 2, "cr": 0}, b
assert b["size_before"] == 12 and b["size_after"] == 17, b
assert b["reasons"] == ["no signature", "LF line breaks"], b

c = by_path["t/sub/c.inc"]
assert c["line_breaks"] == {"crlf": 1, "lf": 1, "cr": 1} and c["reasons"] == ["LF line breaks", "lone CR line breaks"], c

d = by_path["t/sub/d.sma"]
assert d["status"] == "failed" and d["line_breaks"] is None and d["size_after"] is None, d
error = d["error"]
assert (error["line"], error["column"], error["byte"]) == (1, 4, 3), error
assert error["message"].startswith("not UTF-8 (byte 0xE9 at offset 3); it looks like windows-1252"), error

# Names: JSON escaping keeps them whole; a byte that is not UTF-8 is U+FFFD,
# and the name's bytes are given in hex.
assert "t/new\nline.sma" in by_path and "t/esc\x1b[2J.sma" in by_path, list(by_path)
bad = by_path["t/bad\ufffdbyte.sma"]
assert bytes.fromhex(bad["path_bytes"]) == b"t/bad\xffbyte.sma", bad
assert "path_bytes" not in by_path["t/b.sma"]
PY
# No raw control character in the JSON, and nothing but JSON objects.
if LC_ALL=C grep -qP '[\x00-\x09\x0B-\x1F\x7F]' check.jsonl; then fail "raw control characters in JSON"; fi
[[ $(grep -cv '^{.*}$' check.jsonl) == 0 ]] || fail "a line of --json output is not an object"

# The text report: names quoted and escaped, never raw; compiler-style lines.
status=0
"$cli" --check t >check.out 2>check.err || status=$?
expect_status 3 "$status" "--check"
if LC_ALL=C grep -qP '[\x00-\x09\x0B-\x1F\x7F]' check.out check.err; then fail "raw control characters in the report"; fi
od -c check.out | grep -q '033' && fail "an escape reached standard output"
grep -qxF '"t/new\nline.sma":1:1: error: not in form: no signature, LF line breaks (1)' check.out ||
  fail "the name with a newline: $(cat check.out)"
grep -qxF '"t/esc\u{001B}[2J.sma":1:1: error: not in form: no signature, LF line breaks (1)' check.out ||
  fail "the name with an escape: $(cat check.out)"
grep -qxF '"t/bad\xFFbyte.sma":1:1: error: not in form: no signature, LF line breaks (1)' check.out ||
  fail "the name with an invalid byte: $(cat check.out)"
grep -qxF 't/sub/c.inc:2:2: error: not in form: LF line breaks (1), lone CR line breaks (1)' check.out ||
  fail "the first lone break's place: $(cat check.out)"
grep -qE '^t/sub/d\.sma:1:4: error: not UTF-8 \(byte 0xE9 at offset 3\)' check.err || fail "the fault's place: $(cat check.err)"
[[ $(tail -n 1 check.err) == "1 in form, 5 would be recoded, 1 failed" ]] || fail "summary: $(tail -n 1 check.err)"

# A name in the core's own message text is escaped as well.
status=0
"$cli" $'t/missing\nname\e.sma' >missing.out 2>missing.err || status=$?
expect_status 1 "$status" "a missing file"
if LC_ALL=C grep -qP '[\x00-\x09\x0B-\x1F\x7F]' missing.err; then fail "raw control characters in a core message"; fi
grep -qE '^"t/missing\\nname\\u\{001B\}\.sma": error: Cannot open file ".*/t/missing\\u\{000A\}name\\u\{001B\}\.sma"\. ' missing.err ||
  fail "the missing name: $(cat missing.err)"

# A real run with --json: the written files' sizes, read back from disk.
status=0
"$cli" --json --from auto t >run.jsonl 2>run.err || status=$?
expect_status 0 "$status" "--json, recoding"
python3 - run.jsonl <<'PY' || fail "JSON Lines of a real run"
import json, os, sys

objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
for o in objects[:-1]:
    assert o["status"] in ("recoded", "in_form"), o
    assert o["size_after"] == os.path.getsize(o["path"].encode("utf-8", "surrogateescape")
                                              if "path_bytes" not in o else bytes.fromhex(o["path_bytes"])), o
assert {o["path"]: o["encoding"] for o in objects[:-1]}["t/sub/d.sma"] == "windows-1252", objects
assert objects[-1]["recoded"] == 6 and objects[-1]["exit_status"] == 0, objects[-1]
PY
status=0
"$cli" --check -q t >/dev/null 2>&1 || status=$?
expect_status 0 "$status" "--check after recoding"

# Standard input through a pipe, to standard output or to a file.
printf 'a\nb\r\nc' | "$cli" - >piped.sma 2>piped.err || fail "'-' through a pipe"
cmp -s piped.sma <(printf '\xEF\xBB\xBFa\r\nb\r\nc') || fail "'-' output: $(od -c piped.sma)"
[[ $(cat piped.err) == "1 recoded, 0 already in form, 0 failed" ]] || fail "'-' summary: $(cat piped.err)"
printf 'x\n' | "$cli" -q - -o to-file.sma || fail "'-' -o"
cmp -s to-file.sma <(printf '\xEF\xBB\xBFx\r\n') || fail "'-' -o output"
status=0
printf 'ok\n\xC0\n' | "$cli" - >refused.sma 2>refused.err || status=$?
expect_status 1 "$status" "'-' refused"
[[ ! -s refused.sma ]] || fail "a refused standard input reached standard output"
grep -q '^-:2:1: error: not UTF-8 (byte 0xC0 at offset 3)' refused.err || fail "'-' refusal: $(cat refused.err)"
status=0
printf 'x\n' | "$cli" --check --json - >stdin.jsonl || status=$?
expect_status 1 "$status" "'-' --check --json"
python3 -c 'import json,sys; o=json.loads(open(sys.argv[1]).readline()); assert o["path"]=="-" and o["reasons"]==["no signature","LF line breaks"], o' stdin.jsonl ||
  fail "'-' in JSON"

# Usage errors exit with 2.
for arguments in "- t" "--json -" "--output= t/a.sma" "--check --dry-run t"; do
  status=0
  # shellcheck disable=SC2086
  "$cli" $arguments </dev/null >/dev/null 2>&1 || status=$?
  expect_status 2 "$status" "usage error: $arguments"
done

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "quorvane-cli end to end: all checks passed"
