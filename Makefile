# KLEVIR01: the two commands are `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build

WIN32_BUILD ?= build-win32

.PHONY: all deps native win32 test test-native test-win32 test-asan fuzz-build fuzz test-fuzz test-valgrind demo clean

all: native

deps:
	bash scripts/install-deps.sh

native: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test-native: native
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# The 32-bit Windows build (KLEVIR01.dll) with MinGW-w64; its tests run
# under Wine on a virtual display.
win32: deps
	cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(WIN32_BUILD) -j $(JOBS)

test-win32: win32
	bash scripts/test-win32.sh $(WIN32_BUILD) $(JOBS)

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKLEVIR_SANITIZE=ON -DKLEVIR_TOOLS=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure

# libFuzzer targets: `make fuzz` runs each for FUZZ_SECONDS (default 60);
# `make test` runs each briefly.
FUZZ_SECONDS ?= 60
fuzz-build: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKLEVIR_FUZZ=ON -DKLEVIR_TESTS=OFF -DKLEVIR_TOOLS=OFF
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	bash scripts/run-fuzzers.sh build-fuzz 10

# The pipeline example (examples/host.c) under valgrind: any memory error
# or leak fails. (Blocks still reachable at exit are the library-wide tag
# table, kept until the next IndInitTagTable or load.)
test-valgrind: native
	mkdir -p $(BUILD)/host-scratch
	cd $(BUILD)/host-scratch && valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
	  --error-exitcode=1 ../examples/klevir_host

test: test-native test-win32 test-asan test-fuzz

demo: native
	./$(BUILD)/tools/klevir demo

# Benchmarks (not part of `make test`): the micro-benchmarks of bench/ and
# the pipeline benchmark against the peers; tables go to bench/results/.
BENCH_BUILD ?= build-bench
.PHONY: bench
bench:
	bash bench/install-deps.sh
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLEVIR_BENCH=ON -DKLEVIR_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run_micro.sh $(BENCH_BUILD)
	BUILD=$(BENCH_BUILD) bash bench/pipeline/run.sh
	BUILD=$(BENCH_BUILD) bash bench/pipeline/rank.sh

# Planted faults (not part of `make test`): COUNT mutants drawn from SEED,
# each built and run against the native suite in a copy of the tree
# (WORKERS copies at once, JOBS jobs in all, under build-mutants/; with
# SANITIZE=1 the copies are built with the sanitizers, in
# build-mutants-asan/); survivors are printed as file:line.
# RECHECK=<results file> runs the survivors of an earlier sample again.
SANITIZE ?=
MUTANTS_BUILD ?= $(if $(SANITIZE),build-mutants-asan,build-mutants)
SEED ?=
COUNT ?= 100
WORKERS ?=
RECHECK ?=
.PHONY: mutants
mutants: deps
	python3 scripts/mutants.py --build $(MUTANTS_BUILD) --jobs $(JOBS) --count $(COUNT) \
	  $(if $(WORKERS),--workers $(WORKERS)) $(if $(SANITIZE),--sanitize) \
	  $(if $(SEED),--seed $(SEED)) $(if $(RECHECK),--recheck $(RECHECK))

clean:
	rm -rf build build-*
