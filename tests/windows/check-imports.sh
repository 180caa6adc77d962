#!/bin/sh
# Lists what each Windows binary imports when it loads and fails when Media Foundation is among
# it; each must reach mfplat.dll and mfreadwrite.dll only through delay-load descriptors.
set -eu
objdump=$1
shift
status=0
for binary in "$@"; do
    imports=$("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
    echo "$binary imports at load time:"
    echo "$imports" | sed 's/^/    /'
    if echo "$imports" | grep -qiE '^(mfplat|mfreadwrite)\.dll$'; then
        echo "FAIL: $binary imports Media Foundation at load time" >&2
        status=1
    fi
    symbols=$("$objdump" -t "$binary")
    for dll in mfplat mfreadwrite; do
        if ! echo "$symbols" | grep -q "__DELAY_IMPORT_DESCRIPTOR_lib${dll}_delay_a"; then
            echo "FAIL: $binary has no delay-load descriptor for $dll.dll" >&2
            status=1
        fi
    done
done
exit $status
