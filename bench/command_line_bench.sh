#!/bin/sh
# The command-line import of a whole phone against cp, side by side: each round copies the same
# files with cp, with the importer on the simulated phone, and with the importer through
# libgphoto2's directory driver, in turn, each into a fresh folder. Prints the median wall time and
# peak memory of each, and the ratio of the importer's times to cp's.
#
#   bench/command_line_bench.sh BUILD_DIR [FILES [MIB_PER_FILE [ROUNDS]]]
set -eu

build=$1
files=${2:-200}
mib=${3:-2}
rounds=${4:-5}
importer="$build/quelmar-importer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/phone/DCIM/100APPLE" "$work/home"
i=1
while [ "$i" -le "$files" ]; do
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/phone/DCIM/100APPLE/$(printf 'IMG_%04d.JPG' "$i")"
    i=$((i + 1))
done
echo '{"name": "Banco"}' >"$work/phone/phone.json"

# run NAME COMMAND...: one timed run, appended to NAME's results as "seconds kilobytes".
run() {
    name=$1
    shift
    /usr/bin/time -f '%e %M' -o "$work/last" "$@" >/dev/null 2>&1
    cat "$work/last" >>"$work/$name"
}

round=1
while [ "$round" -le "$rounds" ]; do
    rm -rf "$work/out"
    sync
    run cp cp -r "$work/phone/DCIM" "$work/out"
    rm -rf "$work/out"
    sync
    run simulated "$importer" --sin-ventana --simulated-phone "$work/phone" --destino "$work/out" \
        --importar pendientes
    rm -rf "$work/out"
    sync
    run directory env HOME="$work/home" "$importer" --sin-ventana --camera-model "Directory Browse" \
        --camera-port "disk:$work/phone" --destino "$work/out" --importar pendientes
    round=$((round + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cpTime=$(cut -d' ' -f1 "$work/cp" | median)
printf '%s files of %s MiB, %s rounds, medians\n' "$files" "$mib" "$rounds"
for name in cp simulated directory; do
    seconds=$(cut -d' ' -f1 "$work/$name" | median)
    kilobytes=$(cut -d' ' -f2 "$work/$name" | median)
    printf '%-10s %6.2f s  %7d KiB peak  %5.2f x cp\n' "$name" "$seconds" "$kilobytes" \
        "$(echo "$seconds $cpTime" | awk '{ print ($2 > 0) ? $1 / $2 : 0 }')"
done
