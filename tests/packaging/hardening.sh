#!/usr/bin/env bash
# Every installed program carries Debian's hardening features: hardening-check (devscripts) says
# yes to PIE, stack protector, fortified functions, read-only relocations and immediate binding
# for every ELF file in bin/ and libexec/, and every compile unit of ours was built with
# -fstack-clash-protection and -fcf-protection.
#
# Those last two hardening-check can't confirm on Debian 12: its C start files (Scrt1.o, crti.o,
# crtn.o) carry no CET note, so the linker marks no program on it as IBT/SHSTK ("Control flow
# integrity: no"), and stack-clash probes appear only in functions whose frame spans a page, which
# ours don't ("unknown"). The compiler's record of its options in the debug information
# (DW_AT_producer) says instead whether each unit was built with them.
#
# hardening.sh STAGE_DIR PREFIX HARDENED; exit 77 (skipped) when the build was made without the
# hardening flags (HARDENED is 0: the debug and sanitizer builds).
set -euo pipefail
root=$1$2
if [[ $3 != 1 ]]; then
    echo "not a hardened build (VELORIN_HARDEN is off; the release preset turns it on)"
    exit 77
fi
for tool in hardening-check readelf; do
    command -v "$tool" >/dev/null || { echo "hardening: $tool is missing" >&2; exit 1; }
done

programs=()
while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] && programs+=("$file")
done < <(find "$root/bin" "$root/libexec" -type f -print0 2>/dev/null)
((${#programs[@]} > 0)) || { echo "hardening: no programs installed under $root" >&2; exit 1; }

# The compiler fortifies a call only where it knows the buffer's size: a small program whose
# every read and copy takes a size known only at run time (velorin-music) has nothing to fortify,
# and hardening-check then says "only unprotected functions found". The flags are the same for
# every unit (add_compile_options), so that verdict passes as long as another program shows
# fortified calls.
status=0
fortified=0
for program in "${programs[@]}"; do
    name=${program#"$root"/}
    # One line per check after the file name: " Name: yes", " Name: no, ..." or "unknown, ...".
    report=$(hardening-check --nocfprotection "$program" 2>&1) || true
    grep -q '^ Fortify Source functions: yes' <<<"$report" && fortified=1
    missing=$(sed -n '2,$p' <<<"$report" \
        | grep -v -e ': yes' -e '^ Control flow integrity: ' -e '^ Stack clash protection: unknown' \
            -e '^ Fortify Source functions: no, only unprotected functions found' \
        || true)
    producers=$(readelf --debug-dump=info "$program" 2>/dev/null \
        | grep -o 'DW_AT_producer.*GNU C.*' || true)
    if [[ -z $producers ]]; then
        missing+=$'\n no debug information to read the compile options from'
    else
        for flag in -fstack-clash-protection -fcf-protection; do
            without=$(grep -c -v -e "$flag" <<<"$producers" || true)
            ((without == 0)) || missing+=$'\n '"$without compile units without $flag"
        done
    fi
    if [[ -n ${missing//$'\n'/} ]]; then
        printf 'hardening: %s:\n%s\n' "$name" "$(grep -v '^$' <<<"$missing")" >&2
        status=1
    fi
done
if ((fortified == 0)); then
    echo "hardening: no program has a fortified call: _FORTIFY_SOURCE is missing" >&2
    status=1
fi
((status == 0)) && echo "hardening: ${#programs[@]} programs, every feature present"
exit "$status"
