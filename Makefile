# The two set-up commands: `make run` and `make test`. Both install what is
# missing first. `make install`, `make uninstall` and `make package` are for
# users and packagers, `make bench` and `make fuzz` for maintainers.
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-asan
INSTALL_BUILD ?= build-install
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test build install-build install uninstall package bench fuzz clean

build:
	scripts/install-deps --build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_TESTS=OFF -DORVELLE_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orvelle

test:
	scripts/install-deps --test
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVELLE_SANITIZE=ON -DORVELLE_WERROR=ON -DORVELLE_BENCH=OFF
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-tests $(TEST_BUILD)

# The optimised build that is installed and packaged, with the flags the
# benchmarks measure.
install-build:
	scripts/install-deps --build
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_TESTS=OFF -DORVELLE_BENCH=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

install: install-build
	DESTDIR="$(DESTDIR)" scripts/install $(INSTALL_BUILD) $(PREFIX)

uninstall:
	DESTDIR="$(DESTDIR)" scripts/uninstall $(INSTALL_BUILD)

package: install-build
	scripts/install-deps --package
	cd $(INSTALL_BUILD) && cpack -G DEB

bench:
	scripts/install-deps --bench
	bench/run-all

fuzz:
	scripts/install-deps --fuzz
	fuzz/run-all

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(INSTALL_BUILD) build-release build-fuzz
