#!/bin/sh
# Fails when a C++ source of our own differs from what clang-format makes of
# it with the project's .clang-format. Prints the files to fix.
#   --fix   rewrite them instead
set -eu
. "$(dirname "$0")/common.sh"

cd "$ROOT"
files=$(git ls-files '*.h' '*.cpp')

if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    clang-format -i $files
    exit 0
fi

bad=""
for f in $files; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done

if [ -n "$bad" ]; then
    echo "check-format: not formatted (run scripts/check-format.sh --fix):"
    for f in $bad; do echo "  $f"; done
    exit 1
fi
echo "check-format: all $(echo "$files" | wc -w) sources formatted"
