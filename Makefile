# make run   installs what is missing, builds, and starts the program
# make test  installs what is missing, builds, and runs the whole suite
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Our own builds treat warnings as errors; a packager's build (plain cmake)
# does not.
QC_CMAKE_FLAGS ?= -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: deps configure build run test sanitize format-check clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQC_BUILD_BENCH=ON $(QC_CMAKE_FLAGS) $(LAUNCHER) --log-level=WARNING

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./scripts/run.sh $(BUILD_DIR)/quorvel-cam

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The download engine's tests under ThreadSanitizer, and the core's tests
# under AddressSanitizer with UndefinedBehaviorSanitizer.
TSAN_TESTS := test_download_engine test_download_concurrency test_download_naming
ASAN_TESTS := test_catalogue test_download_naming test_download_engine test_download_concurrency \
  test_deflicker test_stabilizer test_frame_chain test_capture_time test_ffmpeg_locator test_frame_encoder \
  test_music test_image_loader test_lanczos test_image_prefetch test_image_scan test_synthesis_job test_job_safety
sanitize: deps
	@cmake -S . -B build-tsan -DQC_SANITIZE=thread -DQC_BUILD_BENCH=OFF $(QC_CMAKE_FLAGS) $(LAUNCHER) --log-level=WARNING
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@cd build-tsan && ctest --output-on-failure -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'
	@cmake -S . -B build-asan -DQC_SANITIZE=address -DQC_BUILD_BENCH=OFF $(QC_CMAKE_FLAGS) $(LAUNCHER) --log-level=WARNING
	@cmake --build build-asan -j $(JOBS) --target $(ASAN_TESTS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -R '^($(subst $(eval) ,|,$(ASAN_TESTS)))$$'

# Every C++ file of ours against the project's .clang-format.
format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf "$(BUILD_DIR)" build-tsan build-asan
