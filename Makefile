# The two entry points. Both install whatever is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: demo test build setup bench install

setup:
	tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=tools/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	tools/run-demo.sh $(BUILD) -seconds 5

test: build
	tools/run-tests.sh $(BUILD)

bench: build
	tools/run-bench.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(BUILD)/sdk
