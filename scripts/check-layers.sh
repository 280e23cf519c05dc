#!/usr/bin/env bash
# Prints every include that runs from a lower layer of src/ to a higher one and exits 1 if it
# finds one; the layers, lowest first, are those of the README's layout.
cd "$(dirname "$0")/.."
layers=(base table workbook reading resources main)
for i in "${!layers[@]}"; do
    higher=("${layers[@]:$((i + 1))}")
    [ ${#higher[@]} -eq 0 ] && continue
    pattern=$(IFS='|'; echo "${higher[*]}")
    if grep -rnE "#include \"($pattern)/" "src/${layers[$i]}"; then
        found=1
    fi
done
exit "${found:-0}"
