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
if(EXISTS ${CMAKE_SOURCE_DIR}/web/test/e2e/files.test.js)
  corvella_node_test(web_files_e2e
    FILES test/e2e/files.test.js
    LABELS e2e
    TIMEOUT 300)
endif()
