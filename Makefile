# The project's entry points: make (release build), make check, make demo, make bench, make fuzz.
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all release check demo bench fuzz format clean deps

all: release

deps:
	@bash scripts/deps.sh

release: deps
	@$(CMAKE) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF >/dev/null
	@$(CMAKE) --build build/release -j $(JOBS)

check: deps
	@$(CMAKE) -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON -DVORN_SANITIZE=ON >/dev/null
	@$(CMAKE) --build build/check -j $(JOBS)
	@cd build/check && ctest --output-on-failure -j $(JOBS)

demo: release
	@bash scripts/demo.sh build/release

bench: deps
	@$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_BENCH=ON >/dev/null
	@$(CMAKE) --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do echo "== $$b"; $$b --benchmark_counters_tabular=true || exit 1; done

fuzz: deps
	@$(CMAKE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF -DVORN_LIBFUZZER=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@$(CMAKE) --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; echo "== $$name"; \
	  $$f -max_total_time=$${FUZZ_SECONDS:-30} fuzz/corpus/$$name || exit 1; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

clean:
	rm -rf build
