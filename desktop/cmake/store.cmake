# The store library: JSON rules, records, store file, locks, hashes and platform forms.
file(GLOB CORVELLA_STORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/desktop/src/json/*.cpp
  ${CMAKE_SOURCE_DIR}/desktop/src/storage/*.cpp
  ${CMAKE_SOURCE_DIR}/desktop/src/platform/*.cpp
  ${CMAKE_SOURCE_DIR}/desktop/src/platform/posix/*.cpp)
add_library(corvella_store STATIC ${CORVELLA_STORE_SOURCES})
target_include_directories(corvella_store PUBLIC ${CMAKE_SOURCE_DIR}/desktop/src)
target_link_libraries(corvella_store PUBLIC nlohmann_json::nlohmann_json simdjson::simdjson PkgConfig::SODIUM Threads::Threads)
target_link_libraries(corvella_store PRIVATE OpenSSL::Crypto ICU::uc PkgConfig::ZSTD)

# Test driver for the store of $XDG_DATA_HOME.
add_executable(corvella-storetool ${CMAKE_SOURCE_DIR}/tools/storetool/main.cpp)
target_link_libraries(corvella-storetool PRIVATE corvella_store)

# Unit suites of the store library.
find_program(CORVELLA_PYTHON3 python3 REQUIRED)
corvella_gtest(json_writer_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/json_writer_test.cpp LIBS corvella_store)
target_compile_definitions(json_writer_test PRIVATE CORVELLA_PYTHON="${CORVELLA_PYTHON3}")
corvella_gtest(json_reader_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/json_reader_test.cpp LIBS corvella_store)
corvella_gtest(store_text_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/store_text_test.cpp LIBS corvella_store)
corvella_gtest(storage_records_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_records_test.cpp LIBS corvella_store)
corvella_gtest(storage_file_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_file_test.cpp LIBS corvella_store)
target_include_directories(storage_file_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
corvella_gtest(storage_access_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_access_test.cpp LIBS corvella_store)
target_include_directories(storage_access_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
corvella_gtest(storage_hash_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_hash_test.cpp LIBS corvella_store)
corvella_gtest(storage_upper_case_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_upper_case_test.cpp
  LIBS corvella_store ICU::uc)
target_compile_definitions(storage_upper_case_test PRIVATE CORVELLA_PYTHON="${CORVELLA_PYTHON3}")
corvella_gtest(storage_sync_config_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_sync_config_test.cpp LIBS corvella_store)
target_include_directories(storage_sync_config_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
corvella_gtest(platform_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/platform_test.cpp LIBS corvella_store)
target_include_directories(platform_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)

# Process tests: two processes on one store, and a writer killed at random moments.
find_program(CORVELLA_FLOCK flock REQUIRED)
add_executable(store_crash_writer ${CMAKE_SOURCE_DIR}/desktop/tests/store/crash_writer.cpp)
target_include_directories(store_crash_writer PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
target_link_libraries(store_crash_writer PRIVATE corvella_store)
corvella_gtest(storage_process_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/storage_process_test.cpp LIBS corvella_store)
target_include_directories(storage_process_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
target_compile_definitions(storage_process_test PRIVATE
  CORVELLA_FLOCK="${CORVELLA_FLOCK}"
  CORVELLA_STORETOOL="$<TARGET_FILE:corvella-storetool>"
  CORVELLA_CRASH_WRITER="$<TARGET_FILE:store_crash_writer>")
add_dependencies(storage_process_test corvella-storetool store_crash_writer)
set_tests_properties(storage_process_test PROPERTIES TIMEOUT 180 LABELS "process;store")

# The Win32 forms of the platform calls, compiled with mingw-w64 (compile only).
add_test(NAME store_win32_cross_check COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-win32-store)
set_tests_properties(store_win32_cross_check PROPERTIES TIMEOUT 900 LABELS "cross;store")

# Benchmark of the store's transactions (built, not run by CTest).
add_executable(store_bench ${CMAKE_SOURCE_DIR}/desktop/bench/store_bench.cpp ${CMAKE_SOURCE_DIR}/desktop/bench/bench_main.cpp)
target_link_libraries(store_bench PRIVATE corvella_store benchmark::benchmark)

# The floor of the tool's commands as a process of its own (whole-process timing; not run by CTest).
add_executable(store_floor ${CMAKE_SOURCE_DIR}/desktop/bench/store_floor.cpp)
target_link_libraries(store_floor PRIVATE corvella_store)
