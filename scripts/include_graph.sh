#!/usr/bin/env bash
# Prints, per folder of src/, the folders its #include "…" lines reach.
cd "$(dirname "$0")/.."
for d in src/*/; do
  d=${d#src/}; d=${d%/}
  deps=$(grep -rhoE '^#include "[a-z_]+/' "src/$d" | sed -E 's/#include "([a-z_]+)\//\1/' | sort -u | grep -vx "$d" | tr '\n' ' ')
  echo "$d -> ${deps:-(nothing)}"
done
