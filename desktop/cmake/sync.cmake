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
