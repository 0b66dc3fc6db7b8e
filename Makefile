# Thin wrapper over the CMake presets. `make run` plays, `make test` tests.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)

.PHONY: deps configure build run test test-asan bench fuzz rooms accounts clean

deps:
	@scripts/install-deps

configure:
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: deps configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ringbound
	$(BUILD)/ringbound $(ARGS)

test: deps build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan

# Every fuzz target for FUZZ_SECONDS each (Clang, libFuzzer, address + undefined sanitizers).
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz build/fuzz $(TARGETS)

bench: deps build
	@cmake --build --preset $(PRESET) -j $(JOBS) --target bench/all
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

rooms: deps configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ringbound-rooms
	$(BUILD)/ringbound-rooms $(ARGS)

accounts: deps configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ringbound-accounts
	$(BUILD)/ringbound-accounts $(ARGS)

clean:
	rm -rf build
