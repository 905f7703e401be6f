#!/usr/bin/env bash
# demo-run.sh [BUILD [OUT]] [--docs]
#
# Renders a test signal through every plug-in built in BUILD/vst (default build/release)
# at a few characteristic settings into OUT (default out/), renders one of them through its
# LV2 bundle too and checks the samples are the same, draws PNG plots with gnuplot into
# OUT/plots/ (every picture measured from the built plug-ins through zem-host), and times
# every plug-in. With --docs the plots are also copied to docs/, where the README and the
# manual pages (docs/manual/) show them. Plug-ins not built yet are skipped.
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

if has Stereokit; then
  echo "== plot: Stereokit"
  # The laws: an impulse through the matrix at a row of settings; the first output frame
  # is each path's gain. Pan: one impulse into both inputs (a centred mono signal).
  # Width: an impulse into the left input only, read on both outputs.
  : > "$data/stereokit-pan.csv"
  : > "$data/stereokit-width.csv"
  for v in $(seq -100 5 100); do
    "$tool" response Stereokit --impulse --length 1 --set Pan="$v" |
      awk -F, -v v="$v" 'NR == 2 { print v "," $3 "," $4 }' >> "$data/stereokit-pan.csv"
  done
  for v in $(seq 0 10 200); do
    "$tool" response Stereokit --impulse --length 1 --input 1 --set Width="$v" |
      awk -F, -v v="$v" 'NR == 2 { print v "," $3 "," $4 }' >> "$data/stereokit-width.csv"
  done
  gnuplot <<GP
$plot_style
set output "$out/plots/stereokit-laws.png"
set multiplot layout 1,2 title "Stereokit: the gain of each path, read from an impulse through the plug-in"
set datafile separator ","
set grid
set xlabel "Pan (%)"
set ylabel "gain (linear; 1 = 0 dB)"
set xrange [-100:100]
set yrange [-1:1.6]
set xtics 50
set key bottom center
set title "Pan, a centred signal (Width 100 %)"
plot "$data/stereokit-pan.csv" using 1:2 with lines lw 2 lc rgb "#1f77b4" title "left output", \
     "" using 1:3 with lines lw 2 lc rgb "#d62728" title "right output"
set xlabel "Width (%)"
set xrange [0:200]
set title "Width, a signal on the left input (Pan centre)"
plot "$data/stereokit-width.csv" using 1:2 with lines lw 2 lc rgb "#1f77b4" title "left in to left out", \
     "" using 1:3 with lines lw 2 lc rgb "#d62728" title "left in to right out", \
     "" using 1:(\$2 + \$3) with lines dt 2 lc rgb "#2ca02c" title "mid (L+R) gain", \
     "" using 1:(\$2 - \$3) with lines dt 2 lc rgb "#9467bd" title "side (L-R) gain"
unset multiplot
GP
  # The delays: when an impulse into both inputs leaves each side. A negative delay is
  # reported as latency; the host plays everything that much earlier.
  timing() {  # row, then the settings: "time (ms),row,side" for each side's impulse
    "$tool" response Stereokit --impulse --length 9600 "${@:2}" |
      awk -F, -v row="$1" 'NR > 1 {
        if ($3 > 0.5) print $2 * 1000 "," row ",left"
        if ($4 > 0.5) print $2 * 1000 "," row ",right" }'
  }
  latency=$("$tool" info Stereokit --set "Delay Link=off" --set "Delay L=-5" --set "Delay R=10" | awk '/^latency:/ { print $2 }')
  latency_ms=$(awk -v f="$latency" 'BEGIN { print f / 48 }')
  {
    echo "0,3,in"
    timing 2 --set "Delay Link=off" --set "Delay L=5" --set "Delay R=12"
    timing 1 --set "Delay Link=off" --set "Delay L=-5" --set "Delay R=10"
    timing 0 --set "Delay Link=off" --set "Delay L=-5" --set "Delay R=10" |
      awk -F, -v l="$latency_ms" -v OFS=, '{ $1 = $1 - l; print }'
  } > "$data/stereokit-timing.csv"
  gnuplot <<GP
$plot_style
set terminal pngcairo size 960,400 font "DejaVu Sans,11" linewidth 1.5
set output "$out/plots/stereokit-delay.png"
set title "Stereokit: when an impulse into both inputs comes out of each side\n(a negative delay becomes latency, $latency frames at 48 kHz, which the host takes off again)"
set datafile separator ","
set xlabel "time after the input (ms)"
set xrange [-8:28]
set yrange [-0.6:3.6]
set ytics ("input" 3, "L +5 ms, R +12 ms" 2, "L -5 ms, R +10 ms, as processed" 1, "the same, latency removed" 0)
set xtics 2
set grid xtics
set key top right
set style arrow 1 nohead lw 4 lc rgb "#1f77b4"
set style arrow 2 nohead lw 4 lc rgb "#d62728"
set style arrow 3 nohead lw 4 lc rgb "#555555"
plot "$data/stereokit-timing.csv" using 1:(stringcolumn(3) eq "left" ? \$2 - 0.4 : 1/0):(0):(0.8) with vectors arrowstyle 1 title "left output", \
     "" using 1:(stringcolumn(3) eq "right" ? \$2 - 0.4 : 1/0):(0):(0.8) with vectors arrowstyle 2 title "right output", \
     "" using 1:(stringcolumn(3) eq "in" ? \$2 - 0.4 : 1/0):(0):(0.8) with vectors arrowstyle 3 title "input (both sides)"
