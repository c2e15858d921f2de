# Entry points: make demo, make test, make package-check, make sanitize, make bench, make fuzz.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build deps test package package-check sanitize asan tsan demo bench fuzz fuzz-smoke fuzz-build \
        crash-long fresh-check clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# What the tests need and the machine lacks (GoogleTest, strace, the Debian tools the tests run):
# installed by scripts/install-deps.sh, which says what it installs, before anything is built.
# The package's judges are not among them: the tests use them where they are (make
# package-check installs them).
deps:
	@bash scripts/install-deps.sh test

# Without GoogleTest only the checks of the package and the units would run: that is no pass.
test: deps
	@$(MAKE) --no-print-directory build CMAKE_FLAGS='-DFB_WERROR=ON $(CMAKE_FLAGS)'
	@test -f build/tests/CTestTestfile.cmake || \
	  { echo "make test: GoogleTest not found, the tests are not built"; exit 1; }
	ctest --test-dir build -j $(JOBS) --output-on-failure --no-tests=error

# The Debian package, build/filebase_<version>_<arch>.deb (cmake/Package.cmake). Under umask
# 022: cpack writes the archive's own members with its umask's modes (the files inside have
# theirs whatever the umask), so that the same commit gives the same bytes.
package: build
	cd build && umask 022 && cpack

# The package and the units judged by every judge (lintian, hardening-check, logrotate,
# systemd-analyze), which it installs first; none may be missing. Then the package built from two
# clean clones of the last commit, which must be the same byte for byte.
package-check:
	@bash scripts/install-deps.sh package
	@$(MAKE) --no-print-directory build CMAKE_FLAGS='-DFB_WERROR=ON $(CMAKE_FLAGS)'
	FB_REQUIRE_JUDGES=1 ctest --test-dir build -R '^(package|systemd_units|systemd_syscalls)$$' \
	  --output-on-failure --no-tests=error
	bash tests/reproducible_check.sh

sanitize: asan tsan

# asan: AddressSanitizer with UBSan, in build-asan; tsan: ThreadSanitizer, in build-tsan.
SANITIZER_asan = address
SANITIZER_tsan = thread

asan tsan: deps
	cmake -S . -B build-$@ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFB_SANITIZE=$(SANITIZER_$@) -DFB_WERROR=ON
	cmake --build build-$@ -j $(JOBS)
	ctest --test-dir build-$@ -j $(JOBS) --output-on-failure --no-tests=error

# Builds the programs only (not the tests), showing the build's progress (the whole output in
# build/demo-build.log), then runs tools/demo.sh in build/demo.
demo:
	@echo "building zub, garno, fbgen and fbdump (log: build/demo-build.log)"
	@mkdir -p build
	@bash -o pipefail -c '{ cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) && \
	   cmake --build build -j $(JOBS) --target zub garno fbgen fbdump; } 2>&1 \
	   | tee build/demo-build.log | grep --line-buffered "^\[ *[0-9]*%\]"' \
	  || { cat build/demo-build.log; exit 1; }
	@bash tools/demo.sh build

# Benchmarks: figures beside their targets (bench/run.sh), built in build-bench.
bench:
	bash bench/run.sh

# The crash test with many more kills than in CI (FB_CRASH_KILLS, FB_CRASH_SEED to choose).
crash-long: build
	FB_CRASH_KILLS=$${FB_CRASH_KILLS:-400} build/bin/crash_test

# Fuzz targets (clang, libFuzzer, ASan and UBSan) in build-fuzz. fuzz-smoke: a short run with a
# fixed number of inputs per target, for CI; fuzz: FUZZ_SECONDS (default 600) per target.
fuzz-build:
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz-build
	bash fuzz/run.sh smoke

fuzz: fuzz-build
	bash fuzz/run.sh long

# The README's commands on a fresh machine, in a clean clone: make demo and cmake --install,
# then make test with GoogleTest missing (tests/fresh_check.sh; the machine is left as it is).
fresh-check:
	bash tests/fresh_check.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
