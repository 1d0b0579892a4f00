# The project's entry points: make (release build), make check, make check-all, make demo,
# make demo-commands, make install, make bench, make fuzz, make fuzz-merge,
# make minicluster-start/-stop, make format.
ifndef JOBS
JOBS := $(shell nproc)
endif
# The tests that build a tree of their own (the thread sanitizer's) take it too.
export JOBS
CMAKE ?= cmake
SHELL := /bin/bash
PREFIX ?= /usr/local
# Where a cluster started by hand keeps its configuration directory.
CLUSTER_DIR ?= build/demo-cluster
FUZZ_SECONDS ?= 30
# The fuzz targets to run: all by default, or names such as FUZZ_TARGETS="addrrange hostlist".
FUZZ_TARGETS ?= $(patsubst fuzz/%.cpp,%,$(filter-out fuzz/replay_main.cpp fuzz/quiet_log.cpp,$(wildcard fuzz/*.cpp)))
FUZZ_NEW ?= build/fuzz-new
# The C++ programs the fuzz build compiles beside the targets, so that clang sees every
# component and the shared pieces under them.
FUZZ_COMPONENTS ?= zelrestd zel-eda-exporter vntool slurmwrap winrun

# Nested makes (CMake's own included) print no directory lines.
MAKEFLAGS += --no-print-directory
export MAKEFLAGS

# The build trees print warnings and errors only, no line per object or target.
CONFIGURE = $(CMAKE) -S . --log-level=WARNING -Wno-dev -DCMAKE_RULE_MESSAGES=OFF \
  -DCMAKE_TARGET_MESSAGES=OFF
# The release tree has one set of flags, whichever of make, make check, make demo, make bench
# and make install configures it, so that none of them builds it again with others. The
# benchmarks are built in it.
RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_WERROR=ON -DVORN_BENCH=ON \
  -DCMAKE_INSTALL_PREFIX=$(PREFIX)

.PHONY: all release release-werror check check-all check-behind check-build check-tests check-format bench-build fuzz-build demo demo-run demo-commands \
  install bench bench-goals fuzz fuzz-merge format clean deps minicluster-start minicluster-stop

all: release

deps:
	@bash scripts/deps.sh

release: deps
	@echo "== release build (build/release)"
	@$(CONFIGURE) -B build/release $(RELEASE_FLAGS) >/dev/null
	@$(CMAKE) --build build/release -j $(JOBS)

# make check: the sanitizer build and every test (the fuzz targets replay their corpora
# there), then what users run: the release tree (warnings are errors there), the
# formatting, the demo, and an installed tree answering from a hand-started cluster.
# make check-all (what CI runs) adds the clang build of the fuzz targets and components,
# a third full build that make fuzz needs anyway.
# While the tests run, the release tree builds beside them at the lowest priority, so that
# it takes only the processors the tests leave idle, and the formatting is checked (not
# during the sanitizer build: both builds at once would hold twice the memory). The tests
# print as they go; the release build's and the formatting's sections follow the test
# summary, each whole (kept in build/check-behind.log), and both statuses count. The demo
# and the installed tree run once both are done.
check: check-build
	@$(CONFIGURE) -B build/release $(RELEASE_FLAGS) >/dev/null
	@$(MAKE) check-behind >build/check-behind.log 2>&1 & behind=$$!; \
	  python3 scripts/run-tests.py build/check $(JOBS); tests=$$?; \
	  wait $$behind; status=$$?; cat build/check-behind.log; \
	  [[ $$tests == 0 && $$status == 0 ]]
	@$(MAKE) demo-run
	@echo "== installed tree"
	@bash scripts/install-smoke.sh build/release
	@echo "check: all passed"

# The half of make check that runs beside the tests.
check-behind:
	@echo "== release build (build/release)"
	@nice -n 19 $(CMAKE) --build build/release -j $(JOBS)
	@$(MAKE) check-format

check-all: check fuzz-build
	@echo "check-all: all passed"

# A line per test program, the output of failed tests only, and a summary.
check-tests: check-build
	@python3 scripts/run-tests.py build/check $(JOBS)

check-build: deps
	@echo "== sanitizer build and tests (build/check)"
	@$(CONFIGURE) -B build/check -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON -DVORN_SANITIZE=ON >/dev/null
	@$(CMAKE) --build build/check -j $(JOBS)

release-werror: release

# .ci/format-pending lists the files still waiting to be formatted.
check-format:
	@echo "== formatting (clang-format-14)"
	@git ls-files '*.cpp' '*.h' | grep -vxF -f <(grep -v '^#' .ci/format-pending) | \
	  xargs clang-format-14 --dry-run -Werror

bench-build: release

# The fuzz targets and every C++ component, by clang 19: the first clang that takes
# libstdc++ 12's std::expected. libstdc++ 12 calls its own deprecated get_temporary_buffer
# inside stable_sort, which clang 19 reports at every caller; the g++ builds still see our
# own deprecated calls.
fuzz-build: deps
	@echo "== fuzz targets and components (clang 19, libFuzzer)"
	@$(CONFIGURE) -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_LIBFUZZER=ON \
	  -DVORN_WERROR=ON -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -Wno-deprecated-declarations" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@$(CMAKE) --build build/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS)) $(FUZZ_COMPONENTS)

# make demo: the whole system on one machine (scripts/cluster.sh) and a tour of one job.
# make demo-commands: every command against the demo cluster, and jobwatchd replaying a
# day of events.
demo: release
	@$(MAKE) demo-run

# The demo on the release tree as it is (make check has just built it).
demo-run:
	@echo "== demo"
	@bash scripts/demo.sh build/release

demo-commands: release
	@bash scripts/demo-commands.sh build/release
	@bash resman/service/jobwatchd/demo/demo.sh build/release

install: release
	@$(CMAKE) --install build/release --prefix $(PREFIX)

# Each program's results also go to $(BENCH_RESULTS)/<program>.json, which the goals of
# bench/goals.txt are read from at the end (make bench-goals prints them again).
BENCH_RESULTS ?= build/release/bench/results

bench: bench-build
	@mkdir -p $(BENCH_RESULTS)
	@for b in build/release/bench/bench_*; do echo "== $$b"; \
	  $$b --benchmark_counters_tabular=true --benchmark_out_format=json \
	    --benchmark_out=$(BENCH_RESULTS)/$$(basename $$b).json || exit 1; done
	@$(MAKE) bench-goals

bench-goals:
	@python3 scripts/bench-goals.py bench/goals.txt $(BENCH_RESULTS)

# Each target runs FUZZ_SECONDS; what it finds goes to $(FUZZ_NEW)/<name>, never into the
# tracked corpus, which it only reads. fuzz-merge then minimises those finds into it.
fuzz: fuzz-build
	@for name in $(FUZZ_TARGETS); do \
	  echo "== $$name"; mkdir -p $(FUZZ_NEW)/$$name; \
	  build/fuzz/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) $(FUZZ_NEW)/$$name \
	    fuzz/corpus/$$name || exit 1; done

fuzz-merge: fuzz-build
	@for name in $(FUZZ_TARGETS); do \
	  [ -d $(FUZZ_NEW)/$$name ] || continue; echo "== $$name"; mkdir -p fuzz/corpus/$$name; \
	  build/fuzz/fuzz/fuzz_$$name -merge=1 fuzz/corpus/$$name $(FUZZ_NEW)/$$name || exit 1; done

# A minicluster started by hand, serving until minicluster-stop; see the README.
minicluster-start: release
	@bash scripts/minicluster.sh start $(CLUSTER_DIR)

minicluster-stop:
	@bash scripts/minicluster.sh stop $(CLUSTER_DIR)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

clean:
	rm -rf build
