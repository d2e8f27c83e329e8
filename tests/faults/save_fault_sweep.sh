#!/usr/bin/env bash
# Fails the system calls of a save one at a time and looks at what is left.
#
# quorvane-cli recodes IN into an existing OUT once without faults, under
# strace, to learn which system calls the save makes: everything from the
# opening of IN to the end. Then, for each of those calls, for each N from 1 to
# the number of times the save makes it, and for each of EIO, ENOSPC, EDQUOT,
# EINTR and EACCES, it runs the save again with the Nth call failing with that
# error (strace -e inject) and sorts the outcome:
#
# - target torn: OUT holds neither its old bytes nor the new ones;
# - false success: the save exited 0, but OUT is not what a save without
#   faults leaves: the new bytes, the same file (inode) when that save kept it,
#   and every piece of metadata that save kept (permission bits, owner, extended
#   attributes and ACLs);
# - leftovers: any file beside OUT or in TMPDIR that was not there before;
# - crashes: the save ended by a signal or hung (not a fault outcome of the
#   file, but a failure all the same).
# An EINTR that the program retries leads to a whole save: that is no problem.
#
# It does so for two targets, and says which way the program saved each:
# - rename: OUT has one link, and the save puts a new file in its place;
# - in place: OUT has a second hard link, so that a new file would break it;
#   when the save without faults replaces the inode anyway, the program has no
#   way of writing in place and this part is skipped.
# Then two trees, each recoded in one run, are swept the same way and the run
# killed at each write, sync, naming and rename (see "Trees" below): a batch of
# four files whose saves commit together, and a hostile tree, with one file
# under two names and a symbolic link to a file outside the tree, which must
# never change:
# - outside changed: the file outside, or its folder, is not as it was.
#
# Usage: tests/faults/save_fault_sweep.sh [--quick] [--dir FOLDER] [CLI]
#   --quick        the first, middle and last N of each call, each with one of
#                  the errors in turn, and a smaller input: the short form for CI
#   --dir FOLDER   where to work (default: /dev/shm when writable, else TMPDIR)
#   CLI            the program (default: build/dev/cli/quorvane-cli)
# Each tree prints its own counts; the sweep ends with exactly one line:
#   faults tried: N, targets torn: T, false successes: F, leftovers: L, outside changed: O
# and exits 1 when T, F, L, O or the number of crashes is above 0.
set -uo pipefail

quick=0
base=""
cli=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1 ;;
    --dir) base="$2"; shift ;;
    -*) echo "usage: $0 [--quick] [--dir FOLDER] [CLI]" >&2; exit 2 ;;
    *) cli="$1" ;;
  esac
  shift
