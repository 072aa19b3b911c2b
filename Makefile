# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
CLANG_DIR := build/clang
TSAN_DIR := build/tsan
# The tests that start threads, for ThreadSanitizer (a ctest regular expression; "." runs all).
TSAN_TESTS ?= LockSection|FileStoreManager|PpmdCodecTest.Concurrent|StrFuncCompare.NeverWritesItsArguments|Registries.Threads|Sessions.TheEngineLock

.PHONY: all deps run test test-clang tsan bench bench-full build-test build-release clean

all: build-release

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON -DZAM_TESTS=ON -DZAM_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DZAM_SANITIZE=OFF -DZAM_TESTS=OFF -DZAM_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Every source parsed by clang as well, then every test of the sanitizer build; ends with ctest's summary.
test: build-test
	@python3 scripts/clang-check.py $(TEST_DIR) $(JOBS)
	@bash scripts/run-tests.sh $(TEST_DIR)

# The sanitizer build with clang, warnings as errors, and every test.
test-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON -DZAM_TESTS=ON \
	  -DZAM_BENCH=OFF -DCMAKE_CXX_FLAGS=-Werror
	cmake --build $(CLANG_DIR) -j $(JOBS)
	@bash scripts/run-tests.sh $(CLANG_DIR)

# ThreadSanitizer over the tests that start threads.
tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_TSAN=ON -DZAM_TESTS=ON -DZAM_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)
	@bash scripts/run-tests.sh $(TSAN_DIR) '$(TSAN_TESTS)'

run: build-release
	@bash scripts/run-app.sh $(RELEASE_DIR)

# The flush crash tests at length: many rounds of kills, failing writes and power losses.
crashtest: build-test
	ZAM_CRASH_ROUNDS=$${ZAM_CRASH_ROUNDS:-200} $(TEST_DIR)/tests/test_table --gtest_filter='*FlushAtomicity*'
	ZAM_CRASH_ROUNDS=$${ZAM_CRASH_ROUNDS:-200} $(TEST_DIR)/tests/test_storage --gtest_filter='JournalledDiskIO*:RollbackJournal*'
	ZAM_CRASH_ROUNDS=$${ZAM_CRASH_ROUNDS:-200} $(TEST_DIR)/tests/test_table --gtest_filter='*TableChangeAtomicity*:*TableChangeWorstOrder*'

# The fuzzing of statements and filter texts at length (ZAM_FUZZ_SEED picks another seed).
.PHONY: fuzz
fuzz: build-test
	ZAM_FUZZ_ROUNDS=$${ZAM_FUZZ_ROUNDS:-5000} $(TEST_DIR)/tests/test_sql --gtest_filter='TextFuzz.*'

bench: build-release
	@bash scripts/run-bench.sh $(RELEASE_DIR)

# The table benchmark also at a million records (several minutes more).
bench-full: build-release
	@ZAM_BENCH_SIZES=10k,100k,1M bash scripts/run-bench.sh $(RELEASE_DIR)

clean:
	rm -rf build
