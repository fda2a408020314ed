#!/usr/bin/env bash
# The folders of src/ and the folders their #include "…" lines reach.
#   scripts/include_graph.sh          prints the graph
#   scripts/include_graph.sh --check  fails (a ctest) on an include that the table below
#       does not allow, on a relative include that leaves its folder, and on a source
#       file that no library lists.
# The build stops a folder from including one its library does not link; this table
# is narrower: it also refuses the headers a folder sees only through another
# library's public ones.
set -uo pipefail
cd "$(dirname "$0")/.."

# Folder: the folders it may include, from the ground up. main.cpp may include app.
declare -A allowed=(
  [base]=""
  [platform]="base"
  [config]="base platform"
  [session]="base"
  [ssh]="base config platform session"
  [local]="base platform session"
  [sftp]="base config platform ssh"
  [paste]="base config platform sftp ssh"
  [usage]="base config platform"
  [host]="base platform session"
  [app]="base config host local paste platform session sftp ssh usage"
)

# "file:line:folder" for each #include "folder/…" of a file under $1 naming another folder.
edges() {
  grep -rnHE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$1" |
    sed -E 's/^([^:]+:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z_]+)\/.*/\1:\2/'
}

folders=$(cd src && for d in */; do echo "${d%/}"; done)

if [[ ${1:-} != --check ]]; then
  for d in $folders; do
    deps=$(edges "src/$d" | awk -F: '{print $3}' | sort -u | grep -vx "$d" | tr '\n' ' ')
    echo "$d -> ${deps:-(nothing)}"
  done
  exit 0
fi

bad=0
for d in $folders; do
  if [[ ! -v allowed[$d] ]]; then
    echo "src/$d: a folder the table in $0 does not name"
    bad=1
    continue
  fi
  while IFS=: read -r file line dep; do
    [[ -z $file || $dep == "$d" ]] && continue
    if [[ ! " ${allowed[$d]} " == *" $dep "* ]]; then
      echo "$file:$line: $d may not include $dep (allowed: ${allowed[$d]:-nothing})"
      bad=1
    fi
  done < <(edges "src/$d")
done
while IFS=: read -r file line dep; do
  [[ $dep == app ]] || { echo "$file:$line: main.cpp may include app only"; bad=1; }
done < <(edges src/main.cpp)

# A relative include reaches around the include roots.
while IFS= read -r hit; do
  echo "$hit: an include that leaves its folder"
  bad=1
done < <(grep -rnE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]*\.\./' src | cut -d: -f1,2)

# Every source file is in a library's list: src/{folder}/CMakeLists.txt, and the
# Windows forms (a windows/ folder) in cmake/windows.cmake.
windows_lists=$(sed 's|${WIN_RES}|src/platform/windows/resources|g' cmake/windows.cmake)
while IFS= read -r file; do
  rel=${file#src/}
  folder=${rel%%/*}
  if [[ $rel == */windows/* ]]; then
    grep -qF "$file" <<<"$windows_lists" && continue
    echo "$file: in no source list (cmake/windows.cmake)"
  else
    name=$(sed 's/[.]/[.]/g' <<<"${rel#"$folder"/}")
    grep -qE "(^|[[:space:]])$name([[:space:]]|\)|$)" "src/$folder/CMakeLists.txt" 2>/dev/null && continue
    echo "$file: in no source list (src/$folder/CMakeLists.txt)"
  fi
  bad=1
done < <(find src -mindepth 2 -name '*.cpp' | sort)

if ((bad)); then
  echo "include graph: FAILED"
  exit 1
fi
echo "include graph: every include runs the way the table allows; every source is in a library"
