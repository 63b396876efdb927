#!/usr/bin/env bash
# Retrains the encoder's built-in codebooks: tools/train_books counts what
# the encoder codes on the training material into tools/book_counts.txt,
# then gen_books turns the counts into the codeword lengths of
# sarnic/templates/books_*.cpp. See tools/README.md.
# Usage: tools/train-books.sh [BUILD_DIR]   (default build/default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
cd "$root"  # the paths the counts file records are relative to it
corpus=${SARNIC_CORPUS:-../shared/corpus}
cmake --build "$build" --target train_books gen_books -j 4
revision=$(git rev-parse --short HEAD)
# Counts do not depend on the books compiled in, but on everything else the
# encoder does: say when the tree differs from its commit.
git diff --quiet HEAD -- sarnic tools ':!sarnic/templates/books_*.cpp' ':!tools/book_counts.txt' ||
  revision="$revision+changes"
"$build/train_books" --train "$corpus/train" --heldout bench/quality/heldout.tsv \
  --open "$corpus/open" --open-seconds 30 --jobs 4 --revision "$revision" -o tools/book_counts.txt
"$build/gen_books" --counts tools/book_counts.txt sarnic/templates
