# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release

.PHONY: all deps run test bench bench-full build-test build-release clean

all: build-release

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON -DZAM_TESTS=ON -DZAM_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DZAM_SANITIZE=OFF -DZAM_TESTS=OFF -DZAM_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test: build-test
	@bash scripts/run-tests.sh $(TEST_DIR)

run: build-release
	@bash scripts/run-app.sh $(RELEASE_DIR)

# The flush crash tests at length: many rounds of kills, failing writes and power losses.
crashtest: build-test
	ZAM_CRASH_ROUNDS=$${ZAM_CRASH_ROUNDS:-200} $(TEST_DIR)/tests/test_table --gtest_filter='*FlushAtomicity*'
	ZAM_CRASH_ROUNDS=$${ZAM_CRASH_ROUNDS:-200} $(TEST_DIR)/tests/test_storage --gtest_filter='JournalledDiskIO*:RollbackJournal*'

bench: build-release
	@bash scripts/run-bench.sh $(RELEASE_DIR)

# The table benchmark also at a million records (several minutes more).
bench-full: build-release
	@ZAM_BENCH_SIZES=10k,100k,1M bash scripts/run-bench.sh $(RELEASE_DIR)

clean:
	rm -rf build
