# Thin wrapper over CMake. `make` builds the release binaries into build/,
# `make test` builds a sanitizer build into build-test/ and runs every test.
JOBS ?= 2

.PHONY: all build test demo clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build build -j $(JOBS)

test:
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIBCC_SANITIZE=ON >/dev/null
	cmake --build build-test -j $(JOBS)
	ctest --test-dir build-test --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-test
