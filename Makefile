# Front door of the project. `make run` and `make test` work on a fresh machine.
BUILD     ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
TIDY_BUILD ?= build-tidy
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Until the server is in, `make run` shows what the program offers.
RUN_ARGS  ?= --server --data data/brightwick.db --port 7777 --web-host 127.0.0.1 --web-port 8080

.PHONY: all deps configure build test test-asan test-tsan fuzz tidy run demo desktop format format-check bench balance package clean

all: build

deps:
	./scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build format-check
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DBW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The server, network and engine tests under ThreadSanitizer (the desktop and browser tests are left out:
# the window toolkit's own threads are not what this looks at).
TSAN_LABELS ?= ^(server|net|engine)$$
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DBW_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target server_tests net_tests engine_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) -L '$(TSAN_LABELS)'

# Each libFuzzer target for FUZZ_SECONDS (a clang build with AddressSanitizer in $(FUZZ_BUILD); the
# libraries are also checked against their locking annotations there). New inputs go to
# $(FUZZ_BUILD)/corpus/<name>, crashes to $(FUZZ_BUILD)/crash-<name>-*; FUZZ_TARGETS picks some.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= line http content map engine
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DBW_FUZZ=ON -DBW_TESTS=OFF -DBW_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
		./$(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_BUILD)/crash-$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# clang-tidy with the checks of .clang-tidy over every source file of src/ (a compile database from a
# clang configuration in $(TIDY_BUILD)); fails on any finding.
tidy: deps
	cmake -S . -B $(TIDY_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBW_TESTS=OFF $(CMAKE_FLAGS)
	run-clang-tidy -quiet -p $(TIDY_BUILD) -j $(JOBS) '$(CURDIR)/src/.*\.cpp$$'

run: build
	@echo "Game server: TCP on port 7777, website and API on http://127.0.0.1:8080/ (browser game: /graj)."
	@echo "Console client: ./$(BUILD)/brightwick --console --connect 127.0.0.1:7777   (Ctrl+C stops the server)"
	./$(BUILD)/brightwick $(RUN_ARGS)

demo: build
	./$(BUILD)/brightwick --console --demo

# The local demo game in the desktop window (needs a graphical session).
desktop: build
	./$(BUILD)/brightwick --demo

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

format:
	clang-format -i $(FORMAT_FILES)

format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_FILES)

bench: build
	./$(BUILD)/store_bench
	./$(BUILD)/engine_bench
	./$(BUILD)/world_bench
	./$(BUILD)/cycle_bench
	./$(BUILD)/request_cost
	xvfb-run -a ./$(BUILD)/desktop_bench
	./$(BUILD)/sound_bench
	xvfb-run -a ./$(BUILD)/neon_bench
	./$(BUILD)/server_bench

# The release package for players: a Release build packed by CPack into
# $(RELEASE_BUILD)/Brightwick-Linux-VERSION.tar.gz; put it into the server's "downloads" folder to serve it.
RELEASE_BUILD ?= build-release
package: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBW_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target brightwick
	cd $(RELEASE_BUILD) && cpack -G TGZ
	@ls -l $(RELEASE_BUILD)/Brightwick-Linux-*.tar.gz

# Plays seeded clubs with fixed strategies for 60 nights on the shipped content (BALANCE_ARGS to vary).
balance: build
	./$(BUILD)/balance $(BALANCE_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(TIDY_BUILD) $(RELEASE_BUILD)
