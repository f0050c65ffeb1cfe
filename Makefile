# WrenPost: `make run` and `make test` work on a fresh Debian 12 machine (as root).
JOBS ?= $(shell nproc)
# ccache hits across git worktrees of this project: paths are taken relative to the checkout.
export CCACHE_BASEDIR := $(CURDIR)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SHORT_SECONDS ?= 30
FUZZ_SHORT_TARGETS ?= mime_parse_fuzz clean_sanitize_fuzz
CMAKE_FLAGS ?=

.PHONY: all deps ui ui-build ui-test ui-bench build build-for-test build-asan test test-unit run bench fuzz fuzz-short demo clean

all: build

deps:
	@tools/install-deps.sh

# The web interface: packages from ui/package-lock.json, the page build in ui/dist (embedded by the
# desktop shell), and its checks: types, lint, unit tests (jsdom) and the browser suite (Chromium).
UI_STAMP := ui/node_modules/.package-lock.json
$(UI_STAMP): ui/package.json ui/package-lock.json
	@$(MAKE) --no-print-directory deps
	cd ui && npm ci --no-audit --no-fund
	@touch $@

ui: $(UI_STAMP)

ui-build: ui
	cd ui && npx vite build --logLevel warn

ui-test: ui-build
	cd ui && npm run --silent typecheck && npx eslint . && npx vitest run
	cd ui && npx vite build --mode e2e --logLevel warn && node --test e2e/

ui-bench: ui-build
	cd ui && npx vite build --mode e2e --logLevel warn && status=0; \
	  node bench/ui-bench.mjs || status=1; node bench/chat-scroll-bench.mjs || status=1; \
	  node bench/conversation-bench.mjs || status=1; exit $$status

build: deps ui-build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENPOST_UNIT_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The normal build as make test needs it: the unit tests run in the sanitizer build instead, so
# their programs are not compiled twice (a build after this one compiles what it left out).
build-for-test: deps ui-build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENPOST_UNIT_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWRENPOST_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The program's peer, window and whole-program tests (and the few unit tests the sanitizers cannot
# run) in the normal build, the unit tests under ASan + UBSan, then a short fuzz run.
test: build-for-test build-asan
	$(MAKE) --no-print-directory ui-test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE long
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit
	$(MAKE) fuzz-short

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

run: build
	@if [ -x $(BUILD)/shell/wrenpost ]; then exec $(BUILD)/shell/wrenpost; \
	else echo "WrenPost: the core library and its tests are built; the window program is not built yet."; fi

# Benchmarks, and first the tests too long for make test (label long: a 10,000-message mailbox; the
# crash sweep, CRASH_SWEEP_ROUNDS rounds of each operation); every one runs, and the run ends with a
# summary of every goal row (docs/performance.md), non-zero when one is over. The whole output is
# kept in $(BUILD)/bench.log.
CRASH_SWEEP_ROUNDS ?= 30
bench: build
	CRASH_SWEEP_ROUNDS=$(CRASH_SWEEP_ROUNDS) tools/run-benches.sh $(BUILD)

# A synchronisation of generated mail from the test Dovecot into a data folder that stays behind;
# prints the folder and the chats made.
DEMO_COUNT ?= 1000
demo: build
	$(BUILD)/core/bench/sync_bench --demo --count $(DEMO_COUNT)

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENPOST_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWRENPOST_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for f in $(FUZZ_BUILD)/core/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; name=$$(basename $$f); echo "== $$name"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus/$$name core/fuzz/corpus/$$name || exit 1; done

# The mail parser and the HTML sanitiser under libFuzzer for FUZZ_SHORT_SECONDS each: a crash, a
# leak, a sanitizer report, a slow input or a memory blow-up fails the run (the input is kept in
# $(FUZZ_BUILD)/<target>-crash-*).
fuzz-short: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENPOST_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWRENPOST_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_SHORT_TARGETS)
	@for name in $(FUZZ_SHORT_TARGETS); do echo "== $$name ($(FUZZ_SHORT_SECONDS) s)"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(FUZZ_BUILD)/core/fuzz/$$name \
	    -max_total_time=$(FUZZ_SHORT_SECONDS) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/$$name- $(FUZZ_BUILD)/corpus/$$name core/fuzz/corpus/$$name \
	    || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