done
cli=$(realpath "${cli:-$(dirname "$0")/../../build/dev/cli/quorvane-cli}")
[[ -x "$cli" ]] || { echo "no program at $cli" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is needed (scripts/deps.sh test)" >&2; exit 2; }
if [[ -z "$base" ]]; then
  if [[ -w /dev/shm ]]; then base=/dev/shm; else base="${TMPDIR:-/tmp}"; fi
fi

errors=(EIO ENOSPC EDQUOT EINTR EACCES)
# Calls whose failure is no fault of a save.
not_swept=" exit exit_group "
# The calls this sweep is meant for; those the save does not make are named.
expected_calls=(openat read write pwrite64 fsync fdatasync fallocate ftruncate linkat rename renameat renameat2 fchmod
  fchown fsetxattr fgetxattr flistxattr getxattr listxattr fcntl unlink close fstat newfstatat statx lstat readlink)

work=$(mktemp -d "$base/quorvane-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT
folder="$work/folder"   # where the save runs
spare="$work/tmp"       # its TMPDIR
mkdir -p "$folder" "$spare" "$work/fixtures"

# The input: LF lines, Cyrillic among them, over 8 MiB, so that the save reads
# and writes in many pieces and starts writeback on the way. The quick form
# uses less.
lines=$([[ $quick -eq 1 ]] && echo 40000 || echo 200000)
yes 'new Float:x = 1.0; // строка скрипта' | head -n "$lines" >"$work/fixtures/in.sma"
# The old target: longer than the new one, with CR LF and other bytes, so
# that a mix of the two or a missing truncation shows.
yes 'old line of the previous version of the script' | head -n $((lines * 2)) | sed 's/$/\r/' \
  >"$work/fixtures/old.sma"
chmod 0640 "$work/fixtures/old.sma"

# What a target carries besides its bytes, where this system allows it.
if [[ $(id -u) -eq 0 ]]; then chown 4321:4322 "$work/fixtures/old.sma"; fi
has_xattrs=0
if command -v setfattr >/dev/null && setfattr -n user.quorvane -v kept "$work/fixtures/old.sma" 2>/dev/null; then
  has_xattrs=1
  setfacl -m u:4323:r "$work/fixtures/old.sma" 2>/dev/null || true
fi

metadata() {  # one line for each: permission bits, owner, extended attributes and ACLs
  stat -c 'mode %a
owner %u:%g' "$1"
  if [[ $has_xattrs -eq 1 ]]; then getfattr -d -m - -e hex --absolute-names "$1" 2>/dev/null | grep -v '^#\|^$'; fi
}

# The bytes a save without faults writes.
cp "$work/fixtures/in.sma" "$folder/in.sma"
(cd "$folder" && "$cli" in.sma -o new.sma) || { echo "the save fails without faults" >&2; exit 1; }
mv "$folder/new.sma" "$work/fixtures/new.sma"
shopt -s nullglob dotglob

set_up() {  # $1: mode
  rm -f "$folder/out.sma" "$folder/out-link.sma"
  cp -a "$work/fixtures/old.sma" "$folder/out.sma"
  if [[ "$1" == "in place" ]]; then ln "$folder/out.sma" "$folder/out-link.sma"; fi
  inode_set_up=$(stat -c %i "$folder/out.sma")
}

# Whatever is in the folder or in TMPDIR besides the files set up; removed.
leftovers_of() {  # $1: mode
  local entry found=()
  for entry in "$folder"/* "$spare"/*; do
    case "${entry#"$folder"/}" in
      in.sma | out.sma) ;;
      out-link.sma) [[ "$1" == "in place" ]] || found+=("$entry") ;;
      *) found+=("$entry") ;;
    esac
  done
  [[ ${#found[@]} -eq 0 ]] && return
  echo "${found[*]##*/}"
  rm -rf "${found[@]}"
}

save() {  # the strace options come as arguments
  (cd "$folder" && TMPDIR="$spare" timeout 60 strace -f -qq -o "$work/trace" "$@" "$cli" in.sma -o out.sma \
    >/dev/null 2>"$work/stderr")
}

injected() {
  local line
  while IFS= read -r line; do [[ "$line" == *"(INJECTED)"* ]] && return 0; done <"$work/trace"
  return 1
}

last_message() {
  local line message=""
  while IFS= read -r line; do message=$line; done <"$work/stderr"
  echo "$message"
}

content_state() {
  if cmp -s "$folder/out.sma" "$work/fixtures/new.sma"; then echo new
  elif cmp -s "$folder/out.sma" "$work/fixtures/old.sma"; then echo old
  else echo torn; fi
}

tried=0 torn=0 false_successes=0 leftovers=0 crashes=0 missed=0

report() {  # a line for each problem
  echo "  $1: $syscall N=$n $error -> exit $rc, $2" >&2
}

check_outcome() {  # $1: mode, $2: 1 when a save keeps the target's inode
  local state
  state=$(content_state)
  if [[ $rc -ge 124 ]]; then
    crashes=$((crashes + 1))
    report "crash" "$(last_message)"
  fi
  if [[ $state == torn ]]; then
    torn=$((torn + 1))
    report "torn" "target torn: $(last_message)"
  elif [[ $rc -eq 0 ]]; then
    local wrong=""
    [[ $state == new ]] || wrong+="old bytes kept; "
    if [[ $2 -eq 1 && $(stat -c %i "$folder/out.sma") != "$inode_set_up" ]]; then
      wrong+="replaced by another file; "
    fi
    local lost
    lost=$(metadata "$folder/out.sma" | sort | comm -23 "$work/metadata.kept" - | cut -c1-60 | tr '\n' ' ')
    [[ -z "$lost" ]] || wrong+="lost: $lost"
    if [[ -n "$wrong" ]]; then
      false_successes=$((false_successes + 1))
      report "false success" "$wrong"
    fi
  fi
  local extra
  extra=$(leftovers_of "$1")
  if [[ -n "$extra" ]]; then
    leftovers=$((leftovers + 1))
    report "leftover" "$extra"
  fi
}

sweep_mode() {  # $1: mode
  local mode="$1"
  set_up "$mode"
  local keeps_inode
  metadata "$folder/out.sma" >"$work/metadata.before"
  save -e trace=all
  rc=$?
  if [[ $rc -ne 0 || $(content_state) != new ]]; then
    echo "$mode: the save fails without faults (exit $rc): $(last_message)" >&2
    crashes=$((crashes + 1))
    return
  fi
  leftovers_of "$mode" >/dev/null
  keeps_inode=0
  [[ $(stat -c %i "$folder/out.sma") == "$inode_set_up" ]] && keeps_inode=1
  if [[ "$mode" == "in place" && $keeps_inode -eq 0 ]]; then
    echo "in place: skipped: this build replaces a target that has two links, it has no way of writing in place"
    return
  fi
  local path="rename"
  [[ $keeps_inode -eq 1 ]] && path="in place"
  metadata "$folder/out.sma" >"$work/metadata.after"
  # What the save without faults keeps is what every successful save must keep.
  sort "$work/metadata.before" >"$work/metadata.sorted"
  sort "$work/metadata.after" | comm -12 "$work/metadata.sorted" - >"$work/metadata.kept"
  local lost
  lost=$(comm -23 "$work/metadata.sorted" "$work/metadata.kept" | cut -c1-60 | tr '\n' ' ')
  [[ -z "$lost" ]] || echo "$mode: the save without faults loses, so it is not checked: $lost"

  # Which calls the save makes, and how many calls of each come before it.
  local trace="$work/trace.baseline"
  cp "$work/trace" "$trace"
  local start
  start=$(grep -n -m1 'openat(AT_FDCWD, "in.sma"' "$trace" | cut -d: -f1)
  declare -A before=() during=()
  local name
  while read -r index name; do
    if [[ $index -lt $start ]]; then before[$name]=$((${before[$name]:-0} + 1))
    else during[$name]=$((${during[$name]:-0} + 1)); fi
  done < <(awk 'match($0, /^[0-9]+ +[a-z_0-9]+\(/) { call = substr($0, 1, RLENGTH - 1)
                                                     sub(/^[0-9]+ +/, "", call); print NR, call }' "$trace")
  local not_made=()
  for name in "${expected_calls[@]}"; do [[ -n "${during[$name]:-}" ]] || not_made+=("$name"); done
  local calls=""
  for name in $(printf '%s\n' "${!during[@]}" | sort); do
    [[ "$not_swept" == *" $name "* ]] || calls+="$name×${during[$name]} "
  done
  echo "$mode: the save takes the $path path; its calls: $calls"
  echo "$mode: calls the save does not make: ${not_made[*]:-none}"

  local mode_tried=$tried turn=0
  for name in $(printf '%s\n' "${!during[@]}" | sort); do
    [[ "$not_swept" == *" $name "* ]] && continue
    local count=${during[$name]} numbers
    if [[ $quick -eq 1 ]]; then numbers=$(printf '%s\n' 1 $(((count + 1) / 2)) "$count" | sort -un)
    else numbers=$(seq 1 "$count"); fi
    for n in $numbers; do
      local tried_errors=("${errors[@]}")
      if [[ $quick -eq 1 ]]; then
        tried_errors=("${errors[turn % ${#errors[@]}]}")
        turn=$((turn + 1))
      fi
      for error in "${tried_errors[@]}"; do
        syscall=$name
        set_up "$mode"
        save -e trace="$name" -e inject="$name:error=$error:when=$((${before[$name]:-0} + n))"
        rc=$?
        if ! injected; then
          missed=$((missed + 1))
          report "missed" "the call was not made"
          continue
        fi
        tried=$((tried + 1))
        check_outcome "$mode" "$keeps_inode"
      done
    done
  done
  echo "$mode: $((tried - mode_tried)) faults tried"
}

# ---- Trees: whole runs of a walk ----
#
# Each tree is recoded in place by one run of quorvane-cli over the folder
# "tree". The calls of the run from the walk of the folder on are failed one at
# a time as above; then the run is killed (SIGKILL) at each call that writes,
# syncs, names or renames a file, every N, also in the quick form. A run that
# exits 0 must leave every file new; one that fails or is killed must leave
# each whole, old or new, and nothing beside them. After a kill a
# ".NAME.qv-*" file may be left: a temporary file without a name gets that
# name just before it is renamed over its target, and a kill between the two
# leaves it. Those are counted and shown, not failures. strace counts calls per
# thread; -j 1 keeps the run on one.
#
# The batch: four files, two beside each other, one of them with a second hard
# link (written in place), and two in a subfolder; their saves commit together.
#
# The hostile tree: one file under two names (tree/h1.sma and tree/h2.sma), a
# symbolic link out of the tree (tree/evil.sma -> ../outside/victim.sma) and two
# ordinary files. The file of two names is recoded once, through either name;
# the link is skipped; and the file outside, which the link leads to, must not
# change at all: bytes, inode, links, mode, owner, mtime and ctime, and nothing
# new beside it.
run_root=""  # the folder that holds "tree" in the current pass
outside_changed=0
named_left=0  # killed runs that left a named temporary file

run_tree() {  # the strace options come as arguments
  # A killed run makes the shell say so: that is expected.
  (cd "$run_root" && TMPDIR="$spare" timeout 60 strace -f -qq -o "$work/trace" "$@" "$cli" -j 1 tree \
    >/dev/null 2>"$work/stderr") 2>/dev/null
}

# "new", "old" or "torn" for each file named, against FIXTURES/new and FIXTURES/old.
states_of() {  # $1: FIXTURES, then the files as tree/NAME
  local fixtures=$1 file states=()
  shift
  for file in "$@"; do
    if cmp -s "$run_root/$file" "$fixtures/new/${file#tree/}"; then states+=(new)
    elif cmp -s "$run_root/$file" "$fixtures/old/${file#tree/}"; then states+=(old)
    else states+=(torn); fi
  done
  echo "${states[*]}"
}

# Whatever the tree and TMPDIR hold besides the entries named goes to `extra`;
# after a kill, temporary files of saves go to `named` instead.
find_extra() {  # $1: failed or killed, then the entries as tree/NAME
  local outcome=$1 entry relative allowed
  shift
  allowed=" tree $* "
  extra="" named=""
  while IFS= read -r entry; do
    relative=${entry#"$run_root"/}
    [[ "$allowed" == *" $relative "* ]] && continue
    if [[ "$outcome" == killed && "${entry##*/}" == .*.qv-* ]]; then named+="$relative "
    else extra+="$relative "; fi
  done < <(find "$run_root/tree" "$spare" -mindepth 0 ! -path "$spare")
}

# The outcome common to every tree: a crash, torn files, a false success, leftovers.
check_tree_outcome() {  # $1: failed or killed, $2: the states, $3: the states of a whole run; the entries follow
  local outcome=$1 states=$2 whole=$3
  shift 3
  if [[ "$outcome" == failed && $rc -ge 124 ]]; then
    crashes=$((crashes + 1))
    report "crash" "$(last_message)"
  fi
  if [[ " $states " == *" torn "* ]]; then
    torn=$((torn + 1))
    report "torn" "files: $states; $(last_message)"
  fi
  if [[ "$outcome" == failed && $rc -eq 0 && "$states" != "$whole" ]]; then
    false_successes=$((false_successes + 1))
    report "false success" "files: $states"
  fi
  find_extra "$outcome" "$@"
  if [[ -n "$extra" ]]; then
    leftovers=$((leftovers + 1))
    report "leftover" "$extra"
  fi
  if [[ -n "$named" ]]; then
    named_left=$((named_left + 1))
    echo "  named temporary file after a kill: $syscall N=$n: $named"
  fi
  rm -rf "$spare"/* "$spare"/.[!.]*
}

# -- The batch --
batch_files=(tree/a.sma tree/b.sma tree/sub/c.inc tree/sub/d.sma)
batch_entries=("${batch_files[@]}" tree/b-link.txt tree/sub)
batch_fixtures="$work/batch-fixtures"

batch_set_up() {
  rm -rf "$run_root"
  mkdir -p "$run_root"
  cp -a "$batch_fixtures/old" "$run_root/tree"
  ln "$run_root/tree/b.sma" "$run_root/tree/b-link.txt"
  batch_inode=$(stat -c %i "$run_root/tree/b.sma")
}

batch_make_fixtures() {
  mkdir -p "$batch_fixtures/old/sub"
  local body
  body=$(yes 'new Float:x = 1.0; // строка скрипта' | head -n 100)
  printf '%s\n' "$body" >"$batch_fixtures/old/a.sma"
  printf '%s\n' "$body" | sed 's/x = 1/y = 2/' >"$batch_fixtures/old/b.sma"
  printf '%s\n' "$body" | tr '\n' '\r' >"$batch_fixtures/old/sub/c.inc"
  printf '\xef\xbb\xbf%s\n' "$body" >"$batch_fixtures/old/sub/d.sma"
  batch_set_up
  (cd "$run_root" && "$cli" -j 1 tree >/dev/null 2>&1) || return 1
  rm -f "$run_root/tree/b-link.txt"
  cp -a "$run_root/tree" "$batch_fixtures/new"
}

batch_done() {
  [[ $(states_of "$batch_fixtures" "${batch_files[@]}") == "new new new new" ]]
}

batch_check() {  # $1: failed or killed
  local states
  states=$(states_of "$batch_fixtures" "${batch_files[@]}")
  # The linked file is written in place: a new content with another inode, or
  # a link that does not see it, has broken the link.
  if [[ $(cut -d' ' -f2 <<<"$states") == new ]] &&
    { [[ $(stat -c %i "$run_root/tree/b.sma") != "$batch_inode" ]] ||
      ! cmp -s "$run_root/tree/b.sma" "$run_root/tree/b-link.txt"; }; then
    false_successes=$((false_successes + 1))
    report "false success" "the hard link of b.sma is broken"
  fi
  check_tree_outcome "$1" "$states" "new new new new" "${batch_entries[@]}"
}

# -- The hostile tree --
hostile_files=(tree/a.sma tree/h1.sma tree/sub/c.sma)
hostile_entries=("${hostile_files[@]}" tree/h2.sma tree/evil.sma tree/sub)
hostile_fixtures="$work/hostile-fixtures"

hostile_set_up() {
  rm -rf "$run_root/tree"
  cp -a "$hostile_fixtures/old" "$run_root/tree"
  ln "$run_root/tree/h1.sma" "$run_root/tree/h2.sma"
  ln -s ../outside/victim.sma "$run_root/tree/evil.sma"
  hostile_inode=$(stat -c %i "$run_root/tree/h1.sma")
}

# The file outside is made once and never again unless it changed, so that
# its inode, mtime and ctime are those of the first run.
victim_set_up() {
  rm -rf "$run_root/outside"
  mkdir -p "$run_root/outside"
  cp "$hostile_fixtures/old/a.sma" "$run_root/outside/victim.sma"
  cp "$run_root/outside/victim.sma" "$hostile_fixtures/victim.sma"
  victim_stat=$(victim_state)
}

victim_state() {
  stat -c 'inode %i, links %h, size %s, mode %a, owner %u:%g, mtime %y, ctime %z' "$run_root/outside/victim.sma"
  (cd "$run_root/outside" && ls -A)
}

hostile_make_fixtures() {
  mkdir -p "$hostile_fixtures/old/sub"
  local body
  body=$(yes 'public plugin_init() { register_plugin("тест", "1.0", "автор"); }' | head -n 80)
  printf '%s\n' "$body" >"$hostile_fixtures/old/a.sma"
  printf '%s\n' "$body" | sed 's/1\.0/2.0/' >"$hostile_fixtures/old/h1.sma"
  printf '%s\r\n' "$body" | sed 's/1\.0/3.0/' >"$hostile_fixtures/old/sub/c.sma"
  mkdir -p "$run_root"
  victim_set_up
  hostile_set_up
  (cd "$run_root" && "$cli" -j 1 tree >/dev/null 2>&1) || return 1
  mkdir -p "$hostile_fixtures/new/sub"
  local file
  for file in "${hostile_files[@]}"; do cp "$run_root/$file" "$hostile_fixtures/new/${file#tree/}"; done
}

hostile_done() {
  [[ $(states_of "$hostile_fixtures" "${hostile_files[@]}") == "new new new" ]] &&
    cmp -s "$run_root/outside/victim.sma" "$hostile_fixtures/victim.sma" &&
    [[ $(victim_state) == "$victim_stat" ]] &&
    grep -qx 'tree/evil.sma: skipped: symbolic link' "$work/stderr" &&
    grep -qx 'tree/h2.sma: skipped: same file as tree/h1.sma' "$work/stderr"
}

hostile_check() {  # $1: failed or killed
  local states broken=""
  states=$(states_of "$hostile_fixtures" "${hostile_files[@]}")
  # Both names must still be one file, the one set up, whatever it holds.
  [[ $(stat -c %i "$run_root/tree/h1.sma" 2>/dev/null) == "$hostile_inode" &&
    $(stat -c %i "$run_root/tree/h2.sma" 2>/dev/null) == "$hostile_inode" ]] ||
    broken+="h1.sma and h2.sma are no longer one file; "
  [[ -L "$run_root/tree/evil.sma" && $(readlink "$run_root/tree/evil.sma") == ../outside/victim.sma ]] ||
    broken+="evil.sma is no longer the link; "
  if [[ -n "$broken" ]]; then
    torn=$((torn + 1))
    report "torn" "$broken$(last_message)"
  fi
  if ! cmp -s "$run_root/outside/victim.sma" "$hostile_fixtures/victim.sma" ||
    [[ $(victim_state 2>&1) != "$victim_stat" ]]; then
    outside_changed=$((outside_changed + 1))
    report "outside changed" "$(victim_state 2>&1 | tr '\n' ' ')"
    victim_set_up
  fi
  check_tree_outcome "$1" "$states" "new new new" "${hostile_entries[@]}"
}

# Sweeps the runs over one tree. $1: the label; $2: the prefix of the pass's
# functions (_make_fixtures, _set_up, _done: the tree is what a run without
# faults leaves, _check: after a run that "failed" or was "killed"); $3: the
# calls the quick form fails: "saving" or "all".
sweep_tree() {
  local label=$1 pass=$2 quick_calls=$3
  local at_start=("$tried" "$torn" "$false_successes" "$leftovers" "$outside_changed" "$named_left")
  run_root="$work/$pass"
  if ! "${pass}_make_fixtures"; then
    echo "$label: the run fails without faults" >&2
    crashes=$((crashes + 1))
    return
  fi
  "${pass}_set_up"
  run_tree -e trace=all
  rc=$?
  if [[ $rc -ne 0 ]] || ! "${pass}_done"; then
    echo "$label: the run fails without faults (exit $rc): $(last_message)" >&2
    crashes=$((crashes + 1))
    return
  fi
  local trace="$work/trace.$pass" start name index
  cp "$work/trace" "$trace"
  start=$(grep -n -m1 'openat(AT_FDCWD, "tree"' "$trace" | cut -d: -f1)
  declare -A before=() during=()
  while read -r index name; do
    if [[ $index -lt $start ]]; then before[$name]=$((${before[$name]:-0} + 1))
    else during[$name]=$((${during[$name]:-0} + 1)); fi
  done < <(awk 'match($0, /^[0-9]+ +[a-z_0-9]+\(/) { call = substr($0, 1, RLENGTH - 1)
                                                     sub(/^[0-9]+ +/, "", call); print NR, call }' "$trace")
  local calls=""
  for name in $(printf '%s\n' "${!during[@]}" | sort); do
    [[ "$not_swept" == *" $name "* ]] || calls+="$name×${during[$name]} "
  done
  echo "$label: its calls: $calls"

  local turn=0 count numbers
  for name in $(printf '%s\n' "${!during[@]}" | sort); do
    [[ "$not_swept" == *" $name "* ]] && continue
    [[ $quick -eq 1 && $quick_calls == saving && " ${expected_calls[*]} syncfs " != *" $name "* ]] && continue
    count=${during[$name]}
    if [[ $quick -eq 1 ]]; then numbers=$(printf '%s\n' 1 "$count" | sort -un)
    else numbers=$(seq 1 "$count"); fi
    for n in $numbers; do
      local tried_errors=("${errors[@]}")
      if [[ $quick -eq 1 ]]; then
        tried_errors=("${errors[turn % ${#errors[@]}]}")
        turn=$((turn + 1))
      fi
      for error in "${tried_errors[@]}"; do
        syscall=$name
        "${pass}_set_up"
        run_tree -e trace="$name" -e inject="$name:error=$error:when=$((${before[$name]:-0} + n))"
        rc=$?
        if ! injected; then
          missed=$((missed + 1))
          report "missed" "the call was not made"
          continue
        fi
        tried=$((tried + 1))
        "${pass}_check" failed
      done
    done
  done
  echo "$label: $((tried - at_start[0])) faults tried"

  local killed=0
  error=KILL
  for name in write pwrite64 fsync fdatasync syncfs linkat rename renameat renameat2 ftruncate; do
    count=${during[$name]:-0}
    for ((n = 1; n <= count; n++)); do
      syscall=$name
      "${pass}_set_up"
      run_tree -e trace="$name" -e inject="$name:signal=KILL:when=$((${before[$name]:-0} + n))"
      rc=$?
      if ! grep -q 'killed by SIGKILL' "$work/trace"; then
        missed=$((missed + 1))
        report "missed" "the run was not killed"
        continue
      fi
      tried=$((tried + 1))
      killed=$((killed + 1))
      "${pass}_check" killed
    done
  done
  echo "$label: killed at $killed calls, $((named_left - at_start[5])) of which left a named temporary file"
  echo "$label: faults tried: $((tried - at_start[0])), targets torn: $((torn - at_start[1]))," \
    "false successes: $((false_successes - at_start[2])), leftovers: $((leftovers - at_start[3]))," \
    "outside changed: $((outside_changed - at_start[4]))"
}

sweep_mode "rename"
sweep_mode "in place"
sweep_tree "tree" batch saving
sweep_tree "hostile tree" hostile all

[[ $missed -eq 0 ]] || echo "calls not reached (the save made fewer calls than without faults): $missed"
echo "crashes or hangs: $crashes"
echo "faults tried: $tried, targets torn: $torn, false successes: $false_successes, leftovers: $leftovers," \
  "outside changed: $outside_changed"
[[ $torn -eq 0 && $false_successes -eq 0 && $leftovers -eq 0 && $outside_changed -eq 0 && $crashes -eq 0 ]]