GP
  plots+=(stereokit-laws.png stereokit-delay.png)
fi

if has Tonewarp; then
  echo "== plot: Tonewarp"
  # Pitch: a sweep through four Detune settings; the loudest frequency every 50 ms, and
  # the whole spectrum over time for one of them.
  "$tool" signal sweep "$data/tonewarp-sweep.wav" --freq 100 --to 2000 --seconds 4 --level -6 --channels 1 >/dev/null
  for st in 0 -12 -5 7 12; do
    "$tool" render Tonewarp "$data/tonewarp-sweep.wav" "$data/tonewarp-$st.wav" --set Detune="$st" --quiet
    "$tool" spectrum "$data/tonewarp-$st.wav" --every 0.05 --window 4096 --points 400 --from 30 --to 8000 |
      awk -F, 'NR > 1 && NF > 1 { if ($1 != t) { if (t != "") print t "," best; t = $1; top = -1e9 }
                                  if ($3 > top) { top = $3; best = $2 } }
               END { print t "," best }' > "$data/tonewarp-track-$st.csv"
  done
  "$tool" spectrum "$data/tonewarp-7.wav" --every 0.02 --window 2048 --points 200 --from 50 --to 8000 \
    --output "$data/tonewarp-spectrogram-7.csv"
  gnuplot <<GP
$plot_style
set output "$out/plots/tonewarp-pitch.png"
set multiplot layout 1,2 title "Tonewarp: a sine sweep from 100 Hz to 2 kHz in 4 s (Window Size 40 ms, Overlap 50 %, Fixed)"
set datafile separator ","
set logscale y
set yrange [40:8000]
set xrange [0.1:3.9]
set xlabel "time (s)"
set ylabel "frequency (Hz)"
set key top left
set title "the loudest frequency, every 50 ms"
plot "$data/tonewarp-track-12.csv" using 1:2 with lines lw 2 lc rgb "#d62728" title "Detune +12", \
     "$data/tonewarp-track-7.csv" using 1:2 with lines lw 2 lc rgb "#ff7f0e" title "+7", \
     "$data/tonewarp-track-0.csv" using 1:2 with lines lw 3 lc rgb "#555555" title "0 (the input)", \
     "$data/tonewarp-track--5.csv" using 1:2 with lines lw 2 lc rgb "#2ca02c" title "-5", \
     "$data/tonewarp-track--12.csv" using 1:2 with lines lw 2 lc rgb "#1f77b4" title "-12"
set title "the spectrum at Detune +7 (level in dB)"
set yrange [50:8000]
set view map
set pm3d map
set cbrange [-80:0]
set palette defined (0 "white", 0.45 "#c6dbef", 0.7 "#2171b5", 0.9 "#08306b", 1 "black")
unset key
splot "$data/tonewarp-spectrogram-7.csv" every ::1 using 1:2:3 with pm3d
unset multiplot
GP
  # The grains' crossfade: clicks 131 frames apart, an octave down (the tap reads at half
  # speed, so each click comes out spread over four frames whose sum is twice the tap's
  # gain). The main tap and its partner hit clicks at different frames, so every blip is
  # one tap's gain at that moment. Folded onto one 40 ms grain, and drawn three times.
  "$tool" signal clicks "$data/tonewarp-clicks.wav" --freq "$(awk 'BEGIN { printf "%.9f", 48000 / 131 }')" \
    --seconds 3 --level 0 --channels 1 >/dev/null
  for overlap in 50 100; do
    "$tool" render Tonewarp "$data/tonewarp-clicks.wav" "$data/tonewarp-clicks-$overlap.csv" \
      --set Detune=-12 --set "Window Size=40" --set Overlap="$overlap" --quiet
    awk -F, 'NR > 1 { x = $2 + 0
                      if (x != 0) { sum += x; moment += x * $1; next }
                      if (sum != 0) { t = moment / sum; if (t > 1920) print (t % 1920) / 48 "," sum / 2; sum = 0; moment = 0 } }' \
      "$data/tonewarp-clicks-$overlap.csv" > "$data/tonewarp-gains-$overlap.csv"
  done
  gnuplot <<GP
$plot_style
set output "$out/plots/tonewarp-grains.png"
set multiplot layout 1,2 title "Tonewarp's grains: the gain of each tap over three 40 ms grains, read from clicks an octave down"
set datafile separator ","
set xrange [0:120]
set yrange [-0.05:1.1]
set xtics 20
set xlabel "time in the grains (ms)"
set ylabel "tap gain"
unset key
do for [o in "50 100"] {
  set title "Overlap ".o." %: each grain fades in over its first ".(o eq "50" ? "20" : "40")." ms"
  plot for [k=0:2] "$data/tonewarp-gains-".o.".csv" using (\$1 + 40 * k):2 with points pt 7 ps 0.35 lc rgb "#1f77b4"
}
unset multiplot
GP
  plots+=(tonewarp-pitch.png tonewarp-grains.png)
