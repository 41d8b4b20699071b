# Top-level driver: `make run` builds and runs the main job, `make test` runs the whole suite.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The threading tests, also run under ThreadSanitizer.
TSAN_TESTS = wxCryst_test_OptimizationRunner wxCryst_test_TrackerCurveSync wxCryst_test_WXOptimizationObj Delmora_test_MonteCarloBase \
  wxCryst_test_WXPowderPattern wxCryst_test_WXDiffractionSingleCrystal
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
# Warnings are errors in the CI path (make test); other targets only print them.
WERROR ?= -DTARSEL_WERROR=OFF

.PHONY: setup build build-asan build-tsan run test test-fast fuzz bench clean

setup:
	sh scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARSEL_SANITIZE=ON -DTARSEL_GUI=ON $(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_TSAN=ON -DTARSEL_BENCH=OFF $(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)

run: build
	sh scripts/run-example.sh $(BUILD)

test-fast: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test: WERROR = -DTARSEL_WERROR=ON
test: build build-asan build-tsan
	sh scripts/run-tests.sh $(BUILD) $(ASAN_BUILD) $(JOBS) $(TSAN_BUILD) "$(TSAN_TESTS)"

fuzz: setup
	sh scripts/run-fuzz.sh build-fuzz $${FUZZ_SECONDS:-60} $(JOBS)

bench: build
	$(BUILD)/bench/bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
