#!/usr/bin/env bash
# A platform is one folder: no file outside src/FOLDER names it, and the
# tree without it still configures and builds (the portable library and
# the host core's unit tests).
#
#   one_folder_test.sh SOURCE_DIR FOLDER
set -euo pipefail
source_dir=$1
folder=$2
cd "$source_dir"

# The build's and the code's files: every file git tracks, but this
# folder and the documentation.
named=$(git ls-files -- . ":!src/$folder/" ':!*.md' ':!docs/' |
  xargs -d '\n' grep -l -E "(src/$folder\b|\b$folder/)" -- 2>/dev/null || true)
if [[ -n "$named" ]]; then
  echo "one_folder_test: files outside src/$folder name it:"
  echo "$named"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git ls-files -z -- . ":!src/$folder/" | tar --null -T - -cf - | tar -xf - -C "$work"
jobs=${MIROVELA_JOBS:-2}
cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMIROVELA_GTK=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "one_folder_test: the tree without src/$folder does not configure"; exit 1; }
cmake --build "$work/build" -j "$jobs" --target mirovela_portable host_core_test >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; echo "one_folder_test: the tree without src/$folder does not build"; exit 1; }
"$work/build/tests/unit/host_core_test" >/dev/null ||
  { echo "one_folder_test: the host core's tests fail without src/$folder"; exit 1; }
echo "one_folder_test: src/$folder is named by no other file; the tree builds without it"
