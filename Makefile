# The two commands people type: `make run` and `make test`.
BUILD        ?= build
BUILD_TYPE   ?= Release
ASAN_BUILD   ?= build-asan
SCALAR_BUILD ?= build-scalar
CLANG_BUILD  ?= build-clang
TSAN_BUILD   ?= build-tsan
CROSS_BUILD  ?= build-aarch64
PACKAGE_BUILD ?= build-package
PREFIX       ?= /usr/local
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE       ?= samples/rose.gif
# WERROR=ON turns every warning into an error (CI does).
WERROR       ?= OFF

CMAKE_COMMON = -DCBGEN_WERROR=$(WERROR)
SANITIZER_ENV = ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps deps-run build build-run run man test test-release test-sanitize test-scalar \
  check check-format tidy test-clang test-tsan cross-aarch64 fuzz install package \
  package-test clean

all: build

deps-run:
	@./tools/install-deps.sh run

deps:
	@./tools/install-deps.sh test

# The programs alone: what running needs, no tests.
build-run: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_COMMON) \
	  -DCBGEN_TESTS=OFF -DCBGEN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target cbgen cbtool cbgen_python

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_COMMON) \
	  -DCBGEN_TESTS=ON -DCBGEN_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

# Runs cbgen on the sample picture in the build folder, beside the driver
# file; teste.cod is written there.
run: build-run
	cd $(BUILD) && ./cbgen ../$(SAMPLE)

# The manual pages as they are installed, in $(BUILD)/man/ (man/cbtool.1.in
# is only their template, the definitions not yet in it).
man: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_COMMON)
	cmake --build $(BUILD) --target man_pages
	@echo "man -l $(BUILD)/man/cbtool.1; man -l $(BUILD)/man/cbgen.1"

# Installs cbgen under PREFIX (make install PREFIX=/usr; sudo where needed).
install: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_COMMON) \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DCBGEN_TESTS=OFF -DCBGEN_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target cbgen cbtool cbgen_python man_pages
	cmake --install $(BUILD)

# The Debian package, for /usr: build-package/cbgen_VERSION_ARCH.deb.
package: deps-run
	./tools/install-deps.sh package
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCBGEN_TESTS=OFF -DCBGEN_BENCH=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target cbgen cbtool cbgen_python man_pages
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Installs the package in a fresh Debian 12 chroot and runs cbgen there
# (needs root, debootstrap and a minute or two).
package-test: package
	./tools/install-deps.sh package-test
	./tools/test-package.sh $(PACKAGE_BUILD)

# Every test three times: in the optimised build, built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and with the scalar paths
# only (as on a CPU without AVX2).
test: test-release test-sanitize test-scalar

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_COMMON) \
	  -DCBGEN_SANITIZE=ON -DCBGEN_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

test-scalar: deps
	cmake -S . -B $(SCALAR_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_COMMON) \
	  -DCBGEN_SIMD=OFF -DCBGEN_BENCH=OFF
	cmake --build $(SCALAR_BUILD) -j $(JOBS)
	cd $(SCALAR_BUILD) && ctest --output-on-failure -j $(JOBS)

# What CI checks beyond the tests: the format, clang-tidy, the whole suite
# built with clang++, the window tests under ThreadSanitizer, and the
# library code cross-compiled for 64-bit ARM.
check: check-format tidy test-clang test-tsan cross-aarch64

check-format: deps
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror

tidy: build
	git ls-files 'src/*.cc' | grep -v '_test\.cc$$' | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet --extra-arg=-Wno-sign-conversion

test-clang: deps
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_COMMON) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCBGEN_BENCH=OFF
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_COMMON) \
	  -DCBGEN_TSAN=ON -DCBGEN_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target window_test
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -L window

cross-aarch64: deps
	cmake -S . -B $(CROSS_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_COMMON) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/aarch64-linux-gnu.cmake \
	  -DCBGEN_TESTS=OFF -DCBGEN_BENCH=OFF -DCBGEN_WINDOW=OFF -DCBGEN_TOOL=OFF \
	  -DCBGEN_STATIC_RUNTIME=OFF
	cmake --build $(CROSS_BUILD) -j $(JOBS) \
	  --target cbgen_platform cbgen_gif cbgen_screen cbgen_codebook cbgen_run

# Fuzzes the whole pipeline for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=60),
# then cbtool's codebook, index-map and picture (GIF, PNG, JPEG, PGM, PPM,
# PBM) readers
# for a third of that each, its picture lists for a sixth and its index
# streams for a third. Seeds: the project's own pictures, maps and
# codebooks, and the crashers kept as tests. Findings land in
# $(FUZZ_BUILD)/.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCBGEN_FUZZ=ON -DCBGEN_TESTS=OFF -DCBGEN_BENCH=OFF -DCBGEN_WINDOW=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target pipeline_fuzz codebook_fuzz index_map_fuzz \
	  picture_fuzz list_fuzz stream_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/codebooks $(FUZZ_BUILD)/maps $(FUZZ_BUILD)/pictures \
	  $(FUZZ_BUILD)/lists $(FUZZ_BUILD)/streams
	$(FUZZ_BUILD)/pipeline_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	  -max_len=65536 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	  $(FUZZ_BUILD)/corpus tests/golden tests/regress samples
	cp tests/golden/*.cod $(FUZZ_BUILD)/codebooks/
	$(FUZZ_BUILD)/codebook_fuzz -max_total_time=$$(( $(FUZZ_SECONDS) / 3 + 1 )) -timeout=10 \
	  -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/codebook- $(FUZZ_BUILD)/codebooks
	$(FUZZ_BUILD)/index_map_fuzz -max_total_time=$$(( $(FUZZ_SECONDS) / 3 + 1 )) -timeout=10 \
	  -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/index-map- $(FUZZ_BUILD)/maps tests/tool/maps
	$(FUZZ_BUILD)/picture_fuzz -max_total_time=$$(( $(FUZZ_SECONDS) / 3 + 1 )) -timeout=10 \
	  -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/picture- $(FUZZ_BUILD)/pictures tests/tool/pictures \
	  tests/tool/maps tests/golden tests/regress samples
	$(FUZZ_BUILD)/list_fuzz -max_total_time=$$(( $(FUZZ_SECONDS) / 6 + 1 )) -timeout=10 \
	  -max_len=4096 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/list- \
	  $(FUZZ_BUILD)/lists tests/tool/lists
	$(FUZZ_BUILD)/stream_fuzz -max_total_time=$$(( $(FUZZ_SECONDS) / 3 + 1 )) -timeout=10 \
	  -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/stream- $(FUZZ_BUILD)/streams tests/tool/streams

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(SCALAR_BUILD) $(CLANG_BUILD) $(TSAN_BUILD) $(CROSS_BUILD) $(FUZZ_BUILD) \
	  $(PACKAGE_BUILD)
