# Two commands for a newcomer: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test sanitize-test release-test bench fuzz setup build-release build-debug build-sanitize build-release-tests package clean

setup:
	@bash scripts/setup.sh

build-release: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVL_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)

run: build-release
	./build/release/src/quorvel

# The Debian package of the Release build, copied here for `apt install ./quorvel_*.deb`.
package: build-release
	cd build/release && cpack -G DEB
	cp build/release/quorvel_*.deb .

build-debug: setup
	cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build build/debug -j $(JOBS)

test: build-debug
	ctest --test-dir build/debug --output-on-failure -j $(JOBS)

build-sanitize: setup
	cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVL_SANITIZE=ON -DQVL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/sanitize -j $(JOBS)

sanitize-test: build-sanitize
	ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)

# The Release configuration as a packager builds it, tests and benchmarks included; the
# suites that need no test servers run there (the whole suite runs in test and sanitize-test).
build-release-tests: setup
	cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build/release-tests -j $(JOBS)

release-test: build-release-tests
	ctest --test-dir build/release-tests --output-on-failure -j $(JOBS) -L "^(core|jobs|ui)$$"

bench: build-release
	cmake -S . -B build/release -DQVL_BENCH=ON
	cmake --build build/release -j $(JOBS)
	bash bench/run_all.sh build/release

# libFuzzer targets; FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVL_FUZZ=ON -DQVL_TESTS=OFF -DQVL_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS)
	bash fuzz/run_all.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
