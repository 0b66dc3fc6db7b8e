# Thin wrapper over the CMake presets. `make run` plays, `make test` tests.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)

.PHONY: deps configure build run test test-asan bench fuzz rooms accounts clean web web-run bench-web bench-web-app package

deps:
	@scripts/install-deps

configure:
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: deps configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ringbound
	$(BUILD)/ringbound $(ARGS)

test: deps build web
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

# The browser build: build/web/ holds the page, ready for any static server (precompressed files
# beside the originals). Libraries for the browser come from Debian source packages (scripts/web-libs).
# Built as CMake's Release, not -Os: -O3 for the compile and the link (the libraries too: their -O2
# comes before Release's -O3, which wins); the wasm is 15 % larger (still well inside the download
# budget) and a match frame runs about twice as fast (bench-web). Neither wasm SIMD (-msimd128, for
# the game and its libraries) nor -flto made a match frame measurably faster (bench/web/results/).
WEB_BUILD := build/web-build
WEB_ENV := NODE_PATH=/usr/share/nodejs EM_CACHE=$(CURDIR)/build/web-libs/emcache
WEB_LIBS_FLAGS := $(if $(wildcard platform/physics3d/CMakeLists.txt),--bullet,)

web: deps configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ringbound_atlas ringbound_app_icons ringbound_sounds
	@$(WEB_ENV) JOBS=$(JOBS) scripts/web-libs $(WEB_LIBS_FLAGS) build/web-libs
	@$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DRINGBOUND_CONTENT_DIR=/content -DRB_WEB_LIBS=$(CURDIR)/build/web-libs \
	  -DRB_HOST_ATLAS_DIR=$(CURDIR)/$(BUILD)/content/atlas -DRB_HOST_ICONS_DIR=$(CURDIR)/$(BUILD)/content/app-icons \
	  -DRB_HOST_SOUNDS_DIR=$(CURDIR)/$(BUILD)/content/sounds -DRB_WEB_OUT=$(CURDIR)/build/web >/dev/null
	@$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS) --target ringbound_web
	@echo "web: build/web/ is ready (make web-run serves it)"

# The web build's download, time to the lobby and match frame against the native build.
bench-web: web build
	@cd $(BUILD)/tests/web/browser && npm ci --no-audit --no-fund --loglevel=error && \
	  node $(CURDIR)/bench/web/web_bench.mjs --root $(CURDIR)/build/web --native $(CURDIR)/$(BUILD)/ringbound

# The installed app: a cached (offline) start beside a first visit, a second visit's fetches, added bytes.
bench-web-app: web
	@cd $(BUILD)/tests/web/browser && npm ci --no-audit --no-fund --loglevel=error && \
	  node $(CURDIR)/bench/web/app_bench.mjs --root $(CURDIR)/build/web

# Serves build/web on loopback; ARGS="--rooms --accounts" starts the services beside it.
web-run: web
	@cmake --build --preset $(PRESET) -j $(JOBS) --target ringbound-rooms ringbound-accounts
	@node web/server/serve.mjs --root build/web --bin $(BUILD) $(ARGS)

# The Debian packages ringbound, ringbound-rooms and ringbound-accounts, into $(BUILD)/packages/
# (the web build goes into the game's package when build/web exists: `make web package`).
package: deps build
	@rm -rf $(BUILD)/packages
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@python3 tests/package/package_test.py $(BUILD) $(BUILD)/packages
	@ls -1 $(BUILD)/packages/*.deb

clean:
	rm -rf build
