# The folder sync engine, its developer tool, tests, simulation and benchmarks.
if(TARGET corvella_store)
  pkg_check_modules(CORVELLA_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  file(GLOB CORVELLA_SYNC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/src/sync/*.cpp)
  add_library(corvella_sync STATIC ${CORVELLA_SYNC_SOURCES})
  target_include_directories(corvella_sync PUBLIC ${CMAKE_SOURCE_DIR}/desktop/src)
  target_link_libraries(corvella_sync PUBLIC corvella_store PRIVATE PkgConfig::CORVELLA_GIO)
endif()

if(TARGET corvella_sync)
  foreach(suite rules files merge cycle commands)
    if(EXISTS ${CMAKE_SOURCE_DIR}/desktop/tests/sync_${suite}_test.cpp)
      corvella_gtest(sync_${suite}_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/sync_${suite}_test.cpp
                     LIBS corvella_sync LABELS sync)
      target_include_directories(sync_${suite}_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
    endif()
  endforeach()
endif()

if(TARGET corvella_sync)
  add_executable(corvella-sync ${CMAKE_SOURCE_DIR}/tools/sync/corvella_sync.cpp)
  target_link_libraries(corvella-sync PRIVATE corvella_sync)
endif()

if(TARGET corvella_sync)
  add_executable(sync_sim ${CMAKE_SOURCE_DIR}/desktop/tests/sync_sim/sync_sim.cpp)
  target_include_directories(sync_sim PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
  target_link_libraries(sync_sim PRIVATE corvella_sync)
  add_test(NAME sync_sim COMMAND sync_sim)
  set_tests_properties(sync_sim PROPERTIES LABELS "sync;simulation" TIMEOUT 900)
endif()

if(TARGET corvella_sync)
  add_executable(sync_bench ${CMAKE_SOURCE_DIR}/desktop/bench/sync_bench.cpp ${CMAKE_SOURCE_DIR}/desktop/bench/bench_main.cpp)
  target_include_directories(sync_bench PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
  target_link_libraries(sync_bench PRIVATE corvella_sync benchmark::benchmark)
endif()

# corvella-host saving palettes while sync cycles run on the same store.
if(TARGET corvella_sync AND TARGET corvella-host)
  corvella_gtest(sync_two_process_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/sync_two_process_test.cpp
                 LIBS corvella_sync LABELS "sync;process")
  target_include_directories(sync_two_process_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
  target_compile_definitions(sync_two_process_test PRIVATE CORVELLA_HOST_BINARY="$<TARGET_FILE:corvella-host>"
                                                          CORVELLA_SYNC_BINARY="$<TARGET_FILE:corvella-sync>")
  add_dependencies(sync_two_process_test corvella-host corvella-sync)
  set_tests_properties(sync_two_process_test PROPERTIES TIMEOUT 300)
endif()

# Power cuts and failing writes during a store save, the host's save and a sync cycle.
if(TARGET corvella_sync AND TARGET corvella_host_core)
  corvella_gtest(store_power_cut_test
    SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/store_power_cut_test.cpp
            ${CMAKE_SOURCE_DIR}/desktop/tests/store/recording_file_system.cpp
    LIBS corvella_sync corvella_host_core LABELS store)
  target_include_directories(store_power_cut_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
  set_tests_properties(store_power_cut_test PROPERTIES TIMEOUT 300)
endif()

# The real corvella-sync against a hostile sync folder.
if(TARGET corvella-sync)
  corvella_gtest(sync_hostile_folder_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/sync_hostile_folder_test.cpp
                 LIBS corvella_sync LABELS "sync;process")
  target_include_directories(sync_hostile_folder_test PRIVATE ${CMAKE_SOURCE_DIR}/desktop/tests)
  target_compile_definitions(sync_hostile_folder_test PRIVATE CORVELLA_SYNC_BINARY="$<TARGET_FILE:corvella-sync>")
  add_dependencies(sync_hostile_folder_test corvella-sync)
  set_tests_properties(sync_hostile_folder_test PROPERTIES TIMEOUT 300)
endif()

# The sync folder's fuzz target, built with clang and sanitizers in a folder of its own, run for 30 s.
add_test(NAME sync_folder_fuzz COMMAND ${CMAKE_SOURCE_DIR}/desktop/fuzz/run_sync_fuzz.sh ${CMAKE_BINARY_DIR}/fuzz-sync 30)
set_tests_properties(sync_folder_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 900)
