# The two set-up commands: `make run` and `make test`. Both install what is
# missing first. `make bench` and `make fuzz` are for maintainers.
JOBS ?= $(shell nproc)
BUILD ?= build
PREFIX ?= /usr/local

.PHONY: run test deps build install bench fuzz clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_TESTS=OFF -DORVELLE_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orvelle

# The sanitizer, Release, ThreadSanitizer and fuzzing builds, each tested:
# see scripts/run-tests (which also runs one of them alone).
test:
	scripts/install-deps --fuzz
	JOBS=$(JOBS) scripts/run-tests

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench:
	scripts/install-deps --bench
	bench/run-all

fuzz:
	scripts/install-deps --fuzz
	fuzz/run-all

clean:
	rm -rf $(BUILD) build-asan build-release build-tsan build-fuzz