fi

if has Choralis; then
  echo "== plot: Choralis"
  # The voices' delays: clicks every 5 ms into both sides, Stereo on, the wet signal alone.
  # Each voice turns a click into a pair of neighbouring samples (the tap interpolates
  # linearly) whose weighted middle is the click's time plus the voice's delay. Voice 1
  # is on both sides at 0.5 (0.707 x 0.707), voice 2 on the left and voice 3 on the
  # right at 0.707: the weight tells them apart, and where two voices cross, their
  # pairs merge: the sum counts for the side's own voice, and voice 1 is read on the other side.
  "$tool" signal clicks "$data/choralis-clicks.wav" --freq 200 --seconds 3 --level 0 >/dev/null
  for fast in Off On; do
    "$tool" render Choralis "$data/choralis-clicks.wav" "$data/choralis-clicks-$fast.csv" \
      --set Stereo=On --set Dry=-oo --set Wet=0 --set Depth=1 --set "Fast LFO=$fast" --quiet
    awk -F, 'function flush(c,   t, d, w) {
               if (sum[c] == 0) return
               t = moment[c] / sum[c]; w = sum[c]; d = (t - 240 * int(t / 240)) / 48
               if (w < 0.6) print t / 48000 ",1," d
               if (w > 0.6) print t / 48000 "," (c == 2 ? 2 : 3) "," d
               sum[c] = 0; moment[c] = 0 }
             NR > 1 { for (c = 2; c <= 3; ++c) { x = $c + 0
                        if (x > 1e-9) { sum[c] += x; moment[c] += x * $1 } else flush(c) } }' \
      "$data/choralis-clicks-$fast.csv" | sort -t, -k2,2n -k1,1g | awk -F, '!seen[$1 "," $2]++' > "$data/choralis-voices-$fast.csv"
  done
  # The wet signal's spectrum: a 4 kHz sine, the voices alone (Stereo off: their mono sum).
  "$tool" signal sine "$data/choralis-sine.wav" --freq 4000 --seconds 10 --level -6 >/dev/null
  "$tool" spectrum "$data/choralis-sine.wav" --window 16384 --points 400 --from 3850 --to 4150 \
    --output "$data/choralis-spectrum-dry.csv"
  for fast in Off On; do
    "$tool" render Choralis "$data/choralis-sine.wav" "$data/choralis-wet-$fast.wav" \
      --set Dry=-oo --set Wet=0 --set Depth=1 --set "Fast LFO=$fast" --quiet
    "$tool" spectrum "$data/choralis-wet-$fast.wav" --window 16384 --points 400 --from 3850 --to 4150 \
      --output "$data/choralis-spectrum-$fast.csv"
  done
  gnuplot <<GP
$plot_style
set output "$out/plots/choralis-voices.png"
set multiplot layout 1,2 title "Choralis: the three voices' delays, read from clicks through the plug-in (Depth 1 ms;\nthe rates differ by up to 7 % from instance to instance)"
set datafile separator ","
set xlabel "time (s)"
set ylabel "delay (ms)"
set xrange [0:3]
set yrange [0:1.9]
set key top right horizontal
do for [fast in "Off On"] {
  set title "Fast LFO ".fast
  plot "$data/choralis-voices-".fast.".csv" using (\$2 == 1 ? \$1 : 1/0):3 with lines lw 2 lc rgb "#555555" title "voice 1 (both sides)", \
       "" using (\$2 == 2 ? \$1 : 1/0):3 with lines lw 2 lc rgb "#1f77b4" title "voice 2 (left)", \
       "" using (\$2 == 3 ? \$1 : 1/0):3 with lines lw 2 lc rgb "#d62728" title "voice 3 (right)"
}
unset multiplot
set output "$out/plots/choralis-spectrum.png"
set title "Choralis: the spectrum of the wet signal (Stereo off, Depth 1 ms) for a 4 kHz sine in"
set xlabel "frequency (Hz)"
set ylabel "level (dB)"
set xrange [3850:4150]
set yrange [-90:0]
set xtics 50
set key top right vertical
plot "$data/choralis-spectrum-dry.csv" every ::1 using 1:2 with lines lw 2 lc rgb "#aaaaaa" title "the sine in", \
     "$data/choralis-spectrum-Off.csv" every ::1 using 1:2 with lines lw 2 lc rgb "#1f77b4" title "wet, Fast LFO Off", \
     "$data/choralis-spectrum-On.csv" every ::1 using 1:2 with lines lw 2 lc rgb "#d62728" title "wet, Fast LFO On"
GP
  plots+=(choralis-voices.png choralis-spectrum.png)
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
