#!/usr/bin/env bash
# Fails when a DOS executable's linked code holds an instruction that a 386
# (and DOSBox's 486-class processor) does not have. The DOS link takes no
# library, but should it take the host compiler's 32-bit libgcc again: that
# is built for newer processors, its helpers (64-bit division, __udivdi3 and
# friends) beginning with ENDBR32 and using CMOVcc, both invalid opcodes there.
# Nor may it hold an x87 instruction: the program runs on a 386 or 486SX
# without a coprocessor, its doubles computed in software.
#
#   check_i386_code.sh IMAGE.elf ...
#
# Exit status: 0 clean, 1 such instructions found, 77 no objdump.
set -u
command -v objdump >/dev/null 2>&1 || { echo "SKIP: objdump is missing"; exit 77; }
# 486 and later: BSWAP, CMPXCHG, XADD, INVLPG; Pentium and later: CPUID,
# RDTSC, RDMSR, CMPXCHG8B; P6 and later: CMOVcc, FCMOVcc, FCOMI, the long
# NOPs; CET: ENDBR32; MMX and SSE registers; every x87 instruction (the
# F... mnemonics and WAIT). (WBINVD stays: the built-in DPMI host absorbs it
# on a 386.)
forbidden='^(f[a-z0-9]+|wait|endbr32|endbr64|bswap|cmpxchg|cmpxchg8b|xadd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|cmov[a-z]+|nopl|nopw|sysenter|ud1|movd|movq|emms|pause)$'
status=0
for image in "$@"; do
  [ -f "$image" ] || { echo "FAIL: $image not found"; status=1; continue; }
  found=$(objdump -d --no-show-raw-insn "$image" | awk -v re="$forbidden" '
    /^[0-9a-f]+ <.*>:$/ { fn = $2 }
    /^ *[0-9a-f]+:\t/ { split($0, f, "\t"); split(f[2], w, " "); op = w[1];
                        if (op ~ /^(lock|rep|repz|repnz|data16|addr16)$/) op = w[2];
                        if (op ~ re) print op " in " fn }' | sort | uniq -c)
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$image") has instructions a 386 lacks:"
    printf '%s\n' "$found" | sed 's/^/    /'
    status=1
  else
    echo "ok    $(basename "$image"): 386 instructions only, no x87"
  fi
done
exit $status
