#!/usr/bin/python3
"""Builds the suppressor's training and evaluation audio offline from what Debian packages ship.

Speech, mostly recorded voices: the spoken letters and syllables of klettres-data (about twenty
languages), the game voices of hedgewars-data and warzone2100-data, the Dutch game dialogue of
fillets-ng-data-nl, the English, Spanish and Italian prompts of asterisk-core-sounds-*-wav, the ALSA
channel clips and the pocketsphinx test recordings; recordings are also shifted to lower and higher
voices, some are put in reverberant rooms, and some are joined into conversation-like streams of
two speakers with short turns. espeak-ng and flite voices add synthesised speech. Noise: keyboard
recordings of bucklespring-data, the ALSA noise clip, the music and sound effects of
hedgewars-data, warzone2100-data and gcompris-qt-data, plus noises synthesised here (white, pink,
brown, mains hum, fans, traffic-like rumble, crackle, clicks, birdsong-like chirps, sirens,
sweeping tones, babble of recorded voices, reverberant rooms). Everything is written as raw 16-bit
mono at 48 kHz into the output folder:

  train_speech_<cutoff>.s16   training speech grouped by the bandwidth of its source
  train_noise.s16             training noise
  val_speech.s16              held-out recorded voices for the training's clean-speech check
  eval_speech.s16             held-out voices and recordings
  eval_noise.s16              held-out noises (other recordings, tracks and seeds, other voices'
                              babble)

The split is fixed by the *_EVAL and *_VAL names below and the rules in recorded_speech().
"""

import argparse
import glob
import os
import random
import subprocess
import sys
import zipfile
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
KLETTRES = "/usr/share/klettres"
KLETTRES_EVAL = {"de", "hu", "uk", "fr"}
KLETTRES_VAL = {"da", "nb"}
HEDGEWARS = "/usr/share/games/hedgewars/Data"
HEDGEWARS_EVAL = {"Pirate", "Surfer", "Russian"}
HEDGEWARS_VAL = {"Classic"}
WARZONE = "/usr/share/games/warzone2100/base.wz"
WARZONE_VOICES = ["sequenceaudio", "audio/tutorial", "audio/memressp", "audio/vtoltalk",
                  "audio/extra", "audio/countdown", "audio/nexus", "audio/taunts", "audio/multi",
                  "audio/proxmessages", "audio/coltive", "audio/trnsppil"]
WARZONE_EVAL = {"audio/tutorial"}
WARZONE_VAL = {"audio/taunts"}
GCOMPRIS_MUSIC = ["instruments", "explore_world_music", "memory-sound", "core"]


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


