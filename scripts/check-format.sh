#!/usr/bin/env bash
# Checks that the tracked C and C++ files follow .clang-format (clang-format
# 14). Prints each file that differs and fails if there is one; changes
# nothing. `clang-format-14 -i FILE` puts a file right.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=$(command -v clang-format-14 || true)
if [[ -z "$format" ]]; then
  echo "check-format: clang-format-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
differ=()
while IFS= read -r -d '' file; do
  if ! "$format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if ((${#differ[@]})); then
  echo "check-format: ${#differ[@]} file(s) differ from .clang-format:"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "check-format: every tracked C/C++ file follows .clang-format"
