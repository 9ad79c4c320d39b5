# The entry points. Each installs whatever is missing first (tools/setup.sh).
# Two targets from the same sources, each in a build folder of its own:
# x86 (32-bit Windows) in $(BUILD)/x86 and x64 (64-bit Windows) in $(BUILD)/x64.
BUILD   ?= build
JOBS    ?= $(shell nproc)
TARGETS ?= x64 x86
# The one target that demo and bench run: the one this machine runs natively.
TARGET  ?= $(shell tools/native-target.sh)
# The host (Linux) build of the plain-C++ parts under the sanitizers, which
# `make test` runs too (HOST_TESTS= leaves it out), and each fuzz target's time.
HOST_TESTS   ?= host
FUZZ_SECONDS ?= 60
# Each phase's time (set-up, each build), for the closing lines of `make test`.
TIMES = $(BUILD)/phase-times

.PHONY: help demo test test-x64 build setup bench install package clean fuzz

help:
	@echo "make demo      build the demo game for TARGET and run it under Wine for 12 s with scripted keys"
	@echo "make test      build every target and run every test under Wine and Xvfb"
	@echo "make test-x64  the same for the 64-bit target only, which runs natively (the quick loop)"
	@echo "make bench     build the benchmarks' peers and TARGET, and run the benchmarks natively"
	@echo "make fuzz      run each fuzz target of the host build for FUZZ_SECONDS (now $(FUZZ_SECONDS)) and keep new coverage"
	@echo "make install   lay out the SDK of every target in $(BUILD)/sdk (CMake package, headers, DLLs)"
	@echo "make package   one SDK archive per target: $(BUILD)/<target>/package/GameRuntime-<version>-<target>.tar.gz"
	@echo "make build     build every target without running anything"
	@echo "make clean     remove $(BUILD) (programs, Wine prefixes, logs, settings, SDK)"
	@echo "Settings: BUILD=<folder> (now $(BUILD)), TARGETS=<x64 and/or x86> (now $(TARGETS)),"
	@echo "          TARGET=<x64 or x86> for demo and bench (now $(TARGET): this machine runs it natively),"
	@echo "          JOBS=<parallel jobs> (now $(JOBS))"

setup:
	@mkdir -p $(BUILD) && rm -f $(TIMES)
	@tools/timed.sh $(TIMES) set-up tools/setup.sh

build: setup
	@for t in $(TARGETS); do tools/timed.sh $(TIMES) "build $$t" tools/build.sh $(BUILD)/$$t $$t $(JOBS) || exit 1; done

demo: setup
	@tools/build.sh $(BUILD)/$(TARGET) $(TARGET) $(JOBS) demo
	@tools/run-demo.sh $(BUILD)/$(TARGET) -seconds 12 -script -capture demo-capture.wav

test: build
	@PHASE_TIMES=$(TIMES) tools/run-tests.sh $(BUILD) $(TARGETS) $(HOST_TESTS)

test-x64:
	@echo "test-x64: the 64-bit target only, run natively"
	@$(MAKE) --no-print-directory test TARGETS=x64

bench: setup
	@tools/setup-bench.sh
	@tools/build.sh $(BUILD)/$(TARGET) $(TARGET) $(JOBS)
	@tools/run-bench.sh $(BUILD)/$(TARGET)

fuzz: setup
	@tools/run-fuzz.sh $(BUILD)/host $(FUZZ_SECONDS)

install: build
	@for t in $(TARGETS); do \
	    cmake --install $(BUILD)/$$t --prefix $(BUILD)/sdk >$(BUILD)/$$t/install.log || exit 1; \
	    echo "install: $$t SDK in $(BUILD)/sdk (log: $(BUILD)/$$t/install.log)"; \
	done

package: build
	@for t in $(TARGETS); do \
	    (cd $(BUILD)/$$t && cpack --config CPackConfig.cmake >package.log 2>&1) || { cat $(BUILD)/$$t/package.log; exit 1; }; \
	    echo "package: $$t SDK in $$(ls $(BUILD)/$$t/package/*.tar.gz) (log: $(BUILD)/$$t/package.log)"; \
	done

clean:
	@case "$(BUILD)" in ""|/|.|..) echo "clean: refusing BUILD=$(BUILD)"; exit 1;; esac
	@for t in x86 x64; do \
	    if [ -d "$(BUILD)/$$t/wine" ]; then WINEPREFIX="$$(cd $(BUILD)/$$t && pwd)/wine" wineserver -k 2>/dev/null || true; fi; \
	done
	rm -rf "$(BUILD)"
