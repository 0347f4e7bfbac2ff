#!/usr/bin/env bash
# Writes tool/StartupOrder.ld: the functions of KorvexUtil that a small
# command runs (a compile of a one-method script and a status, the daemon
# running), for the link to put side by side at the start of the program's
# code. Run it from the source folder after a Release build in build/, with
# valgrind installed, whenever the start-up code has changed much (a test
# says when too few of the listed functions are left in the program).
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/root/bin/KorvexUtil
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

work=$(mktemp -d)
root="$work/root"
cleanup() {
  [ -x "$root/bin/KorvexUtil" ] && "$root/bin/KorvexUtil" closekaddaemon >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$root"
cp -a build/root/. "$root"
rm -f "$root/bin/DAVData/personalDetails.txt"
"$root/bin/KorvexUtil" installfrompath "$root/samples/content" >/dev/null
printf 'class One\n{\n  public int F(int a) { return a + 1; }\n};\n' >"$work/one.gs"

n=0
for args in "compile $work/one.gs -p$work" "status <kuid:1000:1>"; do
  n=$((n + 1))
  # shellcheck disable=SC2086 # the words of each command are meant to split
  valgrind -q --tool=callgrind --demangle=no --compress-strings=no \
    --callgrind-out-file="$work/profile.$n" "$root/bin/KorvexUtil" $args >/dev/null
done

{
  cat <<'HEAD'
/* The functions a small command runs, first in the program's code and side
   by side: a start then maps a few dozen pages of code instead of two
   hundred scattered over the whole program. Written by tool/startup-order.sh
   from a profile of a compile of a one-method script and of a status; a
   name the program no longer has matches nothing and costs nothing. */
SECTIONS
{
  .text.startup.first :
  {
HEAD
  # The program's own functions, sorted so that a new list differs from the
  # old one only where the code did (where each lies in the block matters
  # little: the block is small, and all of it runs); a
  # constructor or destructor is listed under both of the names a compiler
  # may give its section. The profiler names no object for code in the
  # section this list makes ("???"): an ordered program's functions are
  # found there.
  awk '
    /^ob=/ { ours = index($0, "/bin/KorvexUtil") > 0 || $0 == "ob=???"; next }
    /^fn=/ && ours {
      name = substr($0, 4)
      if (name ~ /^0x/ || name ~ /[^A-Za-z0-9_.$]/) next
      names[1] = name; count = 1
      if (name ~ /C1E/) { names[++count] = name; sub(/C1E/, "C2E", names[count]) }
      if (name ~ /C2E/) { names[++count] = name; sub(/C2E/, "C1E", names[count]) }
      if (name ~ /D1E/) { names[++count] = name; sub(/D1E/, "D2E", names[count]) }
      if (name ~ /D2E/) { names[++count] = name; sub(/D2E/, "D1E", names[count]) }
      for (i = 1; i <= count; i++)
        if (!(names[i] in seen)) {
          seen[names[i]] = 1
          printf "    *(.text.%s .text.startup.%s .text.hot.%s)\n", names[i], names[i], names[i]
        }
    }' "$work"/profile.* | LC_ALL=C sort
  cat <<'TAIL'
  }
}
INSERT BEFORE .text;
TAIL
} >tool/StartupOrder.ld
echo "tool/StartupOrder.ld: $(grep -c '^    \*(' tool/StartupOrder.ld) sections" >&2
