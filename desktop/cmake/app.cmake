# The desktop program: configuration, command layer, web-view shell, the embedded page.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage xfixes)
find_program(CORVELLA_NODE node REQUIRED)

set(APP_SRC ${CMAKE_SOURCE_DIR}/desktop/src)

# Build-time tool: embeds a web folder, Brotli-compressed, with the script's CSP hash.
add_executable(corvella_embed ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp)
target_link_libraries(corvella_embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

add_library(corvella_config STATIC
  ${CMAKE_SOURCE_DIR}/desktop/config/app_config.cpp
  ${CMAKE_SOURCE_DIR}/desktop/config/permissions.cpp)
target_include_directories(corvella_config PUBLIC ${CMAKE_SOURCE_DIR}/desktop ${APP_SRC})
target_link_libraries(corvella_config PUBLIC nlohmann_json::nlohmann_json)

# The window operations' argument checks: pure, shared by the X11 and Win32 forms.
add_library(corvella_window_checks STATIC ${APP_SRC}/shell/window_checks.cpp)
target_include_directories(corvella_window_checks PUBLIC ${APP_SRC})

add_library(corvella_commands STATIC
  ${APP_SRC}/app/arg_readers.cpp
  ${APP_SRC}/app/commands.cpp
  ${APP_SRC}/links/palette_inbox.cpp
  ${APP_SRC}/app/storage_commands.cpp)
target_link_libraries(corvella_commands PUBLIC corvella_store Threads::Threads)
if(TARGET corvella_sync)
  target_link_libraries(corvella_commands PUBLIC corvella_sync)
  target_compile_definitions(corvella_commands PUBLIC CORVELLA_HAVE_SYNC=1)
endif()

add_library(corvella_shell STATIC
  ${APP_SRC}/shell/assets.cpp
  ${APP_SRC}/shell/page_call.cpp
  ${APP_SRC}/shell/reply.cpp
  ${APP_SRC}/shell/delivered_answers.cpp
  ${APP_SRC}/shell/sealed_text.cpp
  ${APP_SRC}/shell/write_scope.cpp
  ${APP_SRC}/shell/dialog_request.cpp
  ${APP_SRC}/shell/resting_pointer.cpp
  ${APP_SRC}/shell/web_shell.cpp
  ${APP_SRC}/shell/bar_window.cpp
  ${APP_SRC}/shell/asset_scheme.cpp
  ${APP_SRC}/shell/page_bridge.cpp
  ${APP_SRC}/shell/builtin_operations.cpp
  ${APP_SRC}/shell/file_dialogs.cpp
  ${APP_SRC}/shell/screens_box.cpp
  ${APP_SRC}/shell/x11_window.cpp
  ${APP_SRC}/shell/x11_window_operations.cpp
  ${APP_SRC}/shell/window_shape_upkeep.cpp
  ${APP_SRC}/shell/compositor_frames.cpp
  ${APP_SRC}/shell/screen_pixels.cpp
  ${APP_SRC}/shell/portal_color_picker.cpp
  ${APP_SRC}/shell/screen_eyedropper.cpp
  ${APP_SRC}/shell/dropped_file.cpp
  ${APP_SRC}/shell/file_drops.cpp)
target_link_libraries(corvella_shell PUBLIC corvella_config corvella_store corvella_window_checks PkgConfig::GTK3
                      PkgConfig::WEBKIT PkgConfig::BROTLI PkgConfig::X11 PkgConfig::XEXT PkgConfig::XDAMAGE)

# The program's library in the page's web process: takes big answers from a sealed memory file
# and hands them to the page. Found in the web-extensions folder beside the program.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(corvella_answer_receiver MODULE ${APP_SRC}/shell/page_extension/answer_receiver.cpp
  ${APP_SRC}/shell/sealed_text.cpp)
