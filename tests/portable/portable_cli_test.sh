#!/usr/bin/env bash
# The portable quorvane-cli as a release ships it (scripts/portable.sh): a
# program that asks the system for nothing at run time (no loader, no shared
# library, no glibc symbol version newer than 2.31); an archive of one folder
# holding exactly the tool, its licence, the README and the man page, which
# scripts/action-install.sh unpacks as it does; and the command-line tests
# (tests/cli, cli_e2e.sh among them) passing against this very program.
# With QUORVANE_OLD_ROOT=DIR (an older system's root, Debian 11 from
# debootstrap for one, with python3), cli_e2e.sh also runs inside it, through
# chroot: this needs root.
# Usage: tests/portable/portable_cli_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

bash scripts/portable.sh "$work/dist" >/dev/null
cli=build/portable/cli/quorvane-cli
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/portable/CMakeCache.txt)
name=quorvane-cli-$version-linux-x86_64
echo "quorvane-cli: $(stat -c %s "$cli") bytes, $(stat -c %s "$work/dist/$name.tar.gz") in $name.tar.gz"

echo "== what it needs at run time"
readelf --program-headers "$cli" | grep -q INTERP && fail "it names a program interpreter"
needed=$(readelf --dynamic "$cli" | grep NEEDED || true)
[[ -z $needed ]] || fail "it needs shared libraries: $needed"
ldd_says=$(ldd "$cli" 2>&1 || true)
echo "ldd: $ldd_says"
grep -q '=>' <<<"$ldd_says" && fail "ldd lists libraries"
# The newest glibc symbol version it asks for, if it asks for any.
newest=$(objdump -T "$cli" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1 || true)
echo "newest glibc symbol version: ${newest:-none}"
if [[ -n $newest && $(printf '%s\n2.31\n' "$newest" | sort -V | tail -n 1) != 2.31 ]]; then
  fail "it asks for GLIBC_$newest, newer than 2.31"
fi

echo "== the archive"
listing=$(tar -tzf "$work/dist/$name.tar.gz" | LC_ALL=C sort)
want=$(printf '%s\n' "$name/" "$name/LICENSE" "$name/README.md" "$name/quorvane-cli" "$name/quorvane-cli.1")
[[ $listing == "$want" ]] || fail "the archive holds"$'\n'"$listing"$'\n'"instead of"$'\n'"$want"
owners=$(tar -tvzf "$work/dist/$name.tar.gz" | awk '{print $1, $2}' | LC_ALL=C sort -u)
[[ $owners == $'-rw-r--r-- 0/0\n-rwxr-xr-x 0/0\ndrwxr-xr-x 0/0' ]] || fail "modes and owners: $owners"
mkdir "$work/whole" "$work/action"
tar -xzf "$work/dist/$name.tar.gz" -C "$work/whole"
for file in LICENSE README.md; do
  cmp -s "$file" "$work/whole/$name/$file" || fail "$file differs from the repository's"
done
head -n 20 "$work/whole/$name/quorvane-cli.1" | grep -q "^\.TH QUORVANE-CLI 1 .*$version" ||
  fail "quorvane-cli.1 is not the tool's man page of $version"
# As the GitHub Action unpacks it.
tar -xzf "$work/dist/$name.tar.gz" -C "$work/action" --strip-components=1 "$name/quorvane-cli"
said=$("$work/action/quorvane-cli" --version)
[[ $said == "quorvane-cli $version" ]] || fail "the unpacked tool says '$said'"

echo "== the command-line tests against it"
cmake --build --preset portable
ctest --test-dir build/portable/tests/cli --output-on-failure -j2 || fail "the command-line tests"

if [[ -n ${QUORVANE_OLD_ROOT:-} ]]; then
  old_root=$(realpath "$QUORVANE_OLD_ROOT")
  echo "== cli_e2e.sh in $old_root ($(chroot "$old_root" ldd --version | head -n 1))"
  # Every running system has /proc, and a save names its temporary file through it.
  mounted_proc=false
  if ! mountpoint -q "$old_root/proc"; then
    mount -t proc proc "$old_root/proc"
    mounted_proc=true
  fi
  inside=$(mktemp -d "$old_root/tmp/quorvane-XXXXXX")
  cp "$cli" tests/cli/cli_e2e.sh "$inside/"
  chroot "$old_root" bash "/tmp/${inside##*/}/cli_e2e.sh" "/tmp/${inside##*/}/quorvane-cli" ||
    fail "cli_e2e.sh in $old_root"
  rm -rf "$inside"
  if $mounted_proc; then umount "$old_root/proc"; fi
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "the portable quorvane-cli: all checks passed"
