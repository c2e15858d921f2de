#!/usr/bin/env bash
# The README's commands on a fresh machine, in a clean clone of the repository given (default:
# this one, as committed): `make demo`, then `cmake --install build`; then `make test` on a
# machine without GoogleTest, as a user who is not root. make test must install GoogleTest
# through scripts/install-deps.sh, through sudo, say so, and then find and pass its tests.
#
# The machine is left as it is. GoogleTest is hidden from CMake until it is "installed", and
# stand-ins on PATH play the system: dpkg-query reports libgtest-dev missing until then (and
# asks the real one about everything else), apt-get records what it is asked and installs
# nothing but that, sudo records and runs its command, and id -u answers 1000.
set -euo pipefail
source=$(realpath "${1:-$(dirname "$0")/..}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
clone=$scratch/clone
git clone -q "$source" "$clone"
echo "clean clone of $source at $(git -C "$clone" log -1 --format=%h)"

fake=$scratch/fake-bin
installed=$scratch/gtest-installed  # made by the stand-in apt-get
calls=$scratch/calls
mkdir "$fake"
cat > "$fake/dpkg-query" << EOF
#!/usr/bin/env bash
if [ "\${*: -1}" = libgtest-dev ] && [ ! -e "$installed" ]; then
  echo "dpkg-query: no packages found matching libgtest-dev" >&2
  exit 1
fi
exec $(command -v dpkg-query) "\$@"
EOF
cat > "$fake/apt-get" << EOF
#!/usr/bin/env bash
echo "apt-get \$*" >> "$calls"
if [ "\$1" = install ] && [[ " \$* " == *" libgtest-dev "* ]]; then touch "$installed"; fi
EOF
cat > "$fake/sudo" << EOF
#!/usr/bin/env bash
echo "sudo \$*" >> "$calls"
exec "\$@"
EOF
cat > "$fake/id" << EOF
#!/usr/bin/env bash
if [ "\$*" = -u ]; then echo 1000; else exec $(command -v id) "\$@"; fi
EOF
chmod +x "$fake"/*
# Read by CMake at every configure: GoogleTest stays unknown until the stand-in installed it.
cat > "$scratch/hide-gtest.cmake" << EOF
if(EXISTS "$installed")
  set(CMAKE_DISABLE_FIND_PACKAGE_GTest OFF CACHE BOOL "" FORCE)
else()
  set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON CACHE BOOL "" FORCE)
endif()
EOF
export PATH=$fake:$PATH
export CMAKE_FLAGS="-C $scratch/hide-gtest.cmake"
cd "$clone"

# make demo, then every install rule.
make demo > "$scratch/demo.log" 2>&1 || { tail -40 "$scratch/demo.log"; fail "make demo"; }
grep -q "GoogleTest not found" build/demo-build.log || fail "make demo saw GoogleTest"
prefix=$scratch/prefix
cmake --install build --prefix "$prefix" > "$scratch/install.log" 2>&1 \
  || { cat "$scratch/install.log"; fail "cmake --install build after make demo"; }
for file in bin/zub bin/garno bin/fbdump bin/fbgen share/man/man1/zub.1.gz \
  share/man/man1/garno.1.gz share/man/man1/fbdump.1.gz share/man/man1/fbgen.1.gz \
  share/doc/filebase/copyright lib/systemd/system/zub@.service lib/systemd/system/zub@.timer; do
  [ -s "$prefix/$file" ] || fail "cmake --install after make demo: no $file"
done
echo "make demo, then cmake --install build: ok"

# make test without GoogleTest, as a user who is not root.
[ ! -e "$calls" ] || fail "make demo installed packages: $(cat "$calls")"
make test < /dev/null > "$scratch/test.log" 2>&1 || { tail -60 "$scratch/test.log"; fail "make test"; }
grep -q "^install-deps.sh: installing .*libgtest-dev.* (through sudo)" "$scratch/test.log" \
  || { head -20 "$scratch/test.log"; fail "make test did not say what it installs"; }
grep -q "^sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq .*libgtest-dev" "$calls" \
  || { cat "$calls"; fail "GoogleTest not installed through sudo apt-get"; }
! grep -q -e lintian -e devscripts -e logrotate -e ' systemd' "$calls" \
  || { cat "$calls"; fail "make test installed the package's judges"; }
[ -f build/tests/CTestTestfile.cmake ] || fail "make test passed without the GoogleTest tests"
grep -q "tests passed" "$scratch/test.log" || { tail -20 "$scratch/test.log"; fail "no tests ran"; }
grep "tests passed" "$scratch/test.log"
echo "make test on a machine without GoogleTest: installed it through sudo, then passed"
