#!/bin/sh
# Makes golden.arc, the fixed archive of tests/unit/archive/golden_test.cpp,
# from tree/ with every encode type, enciphered with the password in
# password.txt. Run once; the archive is committed and never remade, so a
# change of an encoder or a cipher cannot change the stored format unseen.
# (crypt32 entries get a fresh multiplier each time, so a remade archive
# differs in those bytes.) Usage: make_golden.sh [vermore-pack]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
pack=${1:-$here/../../../../build/debug/tools/vermore-pack}
"$pack" build --force --type orvas_code \
    --rule 'raw.txt=raw' --rule 'empty.dat=raw' --rule 'bshf_crypt.bin=bshf_crypt' \
    --rule 'orvas_crypt.txt=orvas_crypt' --rule 'crypt32.bin=crypt32' \
    --rule 'orvas_crypt32.txt=orvas_crypt32' \
    --password-file "$here/password.txt" "$here/tree" "$here/golden.arc"
"$pack" list "$here/golden.arc"
