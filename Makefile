# make run   installs what is missing, builds, and starts the program
# make test  installs what is missing, builds, and runs the whole suite
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Our own builds treat warnings as errors; a packager's build (plain cmake)
# does not.
QC_CMAKE_FLAGS ?= -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

.PHONY: deps configure build run test sanitize fuzz format-check clean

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

# The tests labelled "tsan" under ThreadSanitizer, and those labelled "asan"
# under AddressSanitizer with UndefinedBehaviorSanitizer and LeakSanitizer
# (labels in tests/*/CMakeLists.txt); only their programs are built.
sanitize: deps
	@JOBS=$(JOBS) ./scripts/sanitize.sh thread $(QC_CMAKE_FLAGS) $(LAUNCHER)
	@JOBS=$(JOBS) ./scripts/sanitize.sh address $(QC_CMAKE_FLAGS) $(LAUNCHER)

# Each fuzz target (fuzz/) for FUZZ_SECONDS from its seed corpus, in a
# clang build of its own (build-fuzz); any finding fails.
FUZZ_SECONDS ?= 30
fuzz: deps
	@JOBS=$(JOBS) QC_FUZZ_CMAKE_FLAGS="$(QC_CMAKE_FLAGS) $(LAUNCHER)" ./scripts/fuzz.sh $(FUZZ_SECONDS)

# Every C++ file of ours against the project's .clang-format.
format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf "$(BUILD_DIR)" build-tsan build-asan build-fuzz
