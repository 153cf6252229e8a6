#!/usr/bin/python3
"""Trains the noise suppressor's network on the frames written by denoise_features.

Each frame row holds 42 features, 22 target band gains (-1: undefined) and the voice label
(0, 0.5 uncertain, 1). The network is the one the suppressor runs: a dense layer and three GRUs
feeding the voice probability and the band gains.
"""

import argparse
import math
import os
import sys
import time

import numpy as np
import torch
from torch import nn

NB_FEATURES = 42
NB_BANDS = 22
ROW = NB_FEATURES + NB_BANDS + 1


class Denoiser(nn.Module):
    def __init__(self):
        super().__init__()
        self.input_dense = nn.Linear(NB_FEATURES, 24)
        self.vad_gru = nn.GRU(24, 24, batch_first=True)
        self.vad_output = nn.Linear(24, 1)
        self.noise_gru = nn.GRU(24 + 24 + NB_FEATURES, 48, batch_first=True)
        self.denoise_gru = nn.GRU(24 + 48 + NB_FEATURES, 96, batch_first=True)
        self.denoise_output = nn.Linear(96, NB_BANDS)

    def forward(self, x):
        d = torch.tanh(self.input_dense(x))
        v, _ = self.vad_gru(d)
        vad = torch.sigmoid(self.vad_output(v))
        n, _ = self.noise_gru(torch.cat([d, v, x], dim=-1))
        g, _ = self.denoise_gru(torch.cat([v, n, x], dim=-1))
        return torch.sigmoid(self.denoise_output(g)), vad


def bce(pred, target):
    pred = pred.clamp(1e-7, 1 - 1e-7)
    return -(target * torch.log(pred) + (1 - target) * torch.log(1 - pred))


# How much more a gain below its target costs than one above it: taking speech away is worse than
# leaving a little noise in.
BELOW_TARGET_WEIGHT = 24.0
# How much more a voice probability under 0.5 costs on speech than other misses: it shuts the
# voice gate over speech, while one too high only lets noise through.
MISSED_SPEECH_WEIGHT = 2.0
# The weight of each dB of clean speech lost in the choice of the checkpoint.
LOST_WEIGHT = 0.3


def losses(gains, vad, target_gains, target_vad, below_weight=BELOW_TARGET_WEIGHT,
           missed_speech_weight=MISSED_SPEECH_WEIGHT):
    mask = (target_gains >= 0).float()
    t = target_gains.clamp(min=0)
    d = torch.sqrt(gains + 1e-9) - torch.sqrt(t)
    # The square-root error weighs attenuation in proportion to loudness; the 4th power punishes
    # large misses (speech cut away) harder; the small cross-entropy keeps gradients alive near 0/1.
    weight = mask * (1 + (below_weight - 1) * (d < 0).float())
    gain_loss = (weight * (10 * d ** 4 + d ** 2 + 0.01 * bce(gains, t))).sum() / mask.sum().clamp(min=1)
    weight = 2 * (target_vad - 0.5).abs()
    weight = weight * (1 + (missed_speech_weight - 1) * ((target_vad == 1) & (vad < 0.5)).float())
    vad_loss = (weight * bce(vad, target_vad)).mean()
    return gain_loss, vad_loss


def band_energies(features):
    """The band energies of each frame, rebuilt from its features: the first six cepstral
    coefficients from their 3-frame sum and first and second differences, the rest as they are,
    then the inverse of the orthonormal DCT of the log energies."""
    s, d1, d2 = features[..., 0:6], features[..., 22:28], features[..., 28:34]
    previous = (s - d2) / 3
    c = torch.cat([(s - previous + d1) / 2, features[..., 6:22]], dim=-1)
    c = c + torch.tensor([12.0, 4.0] + [0.0] * (NB_BANDS - 2))
    k = torch.arange(NB_BANDS, dtype=torch.float32)
    dct = math.sqrt(2 / NB_BANDS) * torch.cos(math.pi / NB_BANDS * (k[None, :] + 0.5) * k[:, None])
    dct[0] *= math.sqrt(0.5)
    return (10 ** (c @ dct) - 1e-2).clamp(min=0)


