# The quick-start entry points and a few helpers. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The Python package (build/python); off under the sanitizers, whose runtime Python cannot load.
PYTHON ?= ON

.PHONY: deps configure build test demo python blender-addon asan fuzz bench clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARN_PYTHON=$(PYTHON) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the two programs (and the library under them); the tests build in `make test`. Nothing is installed.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target main varn_tool
	./scripts/demo $(BUILD)

# The Python package in $(BUILD)/python: PYTHONPATH=$(BUILD)/python /usr/bin/python3 -c "import varn"
python: configure
	cmake --build $(BUILD) -j $(JOBS) --target _varn

# The Blender add-on, installable in Blender (Edit > Preferences > Add-ons > Install): $(BUILD)/varn_blender.zip
blender-addon: configure
	cmake --build $(BUILD) --target blender_addon

# The tests once more under AddressSanitizer + UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan PYTHON=OFF CMAKE_FLAGS="-DVARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

# A short run of every fuzz target over its seeds (clang, libFuzzer).
fuzz: deps
	./scripts/fuzz-smoke build-fuzz $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARN_BENCH=ON -DVARN_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	./scripts/bench build-bench

# varn for 64-bit Windows, cross-built with mingw-w64 (build/windows/, its zip there too); the tests under wine.
windows: deps
	CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS) ./scripts/windows build

windows-test: windows
	JOBS=$(JOBS) ./scripts/windows test

clean:
	rm -rf build build-asan build-fuzz build-bench
