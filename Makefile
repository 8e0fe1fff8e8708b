# Top-level entry points. `make test` and `make demo` install what is missing, build, then run.
JOBS      ?= $(shell nproc)
SANITIZE  ?=
BUILD_DIR ?= build$(if $(SANITIZE),-$(subst $(comma),-,$(SANITIZE)))
comma := ,
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DPROJECT_WERROR=ON
endif

.PHONY: all deps build test sweep demo bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DPROJECT_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# Repetition sweep for tests whose verdict depends on the machine's speed (see the README).
sweep: build
	@bash scripts/install-deps.sh stress-ng
	@bash scripts/flaky-sweep.sh $(BUILD_DIR)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

bench: deps
	@bash scripts/install-deps.sh wrk
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPROJECT_BUILD_TESTS=ON \
	  -DPROJECT_BUILD_BENCHMARKS=ON >/dev/null
	@cmake --build build-bench -j $(JOBS) --target benchmarks routing_service tolvane demo_rate \
	  web_integration_service web_integration_ws_bench web_integration_rest_bench \
	  veskc_native_peer veskc_perf_peer recording_service many_topics_peer collector_service
	@bash scripts/run-benchmarks.sh build-bench
	@bash scripts/ddsperf-route-bench.sh build-bench
	@bash scripts/round-trip-bench.sh build-bench
	@bash scripts/write-take-bench.sh build-bench
	@bash scripts/route-soak-bench.sh build-bench
	@bash scripts/transformation-route-bench.sh build-bench
	@bash scripts/websocket-push-bench.sh build-bench
	@bash scripts/websocket-sessions-bench.sh build-bench
	@bash scripts/websocket-stalled-bench.sh build-bench
	@bash scripts/rest-bench.sh build-bench
	@bash scripts/idle-sockets-bench.sh build-bench
	@bash scripts/record-bench.sh build-bench
	@bash scripts/record-topics-bench.sh build-bench
	@bash scripts/topic-scale-bench.sh build-bench

fuzz: deps
	@bash scripts/install-deps.sh clang libclang-rt-14-dev
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DPROJECT_BUILD_TESTS=OFF \
	  -DPROJECT_BUILD_FUZZERS=ON -DPROJECT_SANITIZE=address,undefined >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@bash scripts/run-fuzzers.sh build-fuzz

clean:
	rm -rf build build-* 
