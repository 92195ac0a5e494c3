# The page: platform adapter, start-up, window controller and the bar.
corvella_node_test(web_page_unit
  FILES test/unit/bar
  TIMEOUT 120)
corvella_node_test(web_page_browser
  FILES test/browser/bar
  LABELS browser
  TIMEOUT 400)
if(EXISTS ${CMAKE_SOURCE_DIR}/web/test/e2e/bar.test.js)
  corvella_node_test(web_page_e2e
    FILES test/e2e/bar.test.js
    LABELS e2e
    TIMEOUT 300)
endif()
# The bar's own panels, one suite per file so they run side by side: the switcher, the colour
# editor, the swap with the overflow panel, and the groups editor with minimising and drops.
foreach(part switcher editor swap-overflow groups-minimise-drops)
  string(REPLACE "-" "_" suite ${part})
  corvella_node_test(web_bar_${suite}_browser
    FILES test/browser/bar-panels/${part}.test.mjs
    LABELS browser
    TIMEOUT 240)
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/web/test/e2e/palette-bar.test.js)
  corvella_node_test(web_palette_bar_e2e
    FILES test/e2e/palette-bar.test.js
    LABELS e2e
    TIMEOUT 300)
endif()
# Sync with another computer played by corvella-sync; two computers' stores completed by the page.
corvella_node_test(web_sync_e2e
  FILES test/e2e/sync.test.js
  LABELS e2e
  TIMEOUT 300)
corvella_node_test(web_sync_two_computers
  FILES test/sync/two-computers.test.mjs
  LABELS sync
  TIMEOUT 180)
# Odd and damaged stores written by hand, before start and while the program runs.
corvella_node_test(web_damage_e2e
  FILES test/e2e/damage.test.js
  LABELS e2e
  TIMEOUT 300)
# A notice about the store under a bar at the bottom of the screen: whole on the screen, the bar left in place.
corvella_node_test(web_notices_e2e
  FILES test/e2e/notices.test.js
  LABELS e2e
  TIMEOUT 500)
if(EXISTS ${CMAKE_SOURCE_DIR}/web/test/e2e/files.test.js)
  corvella_node_test(web_files_e2e
    FILES test/e2e/files.test.js
    LABELS e2e
    TIMEOUT 300)
endif()
