# The two commands people type: `make run` and `make test`.
BUILD        ?= build
BUILD_TYPE   ?= Release
ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE       ?= samples/rose.gif

.PHONY: all deps build run test test-release test-sanitize fuzz clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

# Runs cbgen on the sample picture in the build folder, beside the driver
# file; teste.cod is written there.
run: build
	cd $(BUILD) && ./cbgen ../$(SAMPLE)

# Every test twice: in the optimised build, and built with AddressSanitizer
# and UndefinedBehaviorSanitizer.
test: test-release test-sanitize

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCBGEN_SANITIZE=ON -DCBGEN_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Fuzzes the whole pipeline for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=60).
# Seeds: the project's own pictures. Findings land in $(FUZZ_BUILD)/.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCBGEN_FUZZ=ON -DCBGEN_TESTS=OFF -DCBGEN_BENCH=OFF -DCBGEN_WINDOW=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target pipeline_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/pipeline_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	  -max_len=65536 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	  $(FUZZ_BUILD)/corpus tests/golden tests/regress samples

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
