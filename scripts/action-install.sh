#!/usr/bin/env bash
# Puts quorvane-cli on the PATH of a GitHub Actions job (action.yml): the released
# Linux build of QUORVANE_VERSION from QUORVANE_REPOSITORY, checked against that
# release's SHA256SUMS, or, without a version, a build of this checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${RUNNER_TEMP:-/tmp}/quorvane-cli-bin
mkdir -p "$bin"

if [[ -n ${QUORVANE_VERSION:-} ]]; then
  version=${QUORVANE_VERSION#v}
  name=quorvane-cli-$version-linux-x86_64
  base=https://github.com/$QUORVANE_REPOSITORY/releases/download/v$version
  curl -fsSL --retry 3 -o "$bin/$name.tar.gz" "$base/$name.tar.gz"
  curl -fsSL --retry 3 -o "$bin/SHA256SUMS" "$base/SHA256SUMS"
  # A download that does not match the release's own sum is never run.
  (cd "$bin" && grep -F "  $name.tar.gz" SHA256SUMS | sha256sum --check --strict -)
  tar -xzf "$bin/$name.tar.gz" -C "$bin" --strip-components=1 "$name/quorvane-cli"
else
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    cmake ninja-build g++ libcli11-dev
  cmake -S "$root" -B "$bin/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_GUI=OFF \
    -DQUORVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$bin/build" --target quorvane-cli
  cp "$bin/build/cli/quorvane-cli" "$bin/quorvane-cli"
fi
echo "$bin" >>"${GITHUB_PATH:-/dev/null}"
"$bin/quorvane-cli" --version
