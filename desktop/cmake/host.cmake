# corvella-host (the browser extension's native-messaging host), its core library, tests,
# fuzzer and benchmark; the store watcher's tests.
set(CORVELLA_HOST_DIR ${CMAKE_SOURCE_DIR}/desktop/src/bin/corvella_host)

add_library(corvella_host_core STATIC
  ${CORVELLA_HOST_DIR}/framing.cpp
  ${CORVELLA_HOST_DIR}/host_store.cpp
  ${CORVELLA_HOST_DIR}/palette_merge.cpp
  ${CORVELLA_HOST_DIR}/requests.cpp
  ${CORVELLA_HOST_DIR}/host_loop.cpp)
target_link_libraries(corvella_host_core PUBLIC corvella_store Threads::Threads)

add_executable(corvella-host ${CORVELLA_HOST_DIR}/main.cpp)
target_link_libraries(corvella-host PRIVATE corvella_host_core)
