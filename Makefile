# make run   installs what is missing, builds and starts Pellatrix
# make test  installs what is missing, builds and runs every test, then again under ASan+UBSan,
#            and the tests of the threaded parts under ThreadSanitizer
JOBS  ?= $(shell nproc)
CMAKE ?= cmake
GEN   := -G Ninja

.PHONY: all deps build run norvent test test-plain test-sanitize test-tsan test-fuzz clean

all: build

deps:
	@scripts/install-deps

build/build.ninja:
	$(CMAKE) -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps build/build.ninja
	$(CMAKE) --build build -j $(JOBS)

# The programs alone: a first start compiles no test or benchmark.
run: deps build/build.ninja
	$(CMAKE) --build build -j $(JOBS) --target Pellatrix
	./build/app/Pellatrix

norvent: deps build/build.ninja
	$(CMAKE) --build build -j $(JOBS) --target Norvent NorventElevatedRegistryChanger
	./build/updater/Norvent

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

build-asan/build.ninja:
	$(CMAKE) -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DPELLATRIX_SANITIZE=ON

test-sanitize: deps build-asan/build.ninja
	$(CMAKE) --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 1200

# Under ThreadSanitizer: the list queue and the thread pool, the picture
# list's picture loader and the file browser's icon loader, the batch's
# read-ahead and worker threads, the kept decoder processes, the ledger of picture memory, the pixel work
# split into bands, the pixel store pool, the file browser's transfers and
# deletes in the background, the preview made beside the window, and a
# run's pictures read beside it.
TSAN_TESTS := ^(ZarnelThreadMessageQueue|ZarnelModel.CancelArrivingItems|MultiThread|PictureLoader|ZarnelPicturesTest.(ThreadedAdd|DestroyingTheListWhileWorkersRun|PictureWorkers)|ZarnelFilesystemTest.IconWorkers|FileOperationsBackground|ZarnelFileIconTest|ReadAhead|PictureMemory|EngineThreads|PixelWork|FastPaths|Bitmap32Size.PoolServesSeveralThreads|CodecLoadSaveTest.(ThumbnailsOnSeveralThreadsAgree|EndingTheProgramEndsTheWaitForADecoder)|PictureDecoderTest.(DecodersAreConfinedAndReused|AStopEndsTheDecodeInHand)|CodecFormatTest.FormatByNameFromManyThreadsAtOnce|PreviewMaker|BesideWindow)

build-tsan/build.ninja:
	$(CMAKE) -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DPELLATRIX_TSAN=ON -DPELLATRIX_BENCH=OFF

test-tsan: deps build-tsan/build.ninja
	$(CMAKE) --build build-tsan --target picturelist_tests picturelist_gui_tests framework_tests platform_tests imaging_tests app_tests -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_TESTS)'

test-fuzz: deps
	@if [ -x scripts/run-fuzzers ]; then scripts/run-fuzzers; fi

test: test-plain test-sanitize test-tsan test-fuzz

clean:
	rm -rf build build-asan build-tsan build-fuzz