target_include_directories(corvella_answer_receiver PRIVATE ${APP_SRC})
target_link_libraries(corvella_answer_receiver PRIVATE PkgConfig::WEBKIT_EXTENSION)
set_target_properties(corvella_answer_receiver PROPERTIES
  OUTPUT_NAME corvella-answer-receiver
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions
  CXX_VISIBILITY_PRESET hidden)

# The shell services' parts that need no window: URL rules, links, registrations, the
# single-instance claim, the shortcut's press rule, the update verifier.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
add_library(corvella_services STATIC
  ${APP_SRC}/links/url_text.cpp
  ${APP_SRC}/links/navigation_guard.cpp
  ${APP_SRC}/links/deep_links.cpp
  ${APP_SRC}/registration/desktop_entry.cpp
  ${APP_SRC}/registration/autostart.cpp
  ${APP_SRC}/registration/scheme_registration.cpp
  ${APP_SRC}/registration/program_path.cpp
  ${APP_SRC}/links/single_instance.cpp
  ${APP_SRC}/registration/native_host_registration.cpp
  ${APP_SRC}/updates/update_settings.cpp
  ${APP_SRC}/tray/toggle_press_rule.cpp
  ${APP_SRC}/updates/minisign.cpp
  ${APP_SRC}/updates/update_manifest.cpp
  ${APP_SRC}/updates/update_install.cpp
  ${APP_SRC}/updates/https_fetch.cpp)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(corvella_services PUBLIC corvella_commands corvella_config PkgConfig::GLIB PkgConfig::CURL
                      PkgConfig::SODIUM)

add_library(corvella_app STATIC
  ${APP_SRC}/app/app.cpp
  ${APP_SRC}/tray/bar_visibility.cpp
  ${APP_SRC}/tray/tray.cpp
  ${APP_SRC}/tray/toggle_shortcut.cpp
  ${APP_SRC}/updates/updater.cpp
  ${APP_SRC}/app/services.cpp
  ${APP_SRC}/app/work_queue.cpp)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
target_link_libraries(corvella_app PUBLIC corvella_commands corvella_services corvella_shell PkgConfig::DBUSMENU)
add_dependencies(corvella_app corvella_answer_receiver)  # every build of the program finds it beside itself

