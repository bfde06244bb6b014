# KLEVIR01: the two commands are `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build

.PHONY: all deps native test test-native demo bench clean

all: native

deps:
	bash scripts/install-deps.sh

native: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test-native: native
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test: test-native

demo: native
	./$(BUILD)/tools/klevir demo

# Benchmarks (not part of `make test`): the micro-benchmarks of bench/ and
# the pipeline benchmark against the peers; tables go to bench/results/.
BENCH_BUILD ?= build-bench
bench:
	bash bench/install-deps.sh
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLEVIR_BENCH=ON -DKLEVIR_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run_micro.sh $(BENCH_BUILD)
	BUILD=$(BENCH_BUILD) bash bench/pipeline/run.sh

clean:
	rm -rf build build-*
