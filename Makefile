# Two entry points: `make run` and `make test`. Both set the machine up first when needed.
BUILD ?= build/release
JOBS ?= $(shell nproc)
# Extra options for the configure step (CI passes -DMORVEX_WERROR=ON).
CMAKE_ARGS ?=

.PHONY: setup build ui run test clean

setup:
	@./scripts/setup.sh

ui: setup
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/morvex

test: build
	@./scripts/test.sh $(BUILD)

clean:
	rm -rf build ui/dist
