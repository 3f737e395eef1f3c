# Thin wrapper over CMake. `make` builds the release binaries into build/,
# `make test` builds a sanitizer build into build-test/ and runs every test,
# `make test-fast` only the unit tests.
# Both, and `make demo`, first check the tools they need with
# tools/ensure-build-tools (which installs them as root on Debian).
# `make fuzz` builds the libFuzzer target with clang into build-fuzz/ and runs it
# for FUZZ_SECONDS on one core, on a copy of tests/fuzz/corpus in
# build-fuzz/corpus (which keeps what earlier runs found); findings land in
# build-fuzz/artifacts/.
JOBS ?= 2
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

.PHONY: all build test test-fast tsan demo clean fuzz

all: build

build:
	@tools/ensure-build-tools build
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build build -j $(JOBS)

test:
	@tools/ensure-build-tools test
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIBCC_SANITIZE=ON >/dev/null
	cmake --build build-test -j $(JOBS)
	ctest --test-dir build-test --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory tsan

# The unit tests alone, in the same sanitizer build: a quick check while changing code.
test-fast:
	@tools/ensure-build-tools test
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIBCC_SANITIZE=ON >/dev/null
	cmake --build build-test --target ibcc_tests -j $(JOBS)
	ctest --test-dir build-test --output-on-failure -j $(JOBS) -L unit

# The threaded code under ThreadSanitizer: the runs with 1, 2 and 7 threads and
# the command-line tests, the split of work and its pool of threads, the
# reading in parts, the sparse model, the long-form models (both arithmetics)
# and reader, and fits run at once on several threads, in build-tsan/.
TSAN_TESTS = cli|ForRanges|ForEach|ThreadPool|FileParts|SparseRecords|LabelThreads|ConcurrentFits|ExactOrder|ExactShards
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIBCC_TSAN=ON >/dev/null
	cmake --build build-tsan --target ibcc sibcc ibcc-labels ibcc_tests -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Two examples. Five weak classifiers of handwritten digits: the last 400 epochs
# are predicted and scored against each single classifier and a majority vote
# (ibcc ends a complete run with status 1). Then a crowd of 15 workers labelling
# 300 images: ibcc-labels' predictions are scored against the true classes,
# beside a majority vote of the same answers, with the least reliable workers;
# and the same through the Python package. The crowd's HTML report is fitted
# without --gold: gold.csv holds the class of every item, to score against, and
# a fit given all of them would have nothing left to infer. It builds only
# the programs and the module it runs.
demo:
	@tools/ensure-build-tools demo
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build build -j $(JOBS) --target ibcc ibcc-labels _ibcc
	@mkdir -p build/demo
	@cd build/demo && ../ibcc -i ../../examples/wcOutput -o ibccOut -t 400 2>ibcc.log; \
	  status=$$?; if [ $$status -ne 1 ]; then cat ibcc.log; exit 1; fi
	@echo "ibcc combined 5 classifiers on examples/wcOutput (log: build/demo/ibcc.log)"
	@echo "predictions for the 400 test epochs: build/demo/ibccOut"
	@echo
	@python3 tools/ibcc-eval build/demo/ibccOut --input examples/wcOutput
	@echo
	@build/ibcc-labels examples/crowd/answers.csv -o build/demo/crowd.csv \
	  --sources build/demo/crowd-sources.csv --report build/demo/crowd-report.html \
	  2>build/demo/crowd.log || { cat build/demo/crowd.log; exit 1; }
	@echo "ibcc-labels combined the answers of 15 workers on 300 images in examples/crowd/answers.csv"
	@echo "predictions: build/demo/crowd.csv, per worker: build/demo/crowd-sources.csv"
	@echo "report (open it in a browser): build/demo/crowd-report.html"
	@echo
	@python3 tools/ibcc-eval build/demo/crowd.csv --gold examples/crowd/gold.csv \
	  --answers examples/crowd/answers.csv --summary
	@echo
	@echo "the same from Python (examples/crowd/crowd.py, with the module in build/python):"
	@PYTHONPATH=build/python "$$(tools/find-python)" examples/crowd/crowd.py

fuzz:
	cmake -S tests/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	mkdir -p build-fuzz/corpus build-fuzz/artifacts
	cp tests/fuzz/corpus/* build-fuzz/corpus/
	build-fuzz/fuzz_loader -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -dict=tests/fuzz/loader.dict -artifact_prefix=build-fuzz/artifacts/ \
	  -use_value_profile=1 -print_final_stats=1 build-fuzz/corpus

# `make bench` runs bench/run_bench.sh: builds the release binaries and the
# baseline, generates an input into build-bench/ and prints load speed, time per
# VB iteration against the arithmetic floor, peak memory and the speed-up over
# the baseline, whose output must match byte for byte. Then bench/labels_bench.sh
# sets ibcc-labels, in both its arithmetics, beside a numpy Dawid-Skene on crowd
# answers (1M items, 1M sources, and 10M items of 3 answers where float32 counts
# stall), and on crowds of 10K to 1M items, with --method vote, ds and ibcc
# side by side on them, and small crowds at 8 threads and 1 over 1000
# iterations, and ends with its targets; `make bench-scale` runs
# those crowds alone, up to 10M items (100M answers, about 2.4 GB of data).
# Sizes are set through BENCH_* variables
# (see the scripts), e.g. BENCH_EPOCHS=50000 BENCH_TEST=5000. `make bench-prior`
# sets ibcc-labels' confusion priors, 2,1 and auto, beside the numpy Dawid-Skene
# on generated crowds of several kinds, for accuracy (about two minutes).
# `make bench-accuracy` sets ibcc-labels' defaults and each of their parts
# beside a majority vote and the numpy Dawid-Skene (50 EM iterations) on the
# real crowds of ../shared/crowd (skipped, saying so, where it is missing) and
# on generated ones, with the iterations, then the calibration on 10% gold
# (about three minutes).
BENCH_SCALE_ITEMS ?= 10000 100000 1000000 10000000
.PHONY: bench bench-scale bench-prior bench-accuracy bench-dask
bench:
	bash bench/run_bench.sh

bench-scale:
	BENCH_SCALE_ITEMS="$(BENCH_SCALE_ITEMS)" bash bench/labels_bench.sh crowds

bench-prior: build
	"$$(tools/find-python)" bench/prior_eval.py --build build

bench-accuracy: build
	"$$(tools/find-python)" bench/crowd_accuracy.py --build build

# `make bench-dask` sets the fit over a Dask data frame (a local cluster of 2
# worker processes of 1 thread) beside the fit in one process of 2 threads, on
# generated answers in files of 1M answers under build-bench/dask/: the time of
# each fit and per iteration, the Dask fit's setup and overhead per iteration,
# whether the results are the same bits, and each worker's peak memory against
# its share of the answers. BENCH_DASK_ANSWERS sets the sizes (default
# 10000000; e.g. "1000000,10000000"); see bench/dask_bench.py for the rest.
bench-dask: build
	"$$(tools/find-python)" bench/dask_bench.py --build build --out build-bench/dask

# Runs the example with glibc's processor-specific exp and log and with those
# masked, and reports whether the outputs differ (see README, Limits).
.PHONY: repro
repro: build
	@bash bench/repro.sh

# Installs ibcc, sibcc, ibcc-labels, ibcc-eval and the manual pages under
# PREFIX, and the Python package for the interpreter that the build names.
.PHONY: install
install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-test build-tsan build-fuzz build-bench build-pip dist ibcc.egg-info python/ibcc.egg-info
