#!/usr/bin/env bash
# Regenerates src/audio/denoise/model_weights.cpp: installs the training packages, builds the
# corpus from them, writes the training frames, trains and exports the weights.
#   tools/denoise/train.sh [DATA_DIR]
# Stages whose output already exists in DATA_DIR are skipped. Runs niced with 5 torch threads.
# TRAIN_MINUTES sets the training's time budget; TRAIN_FROM=CHECKPOINT fine-tunes that model
# (at the learning rate TRAIN_LR, 1e-3 unless set) instead of training from random weights;
# TRAIN_ARGS adds options of train.py, and TRAIN_OUT names the checkpoint (model.pt).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
data=${1:-$root/build/denoise-data}
build_dir=${BUILD_DIR:-$root/build}
minutes=${TRAIN_MINUTES:-80}
init=()
if [[ -n ${TRAIN_FROM:-} ]]; then
    init=(--init "$TRAIN_FROM" --lr "${TRAIN_LR:-1e-3}")
fi
read -r -a extra <<< "${TRAIN_ARGS:-}"
checkpoint=${TRAIN_OUT:-$data/model.pt}
mkdir -p "$(dirname "$checkpoint")"

missing=()
while read -r pkg; do
    [[ -z $pkg || $pkg == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$root/tools/denoise/packages.txt"
if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$data"
if [[ ! -f $data/eval_noise.s16 ]]; then
    nice /usr/bin/python3 "$root/tools/denoise/make_corpus.py" "$data" --workers 6
fi

# The frame writer is one of the developer tools, which a plain build leaves out.
CMAKE_EXTRA_ARGS="-DBRENVIK_TOOLS=ON ${CMAKE_EXTRA_ARGS:-}" "$root/scripts/setup.sh" >/dev/null
features=$build_dir/tools/denoise/denoise_features
# speech group, its bandwidth in Hz, frames, seed
# (6.3 h in all; the first half of each file is what the same seed wrote when the counts were
# half these)
jobs=("44100 22050 700000 1" "22050 11025 600000 2" "11025 5512 200000 3" "16000 8000 120000 4"
      "8000 4000 600000 5" "48000 24000 60000 6")
pids=()
for job in "${jobs[@]}"; do
    read -r rate bandwidth frames seed <<< "$job"
    out=$data/frames_$seed.f32
    if [[ ! -f $out ]]; then
        nice "$features" "$data/train_speech_$rate.s16" "$data/train_noise.s16" "$bandwidth" \
            "$frames" "$out.part" "$seed" && mv "$out.part" "$out" &
        pids+=($!)
    fi
done
# Held-out voices without noise, for the training's check of the speech it takes away.
if [[ ! -f $data/clean_val.f32 ]]; then
    nice "$features" "$data/val_speech.s16" "$data/train_noise.s16" 24000 40000 \
        "$data/clean_val.f32.part" 7 clean && mv "$data/clean_val.f32.part" "$data/clean_val.f32" &
    pids+=($!)
fi
for pid in "${pids[@]}"; do wait "$pid"; done

# Training continues from its last finished epoch when the process was stopped (on a shared
# machine the kernel may kill it when memory runs out); it ends once the time budget is spent.
for attempt in 1 2 3 4 5 6 7 8; do
    if OMP_NUM_THREADS=5 nice /usr/bin/python3 "$root/tools/denoise/train.py" "$data"/frames_*.f32 \
        --clean-val "$data/clean_val.f32" --out "$checkpoint" --minutes "$minutes" \
        --threads 5 "${init[@]}" "${extra[@]}" 2>> "$data/train.log"; then
        break
    fi
    echo "training stopped (attempt $attempt), continuing" >> "$data/train.log"
done
/usr/bin/python3 "$root/tools/denoise/export_weights.py" "$checkpoint" \
    "$root/src/audio/denoise/model_weights.cpp" \
    --note "Trained by tools/denoise/train.sh on speech and noise from Debian packages."
