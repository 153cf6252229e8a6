#!/usr/bin/python3
"""Builds the suppressor's training and evaluation audio offline from what Debian packages ship.

Speech: espeak-ng and flite voices at several pitches and speeds, the Dutch game dialogue of
fillets-ng-data-nl, the English prompts of asterisk-core-sounds-en-wav, the ALSA channel clips and
the pocketsphinx test recordings. Noise: keyboard recordings of bucklespring-data and the ALSA noise
clip, plus noises synthesised here (white, pink, brown, mains hum, fans, traffic-like rumble,
babble). Everything is written as raw 16-bit mono at 48 kHz into the output folder:

  train_speech_<cutoff>.s16   training speech grouped by the bandwidth of its source
  train_noise.s16             training noise
  eval_speech.s16             held-out voices and recordings
  eval_noise.s16              held-out noises (other keyboard clips, other seeds, other voices'
                              babble)

The split is fixed: flite's slt voice, two espeak-ng voice variants, the librivox recordings and
a set of fillets-ng levels are only used for evaluation.
"""

import argparse
import glob
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

RATE = 48000

TEXT_FILES = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
              "/usr/share/common-licenses/GFDL-1.3", "/usr/share/common-licenses/MPL-2.0",
              "/usr/share/common-licenses/LGPL-2.1", "/usr/share/common-licenses/Artistic"]

ESPEAK_TRAIN_LANGS = ["en-us", "en-gb", "en-gb-scotland", "en-029", "de", "fr", "es", "it", "nl",
                      "pl", "pt", "ru", "cs", "hu", "fi", "tr", "hi", "el"]
ESPEAK_TRAIN_VARIANTS = ["m1", "m2", "m3", "m4", "m5", "f1", "f2", "f3", "f4", "klatt", "klatt2",
                         "adam", "anika", "belinda", "benjamin", "david", "ed", "linda", "max",
                         "michel", "paul", "robert", "steph", "travis", "grandpa", "aunty"]
ESPEAK_EVAL = [("en-gb-x-rp", "m7"), ("sv", "f5"), ("en-us", "john"), ("de", "Annie")]
FLITE_TRAIN = ["kal16", "awb", "rms"]
FLITE_8K_TRAIN = ["kal"]
FLITE_EVAL = ["slt"]
FILLETS_EVAL_LEVELS = {"city", "ufo", "pyramid", "reef", "tank", "viking1", "viking2", "windoze"}


def sentences(seed):
    words = []
    for path in TEXT_FILES:
        with open(path, errors="replace") as f:
            words += [w for w in f.read().split() if w.isascii() and any(c.isalpha() for c in w)]
    rng = random.Random(seed)
    out = []
    i = 0
    while i < len(words):
        n = rng.randint(6, 22)
        out.append(" ".join(words[i:i + n]))
        i += n
    rng.shuffle(out)
    return out


def load(path, speed=1.0):
    """Any audio file sox reads, as float32 mono at 48 kHz and 16-bit scale."""
    cmd = ["sox", "-q", "-V1", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-"]
    if speed != 1.0:
        cmd += ["speed", f"{speed:.3f}"]
    cmd += ["rate", "-v", str(RATE)]
    raw = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(raw, dtype=np.int16).astype(np.float32)


def normalise(x, rng, level_db=-20.0):
    """Scales the active part of an utterance to about level_db RMS (dBFS)."""
    if len(x) < 480:
        return None
    frames = x[:len(x) // 480 * 480].reshape(-1, 480)
    e = (frames ** 2).mean(axis=1)
    if e.max() <= 0:
        return None
    active = e[e > e.max() * 1e-3]
    rms = np.sqrt(active.mean())
    gain = 32768.0 * 10 ** ((level_db + rng.uniform(-3, 3)) / 20) / rms
    return np.clip(x * gain, -32767, 32767).astype(np.float32)


def espeak(text, lang, variant, pitch, speed, tmp):
    path = f"{tmp}.wav"
    subprocess.run(["espeak-ng", "-v", f"{lang}+{variant}", "-p", str(pitch), "-s", str(speed),
                    "-w", path, text], check=True, stderr=subprocess.DEVNULL)
    x = load(path)
    os.unlink(path)
    return x


def flite(text, voice, stretch, pitch, tmp):
    path = f"{tmp}.wav"
    subprocess.run(["flite", "-voice", voice, "--setf", f"duration_stretch={stretch:.2f}",
                    "--setf", f"int_f0_target_mean={pitch}", "-t", text, "-o", path], check=True,
                   stderr=subprocess.DEVNULL)
    x = load(path)
    os.unlink(path)
    return x


def join(clips, rng):
    """Utterances separated by pauses of 0.2 to 1.5 s, so every stream has speech and silence."""
    parts = []
    for c in clips:
        if c is None:
            continue
        parts.append(c)
        parts.append(np.zeros(int(RATE * rng.uniform(0.2, 1.5)), dtype=np.float32))
    return np.concatenate(parts) if parts else np.zeros(0, dtype=np.float32)


def run_jobs(jobs, workers):
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda j: j(), jobs))


