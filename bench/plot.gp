# Time against cells, log-log, for falloff and its peers.
#   gnuplot -e "data='build-bench/results/scaling.dat'; output='bench/scaling.png'" bench/plot.gp
# Columns of data: size, falloff peak KiB, falloff s, baseline s, NumPy s.
set terminal pngcairo size 720,480 font "sans,11"
set output output
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xlabel "cells"
set ylabel "wall time, s (median)"
set key top left
set grid
set title "8-byte grid, text into a pipe read to the end"
plot data using ($1*$1):4 with linespoints title "baseline (printf per cell)", \
     data using ($1*$1):5 with linespoints title "NumPy", \
     data using ($1*$1):3 with linespoints lw 2 title "falloff"
