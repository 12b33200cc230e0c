#!/usr/bin/env bash
# A quick look at where the job lands: a few small clips made with the system's ffmpeg, each
# shrunk twice by the job's own choice of method and twice by the whole-file job, through the
# program's test mode. Prints a table of fill (size ÷ target), whether the two runs gave the same
# size, the candidates made and the wall time of each run. For a sanity check while changing the
# search; bench/job has the real corpus and the comparison against plain encodes.
# Usage: bench/search/fill.sh PROGRAM [CORES]   (PROGRAM: a built brevona; CORES: taskset range,
#   default all)
set -euo pipefail
program=$(realpath "$1")
cores=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip() { # clip NAME DURATION SIZE AUDIO(0/1) FILTER
  local args=(-hide_banner -loglevel error -y -f lavfi -i "$5=size=$3:rate=25,noise=alls=10:allf=t")
  [ "$4" = 1 ] && args+=(-f lavfi -i "sine=frequency=440:sample_rate=48000")
  args+=(-t "$2" -c:v libx264 -preset veryfast -crf 14 -pix_fmt yuv420p)
  [ "$4" = 1 ] && args+=(-c:a pcm_s16le)
  ffmpeg "${args[@]}" "$work/$1.mkv"
}

clip noise3s 3 320x240 1 testsrc2
clip phone8s 8 640x360 1 testsrc2
clip fractal20s 20 640x360 1 mandelbrot
clip still12s 12 480x270 0 smptebars

run() { # run SRC MB METHOD: prints "fill candidates seconds"
  local out="$work/out-$RANDOM"
  mkdir -p "$out"
  local start end
  start=$(date +%s.%N)
  local launch=(env -u BREVONA_JOB_METHOD)
  [ -n "$3" ] && launch=(env BREVONA_JOB_METHOD="$3")
  [ -n "$cores" ] && launch+=(taskset -c "$cores")
  "${launch[@]}" "$program" --test "$1" "$2" "$out" bench >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  local line
  line=$(grep -a '^RESULT: ' "$out/Brevona_test_report.txt" || echo "RESULT: none")
  local size attempts
  size=$(sed -n 's/.* size=\([0-9]*\) bytes.*/\1/p' <<<"$line")
  attempts=$(sed -n 's/.* attempts=\([0-9]*\).*/\1/p' <<<"$line")
  if [ -z "$size" ]; then
    echo "error - $(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.1f\n", b-a}')"
  else
    awk -v s="$size" -v mb="$2" -v n="$attempts" -v a="$start" -v b="$end" \
      'BEGIN{printf "%.4f %s %.1f\n", s/(mb*1048576), n, b-a}'
  fi
  rm -rf "$out"
}

printf '| clip | target MB | method | fill 1 | fill 2 | same | candidates | seconds 1 | seconds 2 |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for job in noise3s:0.15 phone8s:0.4 phone8s:0.15 fractal20s:1.2 fractal20s:0.5 still12s:0.1; do
  name=${job%%:*}
  mb=${job##*:}
  for method in auto whole; do
    env_method=$([ "$method" = whole ] && echo whole || echo "")
    read -r f1 n1 t1 < <(run "$work/$name.mkv" "$mb" "$env_method")
    read -r f2 n2 t2 < <(run "$work/$name.mkv" "$mb" "$env_method")
    same=$([ "$f1" = "$f2" ] && echo yes || echo NO)
    printf '| %s | %s | %s | %s | %s | %s | %s/%s | %s | %s |\n' "$name" "$mb" "$method" "$f1" \
      "$f2" "$same" "$n1" "$n2" "$t1" "$t2"
  done
done
