#!/bin/sh
# Formats C++ files in the house style (.clang-format at the top): the files
# named, or every C++ file of code/, tests/, bench/, host/ and examples/.
# Generated data (tests/fmod/codecs/codec_fixtures.h) is left as it is.
# usage: format.sh [file...]
root=$(cd "$(dirname "$0")/.." && pwd)
cf=$(command -v clang-format || command -v clang-format-14) || { echo "format: clang-format is not installed" >&2; exit 1; }
if [ $# -eq 0 ]; then
    cd "$root" || exit 1
    set -- $(git ls-files 'code/*.cpp' 'code/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
        'host/*.cpp' 'host/*.h' 'examples/*.cpp' | grep -v '^tests/fmod/codecs/codec_fixtures\.h$')
fi
"$cf" -i --style=file "$@"
