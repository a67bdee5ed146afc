# make run   installs what is missing, builds and starts Pellatrix
# make test  installs what is missing, builds and runs every test, then again under ASan+UBSan
JOBS  ?= $(shell nproc)
CMAKE ?= cmake
GEN   := -G Ninja

.PHONY: all deps build run norvent test test-plain test-sanitize test-fuzz clean

all: build

deps:
	@scripts/install-deps

build/build.ninja:
	$(CMAKE) -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	$(CMAKE) --build build -j $(JOBS)

run: build
	./build/app/Pellatrix

norvent: build
	./build/updater/Norvent

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

build-asan/build.ninja:
	$(CMAKE) -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DPELLATRIX_SANITIZE=ON

test-sanitize: deps build-asan/build.ninja
	$(CMAKE) --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 1200

test-fuzz: deps
	@if [ -x scripts/run-fuzzers ]; then scripts/run-fuzzers; fi

test: test-plain test-sanitize test-fuzz

clean:
	rm -rf build build-asan build-tsan build-fuzz
