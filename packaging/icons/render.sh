#!/bin/bash
# Renders the PNG sizes of the icon theme from osvika.svg (rsvg-convert, from
# librsvg2-bin). Run again after changing the SVG and commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" osvika.svg -o "osvika-$s.png"
done
