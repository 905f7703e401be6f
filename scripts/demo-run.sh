#!/usr/bin/env bash
# demo-run.sh [BUILD [OUT]] [--docs]
#
# Renders a test signal through every plug-in built in BUILD/vst (default build/release)
# at a few characteristic settings into OUT (default out/), renders one of them through its
# LV2 bundle too and checks the samples are the same, draws PNG plots with gnuplot into
# OUT/plots/, and times every plug-in. With --docs the plots are also copied to docs/, where
# the README shows them. Plug-ins not built yet are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

docs=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --docs) docs=1 ;;
    *) positional+=("$arg") ;;
  esac
done
build=${positional[0]:-build/release}
out=${positional[1]:-out}
tool=$build/bin/zem-host
vst=$build/vst
[ -x "$tool" ] || { echo "demo: $tool is missing; build first (cmake --build --preset release)" >&2; exit 1; }
command -v gnuplot >/dev/null || { echo "demo: gnuplot is missing (scripts/setup-debian.sh installs it)" >&2; exit 1; }

mkdir -p "$out/plots/data"
data=$out/plots/data
export ZEM_VST_PATH=$vst   # names resolve to this build first

has() { [ -f "$vst/$1.so" ]; }

# ---------------------------------------------------------------------------------------------
# Renders: name|setting;setting;...|extra options

settings_for() {
  case "$1" in
    Slopecut) printf '%s\n' \
      "lowpass-12dB-1kHz|Type=LP;Order=12dB;Cutoff=1000|" \
      "highpass-24dB-sharp-400Hz|Type=HP;Order=24dB;Edge=Sharp;Cutoff=400|" \
      "lowpass-6dB-300Hz|Type=LP;Order=6dB;Cutoff=300|" ;;
    Echolane) printf '%s\n' \
      "slapback|Delay Link=off;Delay Factor L=1.2;Delay Factor R=0.9;Feedback=-18;Wet=-6|--tail 1" \
      "pingpong-eighths|Delay Base=1/8 note;Ping Pong=L+R In;Feedback=-6;High Cut=5000;Wet=-3|--tail 3 --tempo 110" \
      "modulated|Delay Factor L=3;Feedback=-9;Mod Depth=70;Mod Rate=0.6;Mod Wave=Sine|--tail 3" ;;
    Stereokit) printf '%s\n' \
      "haas-right-12ms|Delay Link=off;Delay R=12|" \
      "narrow-30pct|Width=30|" \
      "flip-invert-left|Flip L-R=On;Invert L=On|" ;;
    Tonewarp) printf '%s\n' \
      "up-a-fifth|Detune=7|" \
      "down-an-octave|Detune=-12;Window Size=80|" \
      "random-grains|Detune=3;Window Mode=Random;Window Size=30|" ;;
    Choralis) printf '%s\n' \
      "default||" \
      "deep-stereo|Depth=3;Stereo=On;Wet=-3|" \
      "slow-only|Fast LFO=Off;Depth=2|" ;;
    Bitgrind) printf '%s\n' \
      "8-bit|Resolution=8|" \
      "6-bit-8kHz|Resolution=6;Decimate=8000|" \
      "4-bit-3kHz|Resolution=4;Decimate=3000|" ;;
    Bandfork) printf '%s\n' \
      "three-bands|Splite Freq 1=250;Splite Freq 2=2500|--split" \
      "two-bands-800Hz|Splite Freq 1=800|--split" ;;
    Softedge) printf '%s\n' \
      "warm|Gain=6;Knee=80|" \
      "hard|Gain=18;Knee=0;Volume=-12|" \
      "asymmetric|Gain=9;Asymmetry=60;Volume=-3|" ;;
    *) printf '%s\n' "default||" ;;
  esac
}

# set_args "A=1;B=2" -> --set A=1 --set B=2 (into the array named by $2)
set_args() {
  local -n into=$2
  into=()
  local IFS=';'
  for s in $1; do [ -n "$s" ] && into+=(--set "$s"); done
}

