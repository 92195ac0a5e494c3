# corvella-host (the browser extension's native-messaging host), its core library, tests,
# fuzzer and benchmark; the store watcher's tests.
set(CORVELLA_HOST_DIR ${CMAKE_SOURCE_DIR}/desktop/src/bin/corvella_host)

add_library(corvella_host_core STATIC
  ${CORVELLA_HOST_DIR}/framing.cpp
  ${CORVELLA_HOST_DIR}/host_store.cpp
  ${CORVELLA_HOST_DIR}/host_store_cache.cpp
  ${CORVELLA_HOST_DIR}/palette_merge.cpp
  ${CORVELLA_HOST_DIR}/requests.cpp
  ${CORVELLA_HOST_DIR}/host_loop.cpp)
target_link_libraries(corvella_host_core PUBLIC corvella_store Threads::Threads)

add_executable(corvella-host ${CORVELLA_HOST_DIR}/main.cpp)
target_link_libraries(corvella-host PRIVATE corvella_host_core)

# Process tests: the real program over pipes, with the store tool as the second writer.
corvella_gtest(host_process_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/host_process_test.cpp
  LIBS nlohmann_json::nlohmann_json LABELS process)
target_compile_definitions(host_process_test PRIVATE
  CORVELLA_HOST_BINARY="$<TARGET_FILE:corvella-host>"
  CORVELLA_STORETOOL_BINARY="$<TARGET_FILE:corvella-storetool>")
add_dependencies(host_process_test corvella-host corvella-storetool)
set_tests_properties(host_process_test PROPERTIES TIMEOUT 300)

# A misbehaving browser: a flood of 4 MiB frames against a locked store, ids that clash.
corvella_gtest(host_hostile_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/host_hostile_test.cpp
  LIBS nlohmann_json::nlohmann_json LABELS process)
target_compile_definitions(host_hostile_test PRIVATE CORVELLA_HOST_BINARY="$<TARGET_FILE:corvella-host>")
add_dependencies(host_hostile_test corvella-host)

corvella_gtest(host_core_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/host_core_test.cpp
  LIBS corvella_host_core)
target_compile_definitions(host_core_test PRIVATE CORVELLA_HOST_BINARY="$<TARGET_FILE:corvella-host>")

# The host's store kept in memory between requests, against a host that reads it afresh.
corvella_gtest(host_store_cache_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/host_store_cache_test.cpp
  LIBS corvella_host_core)
target_compile_definitions(host_store_cache_test PRIVATE CORVELLA_HOST_BINARY="$<TARGET_FILE:corvella-host>")

# The folder watcher and the store watcher.
corvella_gtest(watcher_folder_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/watcher_folder_test.cpp
  LIBS corvella_store)
corvella_gtest(watcher_store_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/watcher_store_test.cpp
  LIBS corvella_store LABELS process)
target_compile_definitions(watcher_store_test PRIVATE
  CORVELLA_STORETOOL_BINARY="$<TARGET_FILE:corvella-storetool>")
add_dependencies(watcher_store_test corvella-storetool)

# The fuzz target is built with clang and sanitizers in a folder of its own, then run for 40 s.
add_test(NAME host_fuzz COMMAND ${CMAKE_SOURCE_DIR}/desktop/fuzz/run_fuzz.sh ${CMAKE_BINARY_DIR}/fuzz 40)
set_tests_properties(host_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 900)

# A real browser: Chromium loads the test extension, which talks to corvella-host.
corvella_node_test(host_native_messaging FILES test/extension/host_native.test.mjs TIMEOUT 180 LABELS browser)

# Benchmark of the host over pipes (run by hand: build/host_bench).
add_executable(host_bench ${CMAKE_SOURCE_DIR}/desktop/bench/host_bench.cpp ${CMAKE_SOURCE_DIR}/desktop/bench/bench_main.cpp)
target_include_directories(host_bench PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
target_link_libraries(host_bench PRIVATE corvella_host_core benchmark::benchmark nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(host_bench PRIVATE CORVELLA_HOST_BINARY="$<TARGET_FILE:corvella-host>")
add_dependencies(host_bench corvella-host)

# The Win32 form of the folder watcher cannot run here; the cross compiler checks that it builds.
find_program(CORVELLA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(CORVELLA_MINGW_CXX)
  add_test(NAME watcher_win32_build
           COMMAND ${CORVELLA_MINGW_CXX} -std=c++20 -Wall -Wextra -Werror -fsyntax-only
                   -I${CMAKE_SOURCE_DIR}/desktop/src
                   ${CMAKE_SOURCE_DIR}/desktop/src/platform/win32/folder_watcher.cpp)
  set_tests_properties(watcher_win32_build PROPERTIES LABELS "win32")
endif()
