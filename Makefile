# The two set-up commands: `make run` and `make test`. Both install what is
# missing first. `make bench` and `make fuzz` are for maintainers.
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-asan
PREFIX ?= /usr/local

.PHONY: run test deps build install bench fuzz clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_TESTS=OFF -DORVELLE_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orvelle

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVELLE_SANITIZE=ON -DORVELLE_WERROR=ON -DORVELLE_BENCH=OFF
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-tests $(TEST_BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench:
	scripts/install-deps --bench
	bench/run-all

fuzz:
	scripts/install-deps --fuzz
	fuzz/run-all

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-release build-fuzz
