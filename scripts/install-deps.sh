#!/usr/bin/env bash
# Installs what building and testing need, from Debian and npm, when it is
# missing. Safe to run again: it only acts on what is absent.
#
#   scripts/install-deps.sh [build|test]   (default: test, which is a superset)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-test}

build_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools nlohmann-json3-dev
                librsvg2-bin python3 clang googletest libgtest-dev libgmock-dev)
test_packages=(wine wine64 xvfb x11-utils xauth libclang-rt-14-dev libbenchmark-dev chromium nodejs npm
               clang-format-14)

packages=("${build_packages[@]}")
[ "$what" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from elsewhere than Debian; only its presence matters.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  if [ "$(id -u)" = 0 ]; then sudo=; elif command -v sudo >/dev/null; then sudo=sudo; else
    echo "install-deps: please install as root: apt-get install ${missing[*]}" >&2; exit 1
  fi
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$what" = test ] && [ ! -d "$root/tests/page/node_modules/playwright-core" ]; then
  echo "install-deps: npm packages for the page tests" >&2
  (cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
