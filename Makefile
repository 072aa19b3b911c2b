# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
CLANG_DIR := build/clang
CLANG_ASAN_DIR := build/clang-asan
TSAN_DIR := build/tsan
# The suites whose tests start threads, for ThreadSanitizer (a ctest regular expression over
# program.Suite names; "." runs all).
TSAN_TESTS ?= LockSection|FileStoreManager|PpmdCodecTest|StrFuncCompare|Registries|Sessions

.PHONY: all deps run test test-quick test-clang build-clang tsan crashtest bench bench-full build-test build-release \
  clean

all: build-release

deps:
	@bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON -DZAM_TESTS=ON -DZAM_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DZAM_SANITIZE=OFF -DZAM_TESTS=OFF -DZAM_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The sanitizer build (gcc) and the clang build with warnings as errors, then every test of the
# sanitizer build; ends with ctest's summary. This is what CI runs.
test: build-test build-clang
	@bash scripts/run-tests.sh $(TEST_DIR)

# The tests without the long ones (crash rounds, random models, generated statements): the quick loop.
test-quick: build-test
	@bash scripts/run-tests.sh $(TEST_DIR) -LE long

# The engine and the program compiled and linked by clang, warnings as errors (no sanitizers:
# it runs nothing). The tests' sources are left to `make test-clang`, which keeps CI's time on
# two cores within bounds.
build-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=OFF -DZAM_TESTS=OFF \
	  -DZAM_BENCH=OFF -DCMAKE_CXX_FLAGS=-Werror
	cmake --build $(CLANG_DIR) -j $(JOBS)

# The sanitizer build with clang, warnings as errors, and every test.
test-clang: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_SANITIZE=ON -DZAM_TESTS=ON \
	  -DZAM_BENCH=OFF -DCMAKE_CXX_FLAGS=-Werror
	cmake --build $(CLANG_ASAN_DIR) -j $(JOBS)
	@bash scripts/run-tests.sh $(CLANG_ASAN_DIR)

# ThreadSanitizer over the tests that start threads.
tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DZAM_TSAN=ON -DZAM_TESTS=ON -DZAM_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)
	@bash scripts/run-tests.sh $(TSAN_DIR) -R '$(TSAN_TESTS)'

run: build-release
	@bash scripts/run-app.sh $(RELEASE_DIR)

# The long tests at length: many rounds of kills, failing writes and power losses
# (ZAM_CRASH_ROUNDS), and many more generated statements per seed (ZAM_DIFF_STATEMENTS).
crashtest: build-test
	@ZAM_CRASH_ROUNDS=$${ZAM_CRASH_ROUNDS:-200} ZAM_DIFF_STATEMENTS=$${ZAM_DIFF_STATEMENTS:-20000} \
	  bash scripts/run-tests.sh $(TEST_DIR) -L long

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