def synth_speech(out_dir, rng, workers, minutes):
    text = sentences(rng.randrange(1 << 30))
    tmp = os.path.join(out_dir, "tmp")
    os.makedirs(tmp, exist_ok=True)
    jobs_22k, jobs_16k, jobs_8k, jobs_eval = [], [], [], []
    t = iter(text * 4)
    seconds_per_utt = 8.0
    n_espeak = int(minutes["espeak"] * 60 / seconds_per_utt)
    for i in range(n_espeak):
        lang = rng.choice(ESPEAK_TRAIN_LANGS)
        variant = rng.choice(ESPEAK_TRAIN_VARIANTS)
        pitch, speed = rng.randint(15, 85), rng.randint(110, 230)
        s, r = next(t), random.Random(rng.random())
        jobs_22k.append(lambda s=s, l=lang, v=variant, p=pitch, sp=speed, i=i, r=r:
                        normalise(espeak(s, l, v, p, sp, f"{tmp}/e{i}"), r))
    n_flite = int(minutes["flite"] * 60 / seconds_per_utt)
    for i in range(n_flite):
        voice = rng.choice(FLITE_TRAIN)
        stretch, pitch = rng.uniform(0.75, 1.35), rng.randint(80, 220)
        s, r = next(t), random.Random(rng.random())
        jobs_16k.append(lambda s=s, v=voice, st=stretch, p=pitch, i=i, r=r:
                        normalise(flite(s, v, st, p, f"{tmp}/f{i}"), r))
    for i in range(n_flite // 4):
        stretch, pitch = rng.uniform(0.8, 1.3), rng.randint(80, 160)
        s, r = next(t), random.Random(rng.random())
        jobs_8k.append(lambda s=s, st=stretch, p=pitch, i=i, r=r:
                       normalise(flite(s, "kal", st, p, f"{tmp}/k{i}"), r))
    n_eval = int(minutes["eval_synth"] * 60 / seconds_per_utt)
    for i in range(n_eval):
        s, r = next(t), random.Random(rng.random())
        if i % 2:
            stretch, pitch = rng.uniform(0.8, 1.25), rng.randint(120, 220)
            jobs_eval.append(lambda s=s, st=stretch, p=pitch, i=i, r=r:
                             normalise(flite(s, "slt", st, p, f"{tmp}/v{i}"), r))
        else:
            lang, variant = rng.choice(ESPEAK_EVAL)
            pitch, speed = rng.randint(20, 80), rng.randint(120, 200)
            jobs_eval.append(lambda s=s, l=lang, v=variant, p=pitch, sp=speed, i=i, r=r:
                             normalise(espeak(s, l, v, p, sp, f"{tmp}/w{i}"), r))
    return (run_jobs(jobs_22k, workers), run_jobs(jobs_16k, workers), run_jobs(jobs_8k, workers),
            run_jobs(jobs_eval, workers))


def recorded_speech(rng, workers):
    fillets = sorted(glob.glob("/usr/share/games/fillets-ng/sound/*/nl/*.ogg"))
    train_fillets = [p for p in fillets if p.split("/")[-3] not in FILLETS_EVAL_LEVELS]
    eval_fillets = [p for p in fillets if p.split("/")[-3] in FILLETS_EVAL_LEVELS]
    asterisk = sorted(glob.glob("/usr/share/asterisk/sounds/en*/**/*.wav", recursive=True))
    alsa = sorted(p for p in glob.glob("/usr/share/sounds/alsa/*.wav") if "Noise" not in p)
    librivox = sorted(glob.glob("/usr/share/pocketsphinx/test/data/librivox/*.wav"))
    cards = sorted(glob.glob("/usr/share/pocketsphinx/test/data/cards/*.wav"))

    def clips(paths, speeds=(1.0,)):
        jobs = []
        for p in paths:
            sp, r = rng.choice(speeds), random.Random(rng.random())
            jobs.append(lambda p=p, sp=sp, r=r: normalise(load(p, sp), r))
        return run_jobs(jobs, workers)

    return {
        "22k": clips(train_fillets, (0.9, 1.0, 1.0, 1.1)),
        "16k": clips(cards),
        "8k": clips(asterisk, (0.9, 1.0, 1.1)),
        "48k": clips(alsa * 4, (0.85, 0.95, 1.0, 1.05, 1.15)),
        "eval": clips(librivox) + clips(eval_fillets),
    }


def colored(n, rng, exponent):
    """Noise with a power spectrum falling as f^-exponent, unit RMS."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    spectrum /= f ** (exponent / 2)
    x = np.fft.irfft(spectrum, n)
    return (x / (np.sqrt(np.mean(x ** 2)) + 1e-12)).astype(np.float32)


def one_pole_lowpass(x, cutoff_hz):
    a = np.exp(-2 * np.pi * cutoff_hz / RATE)
    from itertools import accumulate
    y = np.fromiter(accumulate(x * (1 - a), lambda acc, v: a * acc + v), dtype=np.float64, count=len(x))
    return y.astype(np.float32)


def smooth_envelope(n, rng, period_s, depth):
    points = int(n / (RATE * period_s)) + 2
    knots = rng.uniform(1 - depth, 1 + depth, points)
    return np.interp(np.arange(n), np.linspace(0, n, points), knots).astype(np.float32)


def hum(n, rng):
    f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.995, 1.005)
    t = np.arange(n) / RATE
    x = np.zeros(n, dtype=np.float64)
    for h in range(1, 12):
        x += rng.uniform(0, 1) / h * np.sin(2 * np.pi * f0 * h * t + rng.uniform(0, 6.3))
    x += 0.05 * colored(n, rng, 0.0)
    return x / np.sqrt(np.mean(x ** 2))


def fan(n, rng):
    base = colored(n, rng, rng.uniform(1.0, 2.0))
    blade = rng.uniform(60, 300)
    t = np.arange(n) / RATE
    tones = sum(rng.uniform(0, 0.4) / h * np.sin(2 * np.pi * blade * h * t) for h in range(1, 5))
    x = base + tones + 0.1 * colored(n, rng, 0.0)
    x *= smooth_envelope(n, rng, 2.0, 0.1)
    return x / np.sqrt(np.mean(x ** 2))


def traffic(n, rng):
    rumble = one_pole_lowpass(colored(n, rng, 2.0), rng.uniform(150, 600))
    hiss = colored(n, rng, 1.0)
    env = np.zeros(n, dtype=np.float32)
    pos = 0
    while pos < n:
        width = int(RATE * rng.uniform(2, 8))
        shape = np.hanning(width).astype(np.float32) * rng.uniform(0.3, 1.5)
        end = min(n, pos + width)
        env[pos:end] += shape[:end - pos]
        pos += int(RATE * rng.uniform(0.5, 5))
    x = rumble / np.sqrt(np.mean(rumble ** 2)) * (0.3 + env) + 0.3 * env * hiss
    return x / np.sqrt(np.mean(x ** 2))


def keyboard(n, rng, clicks):
    x = np.zeros(n, dtype=np.float32)
    pos = int(RATE * rng.uniform(0, 0.3))
    while pos < n:
        c = clicks[rng.integers(len(clicks))] * rng.uniform(0.3, 1.0)
        end = min(n, pos + len(c))
        x[pos:end] += c[:end - pos]
        pos += int(RATE * (rng.uniform(0.08, 0.35) if rng.uniform() < 0.9 else rng.uniform(0.5, 2)))
    x += 0.01 * colored(n, rng, 1.0)
    return x / np.sqrt(np.mean(x ** 2))


def babble(n, rng, speech):
    voices = rng.integers(3, 9)
    x = np.zeros(n, dtype=np.float32)
    for _ in range(voices):
        start = rng.integers(0, max(1, len(speech) - n))
        seg = speech[start:start + n]
        x[:len(seg)] += seg
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-9)


def noises(rng, seconds_each, clicks, speech, shipped):
    n = int(RATE * seconds_each)
    out = []
    kinds = [lambda: colored(n, rng, 0.0), lambda: colored(n, rng, 1.0), lambda: colored(n, rng, 2.0),
             lambda: hum(n, rng), lambda: fan(n, rng), lambda: fan(n, rng), lambda: traffic(n, rng),
             lambda: traffic(n, rng), lambda: keyboard(n, rng, clicks), lambda: keyboard(n, rng, clicks),
             lambda: babble(n, rng, speech), lambda: babble(n, rng, speech)]
    for k in kinds:
        # Mixtures of two kinds are common in rooms (a fan and typing, hum and babble).
        x = k()
        if rng.uniform() < 0.3:
            x = x + rng.uniform(0.2, 1.0) * kinds[rng.integers(len(kinds))]()
        out.append(np.clip(x * 3000 * rng.uniform(0.5, 2), -32767, 32767).astype(np.float32))
    for s in shipped:
        out.append(s)
    return np.concatenate(out)


def write(path, x):
    np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(path)
    print(f"{path}: {len(x) / RATE / 60:.1f} min", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out_dir")
    ap.add_argument("--seed", type=int, default=2018)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--espeak-minutes", type=float, default=40)
    ap.add_argument("--flite-minutes", type=float, default=20)
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    rng = random.Random(args.seed)
    nrng = np.random.default_rng(args.seed)

    e22, f16, k8, synth_eval = synth_speech(
        args.out_dir, rng, args.workers,
        {"espeak": args.espeak_minutes, "flite": args.flite_minutes, "eval_synth": 6})
    rec = recorded_speech(rng, args.workers)
    train = {"22050": join(e22 + rec["22k"], rng), "16000": join(f16 + rec["16k"], rng),
             "8000": join(k8 + rec["8k"], rng), "48000": join(rec["48k"], rng)}
    for rate, x in train.items():
        write(os.path.join(args.out_dir, f"train_speech_{rate}.s16"), x)
    eval_speech = join(synth_eval + rec["eval"], rng)
    write(os.path.join(args.out_dir, "eval_speech.s16"), eval_speech)

    clicks = [load(p) for p in sorted(glob.glob("/usr/share/buckle/wav/*.wav"))]
    train_clicks = [c for i, c in enumerate(clicks) if i % 4 != 0]
    eval_clicks = [c for i, c in enumerate(clicks) if i % 4 == 0]
    alsa_noise = load("/usr/share/sounds/alsa/Noise.wav")
    all_train_speech = np.concatenate(list(train.values()))
    train_noise = np.concatenate([noises(nrng, 40, train_clicks, all_train_speech, [alsa_noise] * 4)
                                  for _ in range(3)])
    write(os.path.join(args.out_dir, "train_noise.s16"), train_noise)
    erng = np.random.default_rng(args.seed + 1)
    write(os.path.join(args.out_dir, "eval_noise.s16"),
          noises(erng, 25, eval_clicks, eval_speech, []))


if __name__ == "__main__":
    main()
