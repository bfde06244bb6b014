# KLEVIR01: the two commands are `make demo` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build

.PHONY: all deps native test test-native demo clean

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

clean:
	rm -rf build build-*
