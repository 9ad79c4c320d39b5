# The entry points. Each installs whatever is missing first (tools/setup.sh).
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: help demo test build setup bench install clean

help:
	@echo "make demo      build the demo game and what it loads, run it under Wine for 12 s with scripted keys"
	@echo "make test      build everything and run every test under Wine and Xvfb"
	@echo "make bench     build everything and run the benchmarks"
	@echo "make install   lay out the SDK in $(BUILD)/sdk (CMake package, headers, DLLs)"
	@echo "make build     build everything without running anything"
	@echo "make clean     remove $(BUILD) (programs, Wine prefix, logs, settings, SDK)"
	@echo "Settings: BUILD=<folder> (now $(BUILD)), JOBS=<parallel jobs> (now $(JOBS))"

setup:
	@tools/setup.sh

build: setup
	@tools/build.sh $(BUILD) $(JOBS)

demo: setup
	@tools/build.sh $(BUILD) $(JOBS) demo
	@tools/run-demo.sh $(BUILD) -seconds 12 -script -capture demo-capture.wav

test: build
	@tools/run-tests.sh $(BUILD)

bench: build
	@tools/run-bench.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(BUILD)/sdk >$(BUILD)/install.log
	@echo "install: SDK in $(BUILD)/sdk (log: $(BUILD)/install.log)"

clean:
	@case "$(BUILD)" in ""|/|.|..) echo "clean: refusing BUILD=$(BUILD)"; exit 1;; esac
	@if [ -d "$(BUILD)/wine" ]; then WINEPREFIX="$$(cd $(BUILD) && pwd)/wine" wineserver -k 2>/dev/null || true; fi
	rm -rf "$(BUILD)"