# corvella_page(NAME OUT_DIR SYMBOL [PAGE entry.js HTML index.html]): builds a page with
# web/build.mjs into OUT_DIR and embeds it as SYMBOL in ${NAME}.cpp.
file(GLOB_RECURSE CORVELLA_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/src/*.js ${CMAKE_SOURCE_DIR}/web/src/*.css ${CMAKE_SOURCE_DIR}/web/windows/*.css)
function(corvella_page name out_dir symbol)
  cmake_parse_arguments(ARG "" "PAGE;HTML" "DEPENDS" ${ARGN})
  set(extra)
  if(ARG_PAGE)
    list(APPEND extra --page ${ARG_PAGE})
  endif()
  if(ARG_HTML)
    list(APPEND extra --html ${ARG_HTML})
  else()
    set(ARG_HTML ${CMAKE_SOURCE_DIR}/web/index.html)
  endif()
  set(stamp ${out_dir}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CORVELLA_NODE} ${CMAKE_SOURCE_DIR}/web/build.mjs --out ${out_dir} ${extra}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/build.mjs ${ARG_HTML} ${CORVELLA_WEB_SOURCES} ${ARG_PAGE} ${ARG_DEPENDS}
    COMMENT "Building the page into ${out_dir}"
    VERBATIM)
  set(generated ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND $<TARGET_FILE:corvella_embed> ${out_dir} ${generated} ${symbol} /app.bundled.js
    DEPENDS ${stamp} corvella_embed
    COMMENT "Embedding ${out_dir}"
    VERBATIM)
  set(${name}_SOURCE ${generated} PARENT_SCOPE)
endfunction()

corvella_page(page_assets ${CMAKE_BINARY_DIR}/web/dist kEmbeddedAssets)
add_executable(corvella ${APP_SRC}/bin/corvella/main.cpp ${page_assets_SOURCE})
target_link_libraries(corvella PRIVATE corvella_app)

# A test build of the program that serves the probe page instead of the bar.
corvella_page(probe_assets ${CMAKE_BINARY_DIR}/probe/dist kEmbeddedAssets
  PAGE ${CMAKE_SOURCE_DIR}/web/test/probe/probe.js
  HTML ${CMAKE_SOURCE_DIR}/web/test/probe/index.html)
add_executable(corvella-probe ${APP_SRC}/bin/corvella/main.cpp ${probe_assets_SOURCE})
target_link_libraries(corvella-probe PRIVATE corvella_app)

# The test build for the services' process tests: a page that records events, and update
# settings from the environment.
corvella_page(services_probe_assets ${CMAKE_BINARY_DIR}/services-probe/dist kEmbeddedAssets
  PAGE ${CMAKE_SOURCE_DIR}/web/test/services-probe/probe.js
  HTML ${CMAKE_SOURCE_DIR}/web/test/services-probe/index.html)
add_executable(corvella-services-probe ${CMAKE_SOURCE_DIR}/tools/services_probe/main.cpp ${services_probe_assets_SOURCE})
target_link_libraries(corvella-services-probe PRIVATE corvella_app)

# Unit tables.
corvella_gtest(app_config_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_config_test.cpp
  LIBS corvella_config PkgConfig::SODIUM)
corvella_gtest(app_write_scope_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_write_scope_test.cpp
  LIBS corvella_shell)
corvella_gtest(app_dialog_request_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_dialog_request_test.cpp
  LIBS corvella_shell)
corvella_gtest(app_reply_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_reply_test.cpp
  LIBS corvella_shell)
corvella_gtest(app_delivered_answers_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_delivered_answers_test.cpp
  LIBS corvella_shell)
corvella_gtest(app_page_call_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_page_call_test.cpp
  LIBS corvella_shell corvella_commands)
corvella_gtest(app_dropped_file_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_dropped_file_test.cpp
  LIBS corvella_shell)
corvella_gtest(app_window_checks_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_window_checks_test.cpp
  LIBS corvella_window_checks)
# The bar window's shape on an Xvfb of the test's own.
corvella_gtest(app_x11_window_shape_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_x11_window_shape_test.cpp
  LIBS corvella_shell)
corvella_gtest(app_commands_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_commands_test.cpp
  LIBS corvella_commands)
corvella_gtest(app_assets_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_assets_test.cpp ${page_assets_SOURCE}
  LIBS corvella_shell PkgConfig::SODIUM)
target_compile_definitions(app_assets_test PRIVATE CORVELLA_PAGE_DIR="${CMAKE_BINARY_DIR}/web/dist")

# The real program under Xvfb: window properties, the probe page, the policy, WebDriver.
corvella_node_test(app_e2e FILES test/e2e/shell.test.js TIMEOUT 300 LABELS e2e)
set_tests_properties(app_e2e PROPERTIES RESOURCE_LOCK xdisplay)
# Hostile calls on the page bridge, against the real program.
corvella_node_test(app_bridge_e2e FILES test/e2e/bridge_limits.test.js TIMEOUT 180 LABELS e2e)
# A big store answer delivered into the page: the same values, handed to our own page only.
corvella_node_test(app_big_answer_e2e FILES test/e2e/big_answer.test.js TIMEOUT 300 LABELS e2e)
# The shell services on the real program: single instance, palette links, host manifests,
# tray, shortcut and updates.
corvella_node_test(app_services_e2e FILES test/e2e/services.test.js LABELS e2e TIMEOUT 400)
corvella_node_test(app_updates_e2e FILES test/e2e/updates.test.js LABELS e2e TIMEOUT 300)
corvella_gtest(app_services_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/tests/app_services_test.cpp
  LIBS corvella_services)
target_compile_definitions(app_services_test PRIVATE
  CORVELLA_URL_CASES="${CMAKE_SOURCE_DIR}/desktop/tests/data/url_cases.json"
  CORVELLA_INSTANCE_PROBE="$<TARGET_FILE:instance_probe>")
# One start of the single-instance guard per process, and a squatter on abstract socket names.
add_executable(instance_probe ${CMAKE_SOURCE_DIR}/tools/instance_probe/main.cpp)
target_link_libraries(instance_probe PRIVATE corvella_services)
add_dependencies(app_services_test instance_probe)
add_executable(key_grabber ${CMAKE_SOURCE_DIR}/tools/key_grabber/main.cpp)
target_link_libraries(key_grabber PRIVATE PkgConfig::X11)
# Grabs the whole screen again and again and counts black pixels (the bar window's paint tests).
add_executable(screen_grabber ${CMAKE_SOURCE_DIR}/tools/screen_grabber/main.cpp)
target_link_libraries(screen_grabber PRIVATE PkgConfig::X11)
# Another X client for the real-program tests: a window of one colour, and a drag source of files.
add_executable(test_window ${CMAKE_SOURCE_DIR}/tools/test_window/main.cpp)
target_link_libraries(test_window PRIVATE PkgConfig::GTK3)
# A desktop portal that offers only the colour picker, answering picks as it is told.
add_executable(fake_portal ${CMAKE_SOURCE_DIR}/tools/fake_portal/main.cpp)
target_link_libraries(fake_portal PRIVATE PkgConfig::GLIB)
add_executable(fake_tray_watcher ${CMAKE_SOURCE_DIR}/tools/fake_tray_watcher/main.cpp)
target_link_libraries(fake_tray_watcher PRIVATE PkgConfig::GLIB)
# The four native window commands in the real program, without and with a compositor.
corvella_node_test(app_window_e2e FILES test/e2e/window_commands.test.js TIMEOUT 300 LABELS e2e)
# Sizes and places far beyond the screens, sent through the page bridge, hold nothing up.
corvella_node_test(app_window_sizes_e2e FILES test/e2e/window_sizes.test.js TIMEOUT 300 LABELS e2e)
# The transparent window shows only what the page paints (captions, a toast, the Check panel).
corvella_node_test(app_paint_e2e FILES test/e2e/window_paint.test.js TIMEOUT 480 LABELS e2e)
# The bar window on a desktop without a compositor: veil, painted outline and input, workspaces.
corvella_node_test(app_desktop_e2e FILES test/e2e/window_desktop.test.js TIMEOUT 300 LABELS e2e)
set_tests_properties(app_desktop_e2e PROPERTIES RESOURCE_LOCK xdisplay)
# Without a compositor the bar window shows no black while it grows, lifts or is dragged.
corvella_node_test(app_no_black_e2e FILES test/e2e/window_no_black.test.js TIMEOUT 300 LABELS e2e)

# The screen eyedropper and files dragged in from another program (test_window), in the real program.
corvella_node_test(app_picks_drops_e2e FILES test/e2e/screen_picks_drops.test.js TIMEOUT 400 LABELS e2e)

# The Win32 form of the window operations builds for Windows (mingw-w64; compile and link).
add_test(NAME app_win32_shell_check COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-win32-shell)
set_tests_properties(app_win32_shell_check PROPERTIES TIMEOUT 300 LABELS "cross;app")

# Benchmarks' floor: a bare web view in the program's painting mode (start-up, the bridge).
add_executable(bare_web_view ${CMAKE_SOURCE_DIR}/desktop/bench/bare_web_view.cpp)
target_link_libraries(bare_web_view PRIVATE corvella_shell PkgConfig::GTK3 PkgConfig::WEBKIT)
add_dependencies(bare_web_view corvella_answer_receiver)
