#!/bin/sh
# Builds the compression benchmark corpus in DIR (default build/corpus):
#   document-utf8.md   a long Japanese design document, UTF-8: $KRT_CORPUS_TEXT,
#                      or else the largest Markdown file in ../shared beside
#                      the checkout (read at run time, never committed;
#                      skipped with a message when there is none)
#   document-sjis.md   the same converted to Shift-JIS (code page 932)
#   game-script.ks     a generated game script in Japanese, Shift-JIS,
#                      repetitive lines, about 3 MB
#   cmake.bin          the cmake binary of this machine
#   image.bmp          a generated 24-bit BMP, 1024 x 768
#   sound.wav          a generated 16-bit PCM WAV, stereo, 44.1 kHz, 8 s
#   uninstall-log.xml  an uninstall-log-like XML of 20 000 "file" elements
# Everything generated is deterministic. Usage: bench/make_corpus.sh [DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
dir=${1:-$root/build/corpus}
mkdir -p "$dir"

text=${KRT_CORPUS_TEXT:-}
if [ -z "$text" ] && [ -d "$root/../shared" ]; then
    text=$(ls -S "$root"/../shared/*.md 2>/dev/null | head -n 1 || true)
fi
if [ -n "$text" ] && [ -f "$text" ]; then
    cat "$text" >"$dir/document-utf8.md"
    iconv -c -f UTF-8 -t CP932 "$text" >"$dir/document-sjis.md"
else
    echo "make_corpus: no text document found (set KRT_CORPUS_TEXT); its two files are skipped" >&2
    rm -f "$dir/document-utf8.md" "$dir/document-sjis.md"
fi

cmake_bin=$(command -v cmake)
cp "$cmake_bin" "$dir/cmake.bin"

python3 - "$dir" <<'PY'
import math, struct, sys
out = sys.argv[1]

class Lcg:
    def __init__(self, seed): self.x = seed
    def next(self, n):
        self.x = (self.x * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.x >> 8) % n

# Game script: speakers, stock phrases, commands, recurring scenes.
r = Lcg(1)
speakers = ["エリス", "ミナト", "先生", "リオ", "アルベルト", "？？？", "ナレーション"]
openers = ["……", "ねえ、", "あのね、", "えっと、", "そうか、", "まさか、", "ふふっ、", ""]
bodies = ["今日はいい天気ですね", "ヴェルモアの鐘が鳴っている", "その話は前にも聞いたよ", "どうしてここにいるの",
          "約束を忘れたわけじゃない", "魔法学院の図書館で待っています", "明日の試験、大丈夫かな",
          "あの日のことは誰にも言わないで", "ここから先は危険だ", "お茶をいれましょうか",
          "星がきれいに見える夜だ", "この手紙を読んだら燃やしてください", "剣の稽古はもう終わったの",
          "一緒に帰ろう", "それは秘密です", "本当にありがとう"]
endings = ["。", "！", "？", "……。", "ね。", "よ。", "な。"]
bgs = ["bg_school_day", "bg_school_evening", "bg_library", "bg_town_square", "bg_bell_tower", "bg_room_night"]
lines = []
scene = 0
while sum(len(l.encode("cp932")) + 2 for l in lines) < 3_000_000:
    scene += 1
    lines.append(f"*scene_{scene:04d}")
    lines.append(f"@bg storage={bgs[r.next(len(bgs))]} time=500")
    lines.append("@bgm play=bgm_%02d loop=true" % r.next(24))
    for k in range(20 + r.next(40)):
        who = speakers[r.next(len(speakers))]
        text = openers[r.next(len(openers))] + bodies[r.next(len(bodies))] + endings[r.next(len(endings))]
        if who == "ナレーション":
            lines.append(text)
        else:
            lines.append(f"@voice file=v_{scene:04d}_{k:03d}")
            lines.append(f"【{who}】「{text}」")
        lines.append("[p]" if r.next(3) else "@wait time=%d" % (100 * (1 + r.next(9))))
    lines.append("@jump target=*scene_%04d" % (scene + 1))
with open(f"{out}/game-script.ks", "wb") as f:
    f.write(("\r\n".join(lines) + "\r\n").encode("cp932"))

# 24-bit BMP: gradients, circles and a little noise, rows bottom-up.
w, h = 1024, 768
r = Lcg(2)
row_size = (w * 3 + 3) & ~3
pixels = bytearray()
for y in range(h):
    row = bytearray()
    for x in range(w):
        d = math.hypot(x - 400, y - 300)
        inside = d < 180 or math.hypot(x - 800, y - 550) < 120
        b = (x * 255 // w) if not inside else 40
        g = (y * 255 // h) if not inside else int(128 + 100 * math.sin(d / 20))
        red = ((x + y) * 255 // (w + h)) ^ (r.next(8) if not inside else 0)
        row += bytes((b & 255, g & 255, red & 255))
    row += bytes(row_size - len(row))
    pixels += row
header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open(f"{out}/image.bmp", "wb") as f:
    f.write(header + info + pixels)

# 16-bit PCM WAV: a chord with an envelope and a little noise, stereo.
rate, seconds = 44100, 8
r = Lcg(3)
frames = bytearray()
for n in range(rate * seconds):
    t = n / rate
    env = 0.5 + 0.5 * math.sin(2 * math.pi * 0.25 * t)
    s = env * (0.4 * math.sin(2 * math.pi * 440 * t) + 0.3 * math.sin(2 * math.pi * 554.37 * t)
               + 0.2 * math.sin(2 * math.pi * 659.25 * t))
    left = int(12000 * s) + r.next(64) - 32
    right = int(12000 * s * 0.8) + r.next(64) - 32
    frames += struct.pack("<hh", left, right)
fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 2, rate, rate * 4, 4, 16)
data = b"data" + struct.pack("<I", len(frames)) + frames
with open(f"{out}/sound.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + len(fmt) + len(data)) + b"WAVE" + fmt + data)

# Uninstall-log-like XML: 20 000 "file" elements.
r = Lcg(4)
dirs = ["data\\bg", "data\\chara", "data\\voice", "data\\bgm", "data\\se", "data\\scenario", "system"]
exts = {"data\\bg": "png", "data\\chara": "png", "data\\voice": "ogg", "data\\bgm": "ogg", "data\\se": "wav",
        "data\\scenario": "ks", "system": "dll"}
parts = ['<?xml version="1.0" encoding="UTF-8"?>', '<uninstall product="Vermore" version="1.02">']
for i in range(20000):
    d = dirs[r.next(len(dirs))]
    parts.append('  <file path="%s\\%s_%05d.%s" size="%d" time="2026-%02d-%02dT%02d:%02d:%02d" crc="%08X"/>' % (
        d, d.split("\\")[-1], i, exts[d], 1000 + r.next(900000), 1 + r.next(12), 1 + r.next(28), r.next(24),
        r.next(60), r.next(60), r.next(1 << 30) ^ (r.next(4) << 30)))
parts.append("</uninstall>")
with open(f"{out}/uninstall-log.xml", "w", newline="\r\n") as f:
    f.write("\n".join(parts) + "\n")
PY
ls -l "$dir"
