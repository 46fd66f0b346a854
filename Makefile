# The two commands of the README. Both install what is missing first.
BUILD ?= build
JOBS ?= 2

.PHONY: run test deps build bench clean install

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target norvale
	./$(BUILD)/src/norvale

test: deps build
	scripts/run-tests $(BUILD)

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The install folder (default /opt/norvale; PREFIX=... elsewhere): bin/norvale,
# bin/norvale-window when built, lib/norvale/norvale-servers.so,
# share/doc/norvale. Updates replace it whole.
install: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target norvale
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

bench: deps build
	scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD)

