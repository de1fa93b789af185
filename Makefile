# Front door: `make run` builds and starts the studio, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= 2

.PHONY: all bootstrap configure build run check test test-asan test-tsan fuzz bench bench-guard clean

# Instrumented builds live beside the normal one; each sanitizer needs a whole build of its own.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# libFuzzer needs clang; Debian's clang 14 cannot compile libstdc++'s std::expected, clang 19 can.
FUZZ_CXX ?= clang++-19
FUZZ_SECONDS ?= 20
# Suites run under ThreadSanitizer: those that run requests, saves and child processes on many
# threads at once.
TSAN_SUITES ?= concurrency_test server_test storage_test chat_endpoint_test chat_stream_test config_endpoints_test render_worker_test edit_document_test partial_document_test
empty :=
space := $(empty) $(empty)
# Seconds a suite may take under a sanitizer before it counts as hung (each takes seconds).
SAN_TIMEOUT ?= 300

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/bin/corvane-studio

# The normal suites only (C++, renderer, page, the real binary): the everyday loop, minutes.
check: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The normal suites first, the speed guard, then the same C++ suites under the sanitizers, then
# the fuzzers.
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	@$(MAKE) --no-print-directory bench-guard
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory fuzz

# Every C++ suite under AddressSanitizer and UndefinedBehaviorSanitizer. The Node suites (label
# "node") test JavaScript and would only run slower here.
test-asan: bootstrap
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=address >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS) --timeout $(SAN_TIMEOUT) -LE node

test-tsan: bootstrap
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j$(JOBS) --target $(TSAN_SUITES)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/cmake/tsan.supp" \
	  ctest --output-on-failure -j$(JOBS) --timeout $(SAN_TIMEOUT) -R '^($(subst $(space),|,$(TSAN_SUITES)))$$'

# Each libFuzzer target for FUZZ_SECONDS on its seed corpus (fuzz/run).
fuzz: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCORVANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers
	fuzz/run $(FUZZ_BUILD)/bin $(FUZZ_SECONDS)

bench: build
	bench/run

# The API's speed against nginx serving the same bytes, side by side: fails when one diagram or
# the full list falls under half of its goal (bench/README.md).
bench-guard: build
	bench/run --guard

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