echo "== test signal"
"$tool" signal tones "$out/input.wav" --seconds 6 --level -3

count=0
for so in "$vst"/*.so; do
  [ -f "$so" ] || continue
  name=$(basename "$so" .so)
  echo "== $name"
  while IFS='|' read -r label sets extra; do
    [ -n "$label" ] || continue
    set_args "$sets" args
    # shellcheck disable=SC2206
    more=($extra)
    "$tool" render "$name" "$out/input.wav" "$out/$name-$label.wav" "${args[@]}" "${more[@]}"
    count=$((count + 1))
  done < <(settings_for "$name")
done

# One plug-in through every format: the LV2 bundle and the CLAP plug-in render the VST 2.4
# build's samples (.au files carry no timestamp, so equal samples are equal files).
lv2=$build/lv2
clap=$build/clap
if has Echolane && [ -d "$lv2/Echolane.lv2" ] && [ -f "$clap/Echolane.clap" ]; then
  echo "== Echolane, VST 2.4, LV2 and CLAP"
  set_args "Delay Factor L=1.2;Delay Factor R=0.9;Feedback=-18;Wet=-6" args
  "$tool" render Echolane "$out/input.wav" "$out/Echolane-vst.au" "${args[@]}" --tail 1 --quiet
  for format in lv2:"$lv2/Echolane.lv2" clap:"$clap/Echolane.clap"; do
    "$tool" render "${format#*:}" "$out/input.wav" "$out/Echolane-${format%%:*}.au" "${args[@]}" --tail 1 --quiet
    cmp "$out/Echolane-vst.au" "$out/Echolane-${format%%:*}.au" ||
      { echo "demo: the ${format%%:*} render differs" >&2; exit 1; }
  done
  echo "the same samples in every format: $out/Echolane-vst.au, $out/Echolane-lv2.au, $out/Echolane-clap.au"
  count=$((count + 3))
fi

# ---------------------------------------------------------------------------------------------
# Plots

plot_style='set terminal pngcairo size 960,540 font "DejaVu Sans,11" linewidth 1.5
set grid lc rgb "#dddddd"
set border lc rgb "#555555"
set key box opaque'

plots=()

if has Slopecut; then
  echo "== plot: Slopecut"
  for type in LP HP; do
    for order in 6dB 12dB 24dB; do
      for edge in Soft Sharp; do
        [ "$order" = 6dB ] && [ "$edge" = Sharp ] && continue
        "$tool" response Slopecut --set Type=$type --set Order=$order --set Edge=$edge --set Cutoff=1000 \
          --points 300 --from 10 --to 23900 --output "$data/slopecut-$type-$order-$edge.csv"
      done
    done
  done
  gnuplot <<GP
$plot_style
set output "$out/plots/slopecut.png"
set multiplot layout 1,2 title "Slopecut at 1 kHz: 6, 12 and 24 dB per octave (solid Soft, dashed Sharp)"
set logscale x
set xrange [20:20000]
set yrange [-60:6]
set xlabel "frequency (Hz)"
set ylabel "magnitude (dB)"
set datafile separator ","
set key bottom right
do for [t in "LP HP"] {
  set title (t eq "LP" ? "low-pass" : "high-pass")
  if (t eq "HP") { set key bottom right } else { set key bottom left }
  plot "$data/slopecut-".t."-6dB-Soft.csv"   every ::1 using 1:2 with lines lc rgb "#1f77b4" title "6 dB", \
       "$data/slopecut-".t."-12dB-Soft.csv"  every ::1 using 1:2 with lines lc rgb "#2ca02c" title "12 dB Soft", \
       "$data/slopecut-".t."-12dB-Sharp.csv" every ::1 using 1:2 with lines lc rgb "#2ca02c" dt 2 title "12 dB Sharp", \
       "$data/slopecut-".t."-24dB-Soft.csv"  every ::1 using 1:2 with lines lc rgb "#d62728" title "24 dB Soft", \
       "$data/slopecut-".t."-24dB-Sharp.csv" every ::1 using 1:2 with lines lc rgb "#d62728" dt 2 title "24 dB Sharp"
}
unset multiplot
GP
  plots+=(slopecut.png)
fi

if has Bandfork; then
  echo "== plot: Bandfork"
  "$tool" response Bandfork --set "Splite Freq 1=250" --set "Splite Freq 2=2500" --sum \
    --points 300 --from 10 --to 23900 --output "$data/bandfork-3.csv"
  "$tool" response Bandfork --set "Splite Freq 1=800" --sum \
    --points 300 --from 10 --to 23900 --output "$data/bandfork-2.csv"
  gnuplot <<GP
$plot_style
set output "$out/plots/bandfork.png"
set multiplot layout 1,2 title "Bandfork: the bands and their sum (left channel)"
set logscale x
set xrange [20:20000]
set yrange [-40:6]
set xlabel "frequency (Hz)"
set ylabel "magnitude (dB)"
set datafile separator ","
set key bottom center
set title "three bands: 250 Hz and 2.5 kHz"
plot "$data/bandfork-3.csv" every ::1 using 1:2 with lines lc rgb "#1f77b4" title "low (outputs 1-2)", \
     "" every ::1 using 1:6 with lines lc rgb "#2ca02c" title "mid (outputs 3-4)", \
     "" every ::1 using 1:10 with lines lc rgb "#d62728" title "high (outputs 5-6)", \
     "" every ::1 using 1:14 with lines lc rgb "black" lw 2 title "sum"
set title "two bands: 800 Hz"
plot "$data/bandfork-2.csv" every ::1 using 1:2 with lines lc rgb "#1f77b4" title "low (outputs 1-2)", \
     "" every ::1 using 1:6 with lines lc rgb "#d62728" title "high (outputs 3-4)", \
     "" every ::1 using 1:14 with lines lc rgb "black" lw 2 title "sum"
unset multiplot
GP
  plots+=(bandfork.png)
fi

if has Softedge; then
  echo "== plot: Softedge"
  # A full-scale 441 Hz sine driven by +12 dB: its period is no whole number of frames at
  # 48 kHz, so the last 0.1 s visit the curve at thousands of different input values.
  "$tool" signal sine "$data/softedge-in.csv" --freq 441 --seconds 0.6 --level 0 --channels 1 >/dev/null
  "$tool" signal sine "$data/softedge-in.wav" --freq 441 --seconds 0.6 --level 0 --channels 1 >/dev/null
  curves=("Knee=0;Asymmetry=0" "Knee=50;Asymmetry=0" "Knee=100;Asymmetry=0" "Knee=50;Asymmetry=60" "Knee=50;Asymmetry=-60")
  for i in "${!curves[@]}"; do
    set_args "${curves[$i]}" args
    "$tool" render Softedge "$data/softedge-in.wav" "$data/softedge-out-$i.csv" --set Gain=12 "${args[@]}" --quiet
    paste -d, "$data/softedge-in.csv" "$data/softedge-out-$i.csv" > "$data/softedge-$i.csv"
  done
  gnuplot <<GP
$plot_style
set output "$out/plots/softedge.png"
set title "Softedge transfer curves: Gain +12 dB, a full-scale sine in (after the DC removal settled)"
set xlabel "input sample"
set ylabel "output sample"
set xrange [-1:1]
set yrange [-1.2:1.2]
set datafile separator ","
set key top left
# Columns: frame, input, frame, left, right; the last 0.1 s.
plot "$data/softedge-0.csv" every ::24001 using 2:4 with points pt 7 ps 0.25 lc rgb "#d62728" title "Knee 0 %", \
     "$data/softedge-1.csv" every ::24001 using 2:4 with points pt 7 ps 0.25 lc rgb "#2ca02c" title "Knee 50 %", \
     "$data/softedge-2.csv" every ::24001 using 2:4 with points pt 7 ps 0.25 lc rgb "#1f77b4" title "Knee 100 %", \
     "$data/softedge-3.csv" every ::24001 using 2:4 with points pt 7 ps 0.25 lc rgb "#9467bd" title "Knee 50 %, Asymmetry +60 %", \
     "$data/softedge-4.csv" every ::24001 using 2:4 with points pt 7 ps 0.25 lc rgb "#ff7f0e" title "Knee 50 %, Asymmetry -60 %"
GP
  plots+=(softedge.png)
fi

if has Echolane; then
  echo "== plot: Echolane"
  "$tool" response Echolane --impulse --input 1 --length 96000 --preroll 0.5 --set "Delay Factor L=3" --set "Delay Factor R=1.5" \
    --set "Ping Pong=L+R In" --set Feedback=-3 --set "High Cut=3000" --set Dry=-oo \
    --output "$data/echolane-ir.csv"
  gnuplot <<GP
$plot_style
set output "$out/plots/echolane.png"
set title "Echolane impulse response: an impulse into the left input; ping-pong, right 150 ms, left 300 ms,\nFeedback -3 dB, High Cut 3 kHz, Dry off"
set xlabel "time (s)"
set ylabel "amplitude"
set yrange [-0.35:0.35]
set datafile separator ","
set key top right
plot "$data/echolane-ir.csv" every ::1 using 2:3 with impulses lc rgb "#1f77b4" title "left output", \
     "" every ::1 using 2:(-\$4) with impulses lc rgb "#d62728" title "right output (drawn downwards)"
GP
  plots+=(echolane.png)
fi

if has Bitgrind; then
  echo "== plot: Bitgrind"
  "$tool" signal sine "$data/bitgrind-in.wav" --freq 100 --seconds 0.05 --level -1 --channels 2 >/dev/null
  "$tool" signal sine "$data/bitgrind-in.csv" --freq 100 --seconds 0.05 --level -1 --channels 1 >/dev/null
  "$tool" render Bitgrind "$data/bitgrind-in.wav" "$data/bitgrind-3bit.csv" --set Resolution=3 --quiet
  "$tool" render Bitgrind "$data/bitgrind-in.wav" "$data/bitgrind-3bit-1k.csv" --set Resolution=3 --set Decimate=1000 --quiet
  paste -d, "$data/bitgrind-in.csv" "$data/bitgrind-3bit.csv" "$data/bitgrind-3bit-1k.csv" > "$data/bitgrind.csv"
  gnuplot <<GP
$plot_style
set output "$out/plots/bitgrind.png"
set title "Bitgrind: one period of a 100 Hz sine at 48 kHz"
set xlabel "time (ms)"
set ylabel "amplitude"
set xrange [0:10]
set yrange [-1.1:1.1]
set datafile separator ","
set key bottom left
plot "$data/bitgrind.csv" every ::1 using (\$1/48.0):2 with lines lc rgb "#aaaaaa" lw 3 title "input", \
     "" every ::1 using (\$1/48.0):4 with steps lc rgb "#1f77b4" title "Resolution 3 bits", \
     "" every ::1 using (\$1/48.0):7 with steps lc rgb "#d62728" title "Resolution 3 bits, Decimate 1 kHz"
GP
  plots+=(bitgrind.png)
fi

if [ "$docs" = 1 ]; then
  mkdir -p docs
  for p in "${plots[@]}"; do cp "$out/plots/$p" "docs/$p"; done
  echo "== copied ${#plots[@]} plots to docs/"
fi

# ---------------------------------------------------------------------------------------------
# Cost: every plug-in through one harness.

echo "== cost per plug-in (48 kHz, 512-frame blocks)"
mapfile -t libraries < <(ls "$vst"/*.so 2>/dev/null)
if [ ${#libraries[@]} -gt 0 ]; then
  "$tool" bench "${libraries[@]}" --seconds 0.3 | tee "$out/bench.txt"
fi

echo
echo "Rendered $count files from $out/input.wav into $out/; plots in $out/plots/:"
for p in "${plots[@]}"; do echo "  $out/plots/$p"; done
