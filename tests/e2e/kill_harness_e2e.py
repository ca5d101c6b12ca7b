#!/usr/bin/env python3
"""Kills the patch program at random instants and checks that the game is
never left half patched.

A game of a few hundred files (two uninstall logs, Japanese names) is patched
by an archive holding changed and new files of every encode type and a new
directory, with the manifest of the two releases: files and a folder that
the new release no longer has are removed. Each round restores the old game, starts the program, presses
Enter and kills it with SIGKILL: at a random instant of the run, or (every
third round) the moment the transaction starts to commit, or during the
commit. Then:
  - after the kill, every file of the game is byte for byte its old or its
    new content, or gone when the new release has none (the transaction's
    own staged and kept files aside);
  - the program is started again (and, in some rounds, killed again while it
    settles the stopped patch, and started once more); after that the whole
    game, logs included, is exactly the old release with version 1.00 or
    exactly the new one with version 1.01, and nothing of the transaction is
    left.

With [workers] the program decodes the entries on that many threads
(VERMORE_JOBS); without it, on one per processor.

usage: kill_harness_e2e.py <vermore-patch> <vermore-pack> <work-dir> [rounds] [seed] [workers]
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import time

program, pack, work = sys.argv[1], sys.argv[2], sys.argv[3]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 100
seed = int(sys.argv[5]) if len(sys.argv) > 5 else 20261215
workers = sys.argv[6] if len(sys.argv) > 6 else None
rng = random.Random(seed)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
registry = os.path.join(work, "registry.txt")
env = dict(os.environ, VERMORE_REGISTRY=registry)
env.pop("VERMORE_JOBS", None)
if workers:
    env["VERMORE_JOBS"] = workers
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def winpath(path):
    return path.replace("/", "\\")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def noise(size):
    return bytes(rng.getrandbits(8) for _ in range(size)) if size < 4096 else os.urandom(size)


def text(size):
    words = [b"alpha ", b"beta ", b"gamma ", "魔法 ".encode(), b"delta\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


# --- the two releases -------------------------------------------------------
types = ["raw", "orvas_code", "bshf_crypt", "orvas_crypt", "crypt32", "orvas_crypt32"]
old_tree, new_tree, removed = {}, {}, set()
directories = ["", "data", "data/maps", "sound", "サウンド"]
for i in range(300):
    directory = directories[i % len(directories)]
    kind = types[i % len(types)]
    name = ("ファイル%03d" % i if i % 7 == 0 else "f%03d" % i) + "." + kind
    path = (directory + "/" if directory else "") + name
    size = 65537 if i % 50 == 0 else rng.choice([0, 1, 100, 3000, 20000])
    content = text(size) if i % 2 else noise(size)
    old_tree[path] = content
    if i % 13 == 1:  # the new release no longer has these
        removed.add(path)
    elif i % 3 != 0:  # two thirds change
        new_tree[path] = text(size + 17) if i % 2 else noise(size + 17)
for i in range(5):  # a folder the new release no longer has
    path = "古い/o%d.raw" % i
    old_tree[path] = noise(100 + i)
    removed.add(path)
for i in range(40):  # new files, some in a new directory
    kind = types[i % len(types)]
    path = ("新しい/n%02d." % i if i % 2 else "data/n%02d." % i) + kind
    new_tree[path] = noise(rng.choice([10, 3000, 20000]))

# Both releases whole: the tool stores what changed, and its manifest lists
# what the new release no longer has.
old_dir, new_dir = os.path.join(work, "release-1.00"), os.path.join(work, "release-1.01")
for path, content in old_tree.items():
    write(os.path.join(old_dir, path), content)
    if path not in removed and path not in new_tree:
        write(os.path.join(new_dir, path), content)
for path, content in new_tree.items():
    write(os.path.join(new_dir, path), content)
rules = []
for kind in types:
    rules += ["--rule", "*.%s=%s" % (kind, kind)]
archive = os.path.join(work, "patch.orv")
subprocess.run([pack, "build", "-q", *rules, "--from", old_dir, "--to", new_dir, "--applies-to", "1.00", archive],
               check=True, stdout=subprocess.DEVNULL)

# The program without the archive it carries, and a copy carrying this one.
with open(program, "rb") as source:
    image = source.read()
if image[-24:-16] == b"KRTATTA1":
    image = image[: int.from_bytes(image[-16:-8], "little")]
bare = os.path.join(work, "bare")
write(bare, image)
patcher = os.path.join(work, "vermore-patch")
subprocess.run([pack, "attach", bare, archive, "-o", patcher], check=True, stdout=subprocess.DEVNULL)
os.chmod(patcher, 0o755)

# --- the old game -------------------------------------------------------------
game = os.path.join(work, "games", "ヴェルモア")
pristine = os.path.join(work, "pristine")


def installer_log(directory_path, files):
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<setup>", '\t<directory path="%s">' % directory_path]
    lines += ['\t\t<file path="%s"/>' % name for name in files]
    lines += ["\t</directory>", "</setup>", ""]
    return "\r\n".join(lines).encode("utf-8")


for path, content in old_tree.items():
    write(os.path.join(pristine, path), content)
write(os.path.join(pristine, "uninst.log"),
      installer_log(winpath(game), [p for p in old_tree if "/" not in p]))
write(os.path.join(pristine, "data", "uninst.log"),
      installer_log(winpath(game + "/data"), [p[5:] for p in old_tree if p.startswith("data/") and p.count("/") == 1]))


def set_record():
    with open(registry, "w", encoding="utf-8") as out:
        out.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ヴェルモア]\n")
        out.write('"DisplayVersion"=sz:1.00\n')
        out.write('"InstallLocation"=sz:%s\n' % winpath(game))


def version():
    with open(registry, encoding="utf-8") as source:
        for line in source:
            if line.startswith('"DisplayVersion"='):
                return line.strip().split(":", 1)[1]
    return None


def ours(name):
    return name.startswith("~vmp") or name.startswith("~vermore-patch.journal")


def snapshot(root):
    """Every file (digest) and directory below root; the transaction's own
    files listed apart."""
    files, left = {}, []
    for directory, subdirectories, names in os.walk(root):
        relative = os.path.relpath(directory, root)
        if relative != ".":
            files[relative + "/"] = "dir"
        for name in names:
            path = os.path.normpath(os.path.join(relative, name))
            if ours(name):
                left.append(path)
                continue
            with open(os.path.join(directory, name), "rb") as source:
                files[path] = hashlib.sha256(source.read()).hexdigest()
    return files, left


def restore():
    shutil.rmtree(game, ignore_errors=True)
    shutil.copytree(pristine, game)
    set_record()


def start(keys):
    process = subprocess.Popen([patcher], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env, cwd=work)
    process.stdin.write(keys)
    process.stdin.flush()
    return process


def journal_state():
    try:
        with open(os.path.join(game, "~vermore-patch.journal"), "rb") as source:
            head = source.read(64)
    except OSError:
        return None
    return head.split(b"\n")[1].decode() if head.count(b"\n") > 1 else "?"


# The old and the new game as a clean run leaves them.
restore()
old_state, _ = snapshot(game)
began = time.monotonic()
run = start(b"\n\n")
run.stdin.close()
if run.wait(timeout=120) != 0:
    fail("a clean run failed (exit %d)" % run.returncode)
clean_seconds = time.monotonic() - began
new_state, left = snapshot(game)
if version() != "1.01" or left:
    fail("a clean run: version %s, left %s" % (version(), left))
for path, content in new_tree.items():
    if new_state.get(os.path.normpath(path)) != hashlib.sha256(content).hexdigest():
        fail("a clean run did not write " + path)
for path in removed:
    if os.path.normpath(path) in new_state:
        fail("a clean run did not remove " + path)
if "古い/" in new_state:
    fail("a clean run left the folder the new release no longer has")
old_files = {p: d for p, d in old_state.items() if d != "dir"}
new_files = {p: d for p, d in new_state.items() if d != "dir"}

# --- the rounds ---------------------------------------------------------------
phases = {}
for round_number in range(rounds):
    restore()
    process = start(b"\n")
    targeted = round_number % 3 == 2
    if targeted:
        # The moment the journal says "commit", or a little into the commit.
        delay = rng.choice([0, 0, 0.0005, 0.002, 0.005])
        limit = time.monotonic() + 60
        while journal_state() != "state commit" and process.poll() is None and time.monotonic() < limit:
            pass
        time.sleep(delay)
    else:
        time.sleep(rng.uniform(0, clean_seconds * 1.2))
    phase = journal_state() or ("finished" if process.poll() is not None else "not begun")
    phases[phase] = phases.get(phase, 0) + 1
    try:
        process.send_signal(signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()

    state, _ = snapshot(game)
    for path, digest in state.items():
        if digest == "dir":
            continue
        if digest not in (old_files.get(path), new_files.get(path)):
            fail("round %d (%s): %s is neither old nor new after the kill" % (round_number, phase, path))
    for path in old_files:
        if path not in state and path in new_files:
            fail("round %d (%s): %s went missing after the kill" % (round_number, phase, path))

    # The next start settles the stopped patch; sometimes it is killed too.
    for attempt in range(3):
        restart = start(b"q\n")
        if attempt < 2 and rng.random() < 0.25:
            time.sleep(rng.uniform(0, 0.02))
            try:
                restart.send_signal(signal.SIGKILL)
            except ProcessLookupError:
                pass
            restart.wait()
            continue
        restart.stdin.close()
        if restart.wait(timeout=60) != 0:
            fail("round %d: the restart ended with %d" % (round_number, restart.returncode))
        break
    state, left = snapshot(game)
    if left:
        fail("round %d (%s): left behind after the restart: %s" % (round_number, phase, left))
    if state == old_state:
        if version() != "1.00":
            fail("round %d (%s): the old game with version %s" % (round_number, phase, version()))
    elif state == new_state:
        if version() != "1.01":
            fail("round %d (%s): the new game with version %s" % (round_number, phase, version()))
    else:
        mixed = sorted(p for p in set(state) | set(new_state) if state.get(p) != new_state.get(p)
                       and state.get(p) != old_state.get(p))
        fail("round %d (%s): neither the old nor the new game after the restart: %s" % (round_number, phase,
                                                                                         mixed[:5]))

print("kill harness: %d rounds, clean run %.2f s, killed in: %s" %
      (rounds, clean_seconds, ", ".join("%s %d" % item for item in sorted(phases.items()))))
print("kill harness: %d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
