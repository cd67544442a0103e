#!/usr/bin/env bash
# Installs what building and testing need, from Debian and npm, when it is
# missing. Safe to run again: it only acts on what is absent.
#
#   scripts/install-deps.sh [build|run|test]   (default: test)
#
# build: what `make` needs; run: that, Wine with a virtual screen, and
# ImageMagick for the screenshot `make run` takes without a display; test:
# build, Wine and what the tests need (no ImageMagick).
#
# While another process holds the package manager's lock it waits, up to
# MIROVELA_APT_LOCK_WAIT seconds (default 300; scripts/apt-get-wait.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-test}

build_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools nlohmann-json3-dev
                librsvg2-bin python3 clang googletest libgtest-dev libgmock-dev
                libgtk-3-dev libwebkit2gtk-4.1-dev pkg-config dpkg-dev msitools wixl osslsigncode
                icoutils python3-yaml python3-gi gir1.2-libmsi-1.0)
wine_packages=(wine wine64 xvfb x11-utils xauth)
run_packages=(imagemagick)
test_packages=(libclang-rt-14-dev libbenchmark-dev chromium nodejs npm
               xdotool openssl iproute2 util-linux ca-certificates clang-format-14
               lintian appstream desktop-file-utils)

packages=("${build_packages[@]}")
case $what in
  build) ;;
  run) packages+=("${wine_packages[@]}" "${run_packages[@]}") ;;
  test) packages+=("${wine_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [build|run|test]" >&2; exit 2 ;;
esac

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
  install=(apt-get install -y --no-install-recommends "${missing[@]}")
  by_hand="${sudo:+sudo }apt-get update && ${sudo:+sudo }${install[*]}"
  status=0
  "$root/scripts/apt-get-wait.sh" update -q && "$root/scripts/apt-get-wait.sh" "${install[@]:1}" -q || status=$?
  if [ "$status" = 75 ]; then
    echo "install-deps: the package manager stayed busy; when it is free, run by hand: $by_hand" >&2
    exit 1
  elif [ "$status" != 0 ]; then
    echo "install-deps: installing failed (see above); to try by hand: $by_hand" >&2
    exit 1
  fi
fi

if [ "$what" = test ] && [ ! -d "$root/tests/page/node_modules/playwright-core" ]; then
  echo "install-deps: npm packages for the page tests" >&2
  (cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
