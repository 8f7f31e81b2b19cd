# make run   installs what is missing, builds, and starts the program
# make test  installs what is missing, builds, and runs the whole suite
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test sanitize bench clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./scripts/run.sh $(BUILD_DIR)/quorvel-cam

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The download engine's tests under ThreadSanitizer, and the core's tests
# under AddressSanitizer with UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B build-tsan -DQC_SANITIZE=thread -DQC_BENCH=OFF -DQC_UNITS="app;download" >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_download_engine test_download_concurrency test_download_naming
	@cd build-tsan && ctest --output-on-failure -R 'test_download_(engine|concurrency|naming)'
	@cmake -S . -B build-asan -DQC_SANITIZE=address -DQC_BENCH=OFF \
	  -DQC_UNITS="app;download;processors;media;images;job" >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -E 'smoke|_tab|shell|cli'

clean:
	rm -rf $(BUILD_DIR)
