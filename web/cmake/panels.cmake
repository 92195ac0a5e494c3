# Panels and settings: link and file codecs and text rules under node, the panels in Chromium,
# and the real program under Xvfb.
corvella_node_test(web_panels_unit
  FILES test/unit/panels/
  TIMEOUT 120)
# One suite per file, so that they run side by side.
foreach(part settings links-files creation)
  corvella_node_test(web_panels_browser_${part}
    FILES test/browser/panels/${part}.test.mjs
    LABELS browser
    TIMEOUT 300)
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/web/test/e2e/panels.test.js)
  corvella_node_test(web_panels_e2e
    FILES test/e2e/panels.test.js
    LABELS e2e
    TIMEOUT 300)
endif()
