#!/usr/bin/env bash
# Lists every mutable object of static storage in the given object files
# (the library folders' objects, platform/ excepted) and fails unless the
# library context is the only one.
#
#   scripts/check-statics.sh OBJECT...
#
# An object counts when its symbol (objdump -t, the section-aware form of
# nm) lies in a writable section: data, bss, common or small data; constant
# data (.rodata, .data.rel.ro) does not. Function-local statics and their
# guard variables count too. Names in scripts/statics-pending.txt are known
# offenders whose move into the library context is under way; a name listed
# there that no longer occurs fails the check too, so the list only shrinks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pending_file="$here/statics-pending.txt"
context='klevir::gLibrary'
OBJDUMP=${OBJDUMP:-objdump}

declare -A pending=()
if [[ -f $pending_file ]]; then
  while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    pending["$line"]=0
  done <"$pending_file"
fi

offenders=0
context_seen=0
for object in "$@"; do
  while IFS=$'\t' read -r section name; do
    case $section in
      .data.rel.ro* | .rodata* | .tdata* | .tbss*) continue ;;  # constant, or per thread
      .data* | .bss* | .sdata* | .sbss* | '*COM*') ;;
      *) continue ;;
    esac
    name=${name#.hidden }
    [[ $name == DW.ref.* ]] && continue  # the compiler's pointer to the unwinder
    if [[ $name == "$context" ]]; then
      context_seen=$((context_seen + 1))
      continue
    fi
    if [[ -n ${pending["$name"]+set} ]]; then
      pending["$name"]=1
      echo "pending: ${object##*/}: $name"
      continue
    fi
    echo "OFFENDER: ${object##*/}: $name (move it into the library context)"
    offenders=$((offenders + 1))
  done < <("$OBJDUMP" -tC "$object" |
           sed -nE 's/^[0-9a-fA-F]+ .{6}O (\S+)\t[0-9a-fA-F]+ (.*)$/\1\t\2/p; s/^[0-9a-fA-F]+ .{6}  (\*COM\*)\t[0-9a-fA-F]+ (.*)$/\1\t\2/p')
done

for name in "${!pending[@]}"; do
  if [[ ${pending[$name]} == 0 ]]; then
    echo "GONE: $name is no longer an object of static storage: remove it from scripts/statics-pending.txt"
    offenders=$((offenders + 1))
  fi
done
if [[ $context_seen -gt 1 ]]; then
  echo "OFFENDER: the library context is defined $context_seen times"
  offenders=$((offenders + 1))
fi
echo "$# objects, $offenders offender(s), ${#pending[@]} pending"
[[ $offenders -eq 0 ]]
