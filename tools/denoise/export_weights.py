#!/usr/bin/python3
"""Writes a trained checkpoint of train.py as src/audio/denoise/model_weights.cpp.

Given several checkpoints (the epochs of one fine-tuning, say), it writes their average, weight by
weight: it lies in the middle of the epochs' scatter instead of on one epoch's chance."""

import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import weights_source  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("checkpoint", nargs="+")
    ap.add_argument("out")
    ap.add_argument("--note", default="")
    args = ap.parse_args()
    states = [torch.load(path, map_location="cpu") for path in args.checkpoint]
    state = {key: sum(s[key] for s in states) / len(states) for key in states[0]}
    values = {}
    for name, kind, _, _ in weights_source.LAYERS:
        if kind == "dense":
            keys = ["weight", "bias"]
        else:
            keys = ["weight_ih_l0", "weight_hh_l0", "bias_ih_l0", "bias_hh_l0"]
        for tensor, key in zip(weights_source.tensor_names(name, kind), keys):
            values[tensor] = state[f"{name}.{key}"].flatten().tolist()
    weights_source.write(args.out, values, args.note or "Trained by tools/denoise/train.py.")


if __name__ == "__main__":
    main()
