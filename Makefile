# Two entry points: `make run` and `make test`. Both set the machine up first when needed.
BUILD ?= build/release
JOBS ?= $(shell nproc)

.PHONY: setup build ui run test clean

setup:
	@./scripts/setup.sh

ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/morvex

test: build
	@./scripts/test.sh $(BUILD)

clean:
	rm -rf build ui/dist
