# The two commands of the README: `make run` and `make test`. Both install what they need first.
JOBS ?= $(shell nproc)
DEBUG_DIR ?= build/debug
RUN_DIR ?= build/run
BENCH_DIR ?= build/bench
# `make test LABEL=store` runs one area only.
LABEL ?=
# Debug information of the test build: "lines" (-g1) keeps function names and file:line in sanitizer
# reports and is much cheaper to build; `make test DEBUG_INFO=full` gives gdb its variables back.
DEBUG_INFO ?= lines

.PHONY: all deps test run bench screenshots format clean

all: test

deps:
	@bash scripts/install-deps

test: deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_TESTS=ON \
	      -DTARNWICK_DEBUG_INFO=$(DEBUG_INFO)
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS) $(if $(LABEL),-L $(LABEL))

run: deps
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF
	cmake --build $(RUN_DIR) -j $(JOBS) --target tarnwick
	$(RUN_DIR)/src/app/tarnwick $(ARGS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $$(find $(BENCH_DIR)/bench -type f -executable -name '*_bench' | sort); do echo "== $$b"; $$b; done

# Every screen as a PNG in build/screenshots, from the screen tests under Xvfb.
screenshots: deps
	JOBS=$(JOBS) DEBUG_DIR=$(DEBUG_DIR) bash scripts/screenshots

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