# The suppressor's lift of gains near 1 (rnn_suppressor.cpp): the clean-speech check measures the
# gains it applies, not the network's raw ones.
GAIN_KNEE = 0.5
GAIN_FULL = 0.95


def lift_gains(gains):
    lifted = GAIN_KNEE + (gains - GAIN_KNEE) * (1 - GAIN_KNEE) / (GAIN_FULL - GAIN_KNEE)
    return torch.where(gains <= GAIN_KNEE, gains, lifted.clamp(max=1))


def frame_losses(gains, features, target_gains, target_vad):
    """Speech lost (dB, at most 60) on each voiced frame of clean speech, as the evaluation counts
    it: each frame on its own, so that soft frames weigh as much as loud ones."""
    e = band_energies(features) * (target_gains >= 0).float()
    kept = (gains ** 2 * e).sum(dim=-1) / e.sum(dim=-1).clamp(min=1e-9)
    lost = -10 * torch.log10(kept.clamp(min=1e-6))
    voiced = (target_vad[..., 0] == 1) & (e.sum(dim=-1) > 0)
    return lost[voiced]


def sequences(data, length):
    n = len(data) // length
    return data[:n * length].reshape(n, length, ROW)


class Frames:
    """Fixed-length sequences of every file, read through memory maps so that a busy machine can
    page them out instead of running out of memory."""

    def __init__(self, paths, length):
        self.files = [sequences(np.memmap(p, dtype=np.float32, mode="r").reshape(-1, ROW), length)
                      for p in paths]
        self.index = [(f, i) for f, seqs in enumerate(self.files) for i in range(len(seqs))]

    def __len__(self):
        return len(self.index)

    def batch(self, ids):
        return torch.from_numpy(np.stack([self.files[f][i] for f, i in (self.index[k] for k in ids)]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("frames", nargs="+", help="files written by denoise_features")
    ap.add_argument("--out", required=True, help="checkpoint to write")
    ap.add_argument("--clean-val", help="frames of held-out clean speech (denoise_features ... "
                    "clean): the speech each epoch's model takes away is tracked on them")
    ap.add_argument("--minutes", type=float, default=40, help="wall-clock training budget")
    ap.add_argument("--epochs", type=int, default=200)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--seq", type=int, default=400)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--seed", type=int, default=2018)
    ap.add_argument("--init", help="checkpoint to start from (fine-tuning) instead of random "
                    "weights; ignored when the run resumes")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--lr-decay", type=float, default=2e-4,
                    help="the learning rate falls as 1 / (1 + lr_decay * step)")
    ap.add_argument("--below-target-weight", type=float, default=BELOW_TARGET_WEIGHT,
                    help="cost of a gain below its target relative to one above it")
    ap.add_argument("--missed-speech-weight", type=float, default=MISSED_SPEECH_WEIGHT,
                    help="cost of a voice probability under 0.5 on speech relative to other misses")
    ap.add_argument("--lost-weight", type=float, default=LOST_WEIGHT,
                    help="weight of each dB of clean speech lost in the choice of the checkpoint")
    ap.add_argument("--keep-epochs", action="store_true",
                    help="also keep each epoch's weights, as OUT.epochN, for averaging")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    frames = Frames(args.frames, args.seq)
    print(f"{len(frames)} sequences of {args.seq} frames "
          f"({len(frames) * args.seq / 360000:.2f} h)", file=sys.stderr)
    clean = Frames([args.clean_val], args.seq) if args.clean_val else None

    # A tenth of the sequences, drawn from every file, is kept for validation.
    order = rng.permutation(len(frames))
    n_val = max(1, len(frames) // 10)
    val_idx = np.sort(order[:n_val])
    train_idx = order[n_val:]

    model = Denoiser()
    if args.init:
        model.load_state_dict(torch.load(args.init))
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.LambdaLR(opt, lambda step: 1.0 / (1.0 + args.lr_decay * step))
    # Progress survives the process: the state after every epoch is kept beside the checkpoint,
    # and a new run continues from it.
    resume_path = args.out + ".resume"
    first_epoch, spent, best = 0, 0.0, math.inf
    if os.path.exists(resume_path):
        st = torch.load(resume_path)
        model.load_state_dict(st["model"])
        opt.load_state_dict(st["opt"])
        sched.load_state_dict(st["sched"])
        first_epoch, spent, best = st["epoch"], st["spent"], st["best"]
        rng = np.random.default_rng(args.seed + first_epoch)
        print(f"resuming after epoch {first_epoch} ({spent:.1f} min)", file=sys.stderr)
    start = time.time() - 60 * spent
    for epoch in range(first_epoch, args.epochs):
        if (time.time() - start) / 60 > args.minutes:
            break
        model.train()
        perm = rng.permutation(train_idx)
        total, batches = 0.0, 0
        for b in range(0, len(perm) - args.batch + 1, args.batch):
            batch = frames.batch(np.sort(perm[b:b + args.batch]))
            x = batch[..., :NB_FEATURES]
            gains, vad = model(x)
            g_loss, v_loss = losses(gains, vad, batch[..., NB_FEATURES:NB_FEATURES + NB_BANDS],
                                    batch[..., -1:], args.below_target_weight,
                                    args.missed_speech_weight)
            loss = 10 * g_loss + 0.5 * v_loss
            opt.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            opt.step()
            sched.step()
            total += loss.item()
            batches += 1
            if epoch == first_epoch and batches % 10 == 0:
                print(f"  batch {batches}: {total / batches:.4f} "
                      f"({(time.time() - start) / 60:.1f} min)", file=sys.stderr, flush=True)
        model.eval()
        with torch.no_grad():
            vg, vv = 0.0, 0.0
            for b in range(0, len(val_idx), args.batch):
                batch = frames.batch(val_idx[b:b + args.batch])
                gains, vad = model(batch[..., :NB_FEATURES])
                g_loss, v_loss = losses(gains, vad, batch[..., NB_FEATURES:NB_FEATURES + NB_BANDS],
                                        batch[..., -1:], args.below_target_weight,
                                        args.missed_speech_weight)
                vg += g_loss.item() * len(batch)
                vv += v_loss.item() * len(batch)
            vg /= len(val_idx)
            vv /= len(val_idx)
            lost = 0.0
            if clean is not None:
                per_frame = []
                ids = np.arange(len(clean))
                for b in range(0, len(ids), args.batch):
                    batch = clean.batch(ids[b:b + args.batch])
                    gains, _ = model(batch[..., :NB_FEATURES])
                    per_frame.append(frame_losses(lift_gains(gains), batch[..., :NB_FEATURES],
                                                  batch[..., NB_FEATURES:NB_FEATURES + NB_BANDS],
                                                  batch[..., -1:]))
                lost = torch.cat(per_frame).mean().item()
        # Each dB of clean speech lost weighs like a rise of lost_weight / 10 in the gain loss.
        score = 10 * vg + 0.5 * vv + args.lost_weight * lost
        elapsed = (time.time() - start) / 60
        print(f"epoch {epoch + 1}: train {total / max(1, batches):.4f} val gains {vg:.4f} "
              f"vad {vv:.4f} clean speech lost {lost:.2f} dB ({elapsed:.1f} min)",
              file=sys.stderr, flush=True)
        if score < best:
            best = score
            torch.save(model.state_dict(), args.out)
        if args.keep_epochs:
            torch.save(model.state_dict(), f"{args.out}.epoch{epoch + 1}")
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(),
                    "sched": sched.state_dict(), "epoch": epoch + 1, "spent": elapsed,
                    "best": best}, resume_path)
        # Stop when the next epoch would overrun the budget.
        if elapsed + elapsed / (epoch + 1) > args.minutes:
            break


if __name__ == "__main__":
    main()