def load(path, speed=1.0, cents=0, trim=None):
    """Any audio file sox reads, as float32 mono at 48 kHz and 16-bit scale; `speed` changes
    tempo and pitch together, `cents` the pitch alone, `trim` (start, length) in seconds keeps a
    part."""
    cmd = ["sox", "-q", "-V1", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-"]
    if trim:
        cmd += ["trim", str(trim[0]), str(trim[1])]
    if speed != 1.0:
        cmd += ["speed", f"{speed:.3f}"]
    if cents:
        cmd += ["pitch", str(cents)]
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
    # Kept as 16-bit: hours of speech are held in memory at once.
    return np.clip(np.round(x * gain), -32767, 32767).astype(np.int16)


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


def join(clips, rng, pause=(0.2, 1.5)):
    """Utterances separated by pauses, so every stream has speech and silence."""
    parts = []
    for c in clips:
        if c is None:
            continue
        parts.append(c)
        parts.append(np.zeros(int(RATE * rng.uniform(*pause)), dtype=np.int16))
    return np.concatenate(parts) if parts else np.zeros(0, dtype=np.int16)


def stream(clips, rng):
    """Half of the clips separated by pauses, the other half as a dialogue: turns of one to three
    clips taken alternately from two shuffled halves (mostly other speakers) with gaps of 50 to
    600 ms."""
    clips = [c for c in clips if c is not None]
    rng.shuffle(clips)
    half = len(clips) // 2
    a, b = clips[half:half + (len(clips) - half) // 2], clips[half + (len(clips) - half) // 2:]
    turns = []
    while a or b:
        for side in (a, b):
            for _ in range(rng.randint(1, 3)):
                if side:
                    turns.append(side.pop())
    return np.concatenate([join(clips[:half], rng), join(turns, rng, (0.05, 0.6))])


def room_response(rng, rt60):
    """A synthetic room impulse response: the direct sound, then exponentially decaying noise."""
    n = int(RATE * rt60)
    t = np.arange(n) / RATE
    h = rng.normal(0, 1, n) * np.exp(-6.9 * t / rt60)
    h[:int(RATE * rng.uniform(0.002, 0.01))] = 0
    h *= rng.uniform(0.1, 0.5) / np.sqrt(np.sum(h ** 2))
    h[0] = 1.0
    return h


def reverberate(x, rng, rt60=None):
    if x is None:
        return None
    h = room_response(rng, rt60 or rng.uniform(0.2, 0.9))
    x = x.astype(np.float32)
    n = len(x) + len(h) - 1
    size = 1 << (n - 1).bit_length()
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:n]
    return (y * np.sqrt(np.sum(x.astype(np.float64) ** 2) / (np.sum(y ** 2) + 1e-9))).astype(
        np.float32)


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


def unpack_warzone(tmp):
    """The voice clips of warzone2100-data's archive, by folder."""
    out = {}
    with zipfile.ZipFile(WARZONE) as z:
        for name in z.namelist():
            folder = next((f for f in WARZONE_VOICES if name.startswith(f + "/")), None)
            if folder and name.endswith(".ogg"):
                path = os.path.join(tmp, "wz_" + name.replace("/", "_"))
                with open(path, "wb") as f:
                    f.write(z.read(name))
                out.setdefault(folder, []).append(path)
    return out


def unpack_oggs(rcc_path, tmp):
    """The Ogg streams stored in a Qt resource file, found by walking their pages."""
    data = open(rcc_path, "rb").read()
    paths = []
    pos = data.find(b"OggS")
    while pos >= 0:
        start, p, end = pos, pos, None
        if data[p + 5] & 2:  # first page of a stream
            while data[p:p + 4] == b"OggS" and p + 27 <= len(data):
                segments = data[p + 27:p + 27 + data[p + 26]]
                last = data[p + 5] & 4
                p += 27 + len(segments) + sum(segments)
                if last:
                    end = p
                    break
        if end:
            path = os.path.join(tmp, f"{os.path.basename(rcc_path)}_{len(paths)}.ogg")
            with open(path, "wb") as f:
                f.write(data[start:end])
            paths.append(path)
            pos = data.find(b"OggS", end)
        else:
            pos = data.find(b"OggS", pos + 4)
    return paths


def recorded_speech(rng, workers, tmp):
    fillets = sorted(glob.glob("/usr/share/games/fillets-ng/sound/*/nl/*.ogg"))
    train_fillets = [p for p in fillets if p.split("/")[-3] not in FILLETS_EVAL_LEVELS]
    eval_fillets = [p for p in fillets if p.split("/")[-3] in FILLETS_EVAL_LEVELS]
    alsa = sorted(p for p in glob.glob("/usr/share/sounds/alsa/*.wav") if "Noise" not in p)
    librivox = sorted(glob.glob("/usr/share/pocketsphinx/test/data/librivox/*.wav"))
    cards = sorted(glob.glob("/usr/share/pocketsphinx/test/data/cards/*.wav"))

    def asterisk(voice):
        return sorted(glob.glob(f"/usr/share/asterisk/sounds/{voice}/**/*.wav", recursive=True))

    # Every fourth Italian prompt is held out: the only low male voice of the telephone prompts
    # should be in the evaluation too.
    italian = asterisk("it_IT_m_Carlo")
    it_eval = [p for i, p in enumerate(italian) if i % 4 == 0]
    it_train = [p for i, p in enumerate(italian) if i % 4 != 0]
    spanish = asterisk("es_MX_f_Allison")
    es_val = [p for p in spanish if "/letters/" in p]
    es_train = [p for p in spanish if "/letters/" not in p]

    klettres = sorted(glob.glob(f"{KLETTRES}/*/*/*.ogg"))
    kl_lang = lambda p: p[len(KLETTRES) + 1:].split("/")[0]
    hedgewars = sorted(glob.glob(f"{HEDGEWARS}/Sounds/voices/*/*.ogg"))
    hw_pack = lambda p: p.split("/")[-2]
    warzone = unpack_warzone(tmp)
    wz = lambda names: sorted(p for f, ps in warzone.items() if f in names for p in ps)
    wz_train = wz(set(WARZONE_VOICES) - WARZONE_EVAL - WARZONE_VAL)

    def clips(paths, speeds=(1.0,), shift=0.0, reverb=0.0):
        """Loads recordings at a random speed; a share `shift` moves to a lower or higher voice
        (up to 6 semitones down, 5 up), a share `reverb` goes into a reverberant room."""
        jobs = []
        for p in paths:
            sp, r = rng.choice(speeds), random.Random(rng.random())
            cents = rng.randint(-600, 500) if rng.random() < shift else 0
            rev = rng.random() < reverb
            jobs.append(lambda p=p, sp=sp, c=cents, r=r, rev=rev: normalise(
                reverberate(load(p, sp, c), np.random.default_rng(r.randrange(1 << 30)))
                if rev else load(p, sp, c), r))
        return run_jobs(jobs, workers)

    speeds = (0.85, 0.92, 1.0, 1.0, 1.08, 1.15)
    train_kl = [p for p in klettres if kl_lang(p) not in KLETTRES_EVAL | KLETTRES_VAL]
    train_hw = [p for p in hedgewars if hw_pack(p) not in HEDGEWARS_EVAL | HEDGEWARS_VAL]
    return {
        "44k": clips(train_kl * 2 + train_hw * 2, speeds, 0.35, 0.2),
        "22k": clips(train_fillets, speeds, 0.3, 0.15),
        "11k": clips(wz_train * 2, speeds, 0.3, 0.15),
        "16k": clips(cards * 2, speeds, 0.3),
        "8k": clips(asterisk("en_US_f_Allison") + es_train + it_train * 2, speeds, 0.3, 0.15),
        "48k": clips(alsa * 6, speeds, 0.4, 0.2),
        "val": clips([p for p in klettres if kl_lang(p) in KLETTRES_VAL]
                     + [p for p in hedgewars if hw_pack(p) in HEDGEWARS_VAL] + wz(WARZONE_VAL)
                     + es_val),
        "eval": clips(librivox) + clips(eval_fillets) + clips(it_eval)
                + clips([p for p in klettres if kl_lang(p) in KLETTRES_EVAL])
                + clips([p for p in hedgewars if hw_pack(p) in HEDGEWARS_EVAL])
                + clips(wz(WARZONE_EVAL)),
    }


def colored(n, rng, exponent):
    """Noise with a power spectrum falling as f^-exponent from 20 Hz (nothing below, which the
    suppressor's high-pass would remove anyway), unit RMS."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64) * RATE / n
    spectrum[f < 20.0] = 0.0
    f[f < 20.0] = 1.0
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


def babble(n, rng, streams):
    """Three to eight voices of recorded speech streams talking at once."""
    voices = rng.integers(3, 9)
    x = np.zeros(n, dtype=np.float32)
    for _ in range(voices):
        speech = streams[rng.integers(len(streams))]
        start = rng.integers(0, max(1, len(speech) - n))
        seg = speech[start:start + n]
        x[:len(seg)] += seg
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-9)


def unit(x):
    return (x / (np.sqrt(np.mean(x ** 2)) + 1e-9)).astype(np.float32)


def crackle(n, rng):
    """Vinyl-like crackle: dense, random-sized impulses, each a short decaying burst."""
    x = np.zeros(n, dtype=np.float32)
    count = int(n / RATE * rng.uniform(10, 300))
    for pos, amp in zip(rng.integers(0, n - 300, count), rng.lognormal(0, 1.0, count)):
        width = int(rng.integers(8, 240))
        x[pos:pos + width] += amp * rng.standard_normal(width) * np.exp(-np.arange(width) / (width / 4))
    return unit(x + 0.02 * colored(n, rng, rng.uniform(0, 1)))


def clicks(n, rng):
    """Sparse sharp clicks (mouse buttons, pens, tongue clicks): damped resonances at random
    frequencies."""
    x = np.zeros(n, dtype=np.float32)
    t = np.arange(int(RATE * 0.02)) / RATE
    pos = int(RATE * rng.uniform(0, 0.5))
    while pos < n - len(t):
        f, decay = rng.uniform(800, 7000), rng.uniform(0.001, 0.006)
        x[pos:pos + len(t)] += rng.uniform(0.2, 1) * np.sin(2 * np.pi * f * t) * np.exp(-t / decay)
        pos += int(RATE * rng.exponential(rng.uniform(0.2, 1.5))) + 100
    return unit(x + 0.003 * colored(n, rng, 1.0))


def tone(freq, rng):
    """A tone with a few harmonics following an instantaneous frequency track (Hz per sample)."""
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    y = np.sin(phase)
    for h in range(2, 2 + int(rng.integers(0, 4))):
        y += rng.uniform(0, 0.5) / h * np.sin(h * phase)
    return y


def chirps(n, rng):
    """Birdsong-like phrases: short tonal sweeps between 1.5 and 8 kHz, trilled and repeated."""
    x = np.zeros(n)
    pos = int(RATE * rng.uniform(0, 1))
    while pos < n:
        syllable = int(RATE * rng.uniform(0.03, 0.2))
        f0, f1 = rng.uniform(1500, 8000, 2)
        trill = rng.uniform(0, 400) * np.sin(2 * np.pi * rng.uniform(20, 80) * np.arange(syllable) / RATE)
        track = np.geomspace(f0, f1, syllable) + trill
        env = np.hanning(syllable)
        y = env * tone(np.clip(track, 200, 20000), rng) * rng.uniform(0.3, 1)
        for _ in range(int(rng.integers(1, 8))):
            if pos >= n:
                break
            end = min(n, pos + syllable)
            x[pos:end] += y[:end - pos]
            pos += syllable + int(RATE * rng.uniform(0.01, 0.12))
        pos += int(RATE * rng.uniform(0.2, 3))
    return unit(x + 0.01 * colored(n, rng, 1.0))


def siren(n, rng):
    """Wail, yelp or two-tone sirens with a slowly changing level, as when passing by."""
    t = np.arange(n) / RATE
    kind = rng.integers(3)
    lo, hi = rng.uniform(400, 800), rng.uniform(1000, 1800)
    if kind == 0:
        track = lo + (hi - lo) * 0.5 * (1 - np.cos(2 * np.pi * t / rng.uniform(2, 6)))
    elif kind == 1:
        track = lo + (hi - lo) * ((t * rng.uniform(2, 6)) % 1)
    else:
        track = np.where((t / rng.uniform(0.4, 1.0)) % 1 < 0.5, lo, lo * 4 / 3)
    x = tone(track, rng) * smooth_envelope(n, rng, rng.uniform(2, 8), 0.7)
    return unit(x + 0.05 * colored(n, rng, 1.5))


def sweeps(n, rng):
    """Pure or harmonic tones sweeping up or down between 100 Hz and 10 kHz, with pauses."""
    x = np.zeros(n)
    pos = 0
    while pos < n:
        length = int(RATE * rng.uniform(0.5, 8))
        f0, f1 = np.exp(rng.uniform(np.log(100), np.log(10000), 2))
        track = np.geomspace(f0, f1, length) if rng.uniform() < 0.5 else np.linspace(f0, f1, length)
        end = min(n, pos + length)
        x[pos:end] += (tone(track, rng) * np.hanning(length) ** 0.2)[:end - pos]
        pos = end + int(RATE * rng.uniform(0, 2))
    return unit(x + 0.01 * colored(n, rng, 0.0))


def excerpt(n, rng, recordings):
    """A stretch of shipped recordings (music, ambience), looped when short."""
    rec = recordings[rng.integers(len(recordings))]
    start = rng.integers(0, max(1, len(rec) - n))
    seg = rec[start:start + n]
    return unit(np.resize(seg, n)) if len(seg) else np.zeros(n, dtype=np.float32)


def events(n, rng, effects):
    """Sound effects (impacts, explosions, game noises) at random times over a light floor."""
    x = 0.02 * colored(n, rng, rng.uniform(0.5, 2))
    pos = int(RATE * rng.uniform(0, 1))
    while pos < n:
        e = effects[rng.integers(len(effects))] / 3000 * rng.uniform(0.2, 1)
        end = min(n, pos + len(e))
        x[pos:end] += e[:end - pos]
        pos += len(e) + int(RATE * rng.exponential(1.5))
    return unit(x)


def noises(rng, seconds_each, sources, shipped):
    """One segment of each kind (two of the frequent ones); a third of them in a reverberant room,
    and some mixed with a second kind."""
    n = int(RATE * seconds_each)
    kb, sp, music, fx = sources["clicks"], sources["speech"], sources["music"], sources["effects"]
    kinds = [lambda: colored(n, rng, 0.0), lambda: colored(n, rng, 1.0), lambda: colored(n, rng, 2.0),
             lambda: hum(n, rng), lambda: fan(n, rng), lambda: fan(n, rng), lambda: traffic(n, rng),
             lambda: traffic(n, rng), lambda: keyboard(n, rng, kb), lambda: keyboard(n, rng, kb),
             lambda: babble(n, rng, sp), lambda: babble(n, rng, sp), lambda: crackle(n, rng),
             lambda: crackle(n, rng), lambda: clicks(n, rng), lambda: chirps(n, rng),
             lambda: chirps(n, rng), lambda: siren(n, rng), lambda: sweeps(n, rng),
             lambda: excerpt(n, rng, music), lambda: excerpt(n, rng, music),
             lambda: excerpt(n, rng, music), lambda: events(n, rng, fx)]
    out = []
    for k in kinds:
        # Mixtures of two kinds are common in rooms (a fan and typing, hum and babble).
        x = k()
        if rng.uniform() < 0.3:
            x = x + rng.uniform(0.2, 1.0) * kinds[rng.integers(len(kinds))]()
        if rng.uniform() < 0.3:
            x = reverberate(x, rng)
        out.append(np.clip(x * 3000 * rng.uniform(0.5, 2), -32767, 32767).astype(np.float32))
    for s in shipped:
        out.append(s)
    return np.concatenate(out)


def write(path, x):
    np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(path)
    print(f"{path}: {len(x) / RATE / 60:.1f} min", file=sys.stderr)


def effects_and_music(tmp, workers):
    """Shipped music and sound effects, split into training and evaluation recordings (every
    fourth file is held out)."""
    music = sorted(glob.glob(f"{HEDGEWARS}/Music/*.ogg"))
    gcompris = [p for name in GCOMPRIS_MUSIC
                for p in unpack_oggs(f"/usr/share/gcompris-qt/rcc/{name}.rcc", tmp)]
    effects = sorted(glob.glob(f"{HEDGEWARS}/Sounds/*.ogg"))
    with zipfile.ZipFile(WARZONE) as z:
        for name in z.namelist():
            if name.startswith(("audio/sfx/", "audio/radclick/")) and name.endswith(".ogg"):
                path = os.path.join(tmp, "wz_" + name.replace("/", "_"))
                with open(path, "wb") as f:
                    f.write(z.read(name))
                effects.append(path)
    # Half a minute of each long track is plenty and keeps memory in bounds.
    jobs = [lambda p=p: load(p, trim=(20, 30)) for p in music] + [lambda p=p: load(p) for p in gcompris]
    music_clips = [m for m in run_jobs(jobs, workers) if len(m) > RATE]
    fx = [e for e in run_jobs([lambda p=p: load(p) for p in effects], workers) if len(e)]
    split = lambda xs: ([x for i, x in enumerate(xs) if i % 4 != 0], [x for i, x in enumerate(xs) if i % 4 == 0])
    return split(music_clips), split(fx)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out_dir")
    ap.add_argument("--seed", type=int, default=2018)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--espeak-minutes", type=float, default=24)
    ap.add_argument("--flite-minutes", type=float, default=12)
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    rng = random.Random(args.seed)
    nrng = np.random.default_rng(args.seed)
    tmp = os.path.join(args.out_dir, "tmp")
    os.makedirs(tmp, exist_ok=True)

    e22, f16, k8, synth_eval = synth_speech(
        args.out_dir, rng, args.workers,
        {"espeak": args.espeak_minutes, "flite": args.flite_minutes, "eval_synth": 4})
    rec = recorded_speech(rng, args.workers, tmp)
    recorded = {"44100": stream(rec["44k"], rng), "22050": stream(rec["22k"], rng),
                "11025": stream(rec["11k"], rng), "16000": stream(rec["16k"], rng),
                "8000": stream(rec["8k"], rng), "48000": stream(rec["48k"], rng)}
    synth = {"22050": join(e22, rng), "16000": join(f16, rng), "8000": join(k8, rng)}
    for rate, x in recorded.items():
        x = np.concatenate([x, synth.get(rate, np.zeros(0, dtype=np.int16))])
        write(os.path.join(args.out_dir, f"train_speech_{rate}.s16"), x)
    write(os.path.join(args.out_dir, "val_speech.s16"), stream(rec["val"], rng))
    eval_recorded = stream(rec["eval"], rng)
    write(os.path.join(args.out_dir, "eval_speech.s16"),
          np.concatenate([eval_recorded, join(synth_eval, rng)]))
    del synth, e22, f16, k8, rec

    clicks = [load(p) for p in sorted(glob.glob("/usr/share/buckle/wav/*.wav"))]
    train_clicks = [c for i, c in enumerate(clicks) if i % 4 != 0]
    eval_clicks = [c for i, c in enumerate(clicks) if i % 4 == 0]
    (train_music, eval_music), (train_fx, eval_fx) = effects_and_music(tmp, args.workers)
    alsa_noise = load("/usr/share/sounds/alsa/Noise.wav")
    train_sources = {"clicks": train_clicks, "speech": list(recorded.values()),
                     "music": train_music, "effects": train_fx}
    train_noise = np.concatenate([noises(nrng, 40, train_sources, [alsa_noise] * 4)
                                  for _ in range(3)])
    write(os.path.join(args.out_dir, "train_noise.s16"), train_noise)
    del train_noise
    erng = np.random.default_rng(args.seed + 1)
    eval_sources = {"clicks": eval_clicks, "speech": [eval_recorded], "music": eval_music,
                    "effects": eval_fx}
    write(os.path.join(args.out_dir, "eval_noise.s16"), noises(erng, 15, eval_sources, []))


if __name__ == "__main__":
    main()
