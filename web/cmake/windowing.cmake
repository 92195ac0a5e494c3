# The bar window's controller: pure rules, the page in Chromium with the fake shell, and the real program.
corvella_node_test(web_windowing_unit
  FILES test/unit/windowing
  TIMEOUT 60)
corvella_node_test(web_windowing_browser
  FILES test/browser/windowing
  LABELS browser
  TIMEOUT 480)
corvella_node_test(web_windowing_e2e
  FILES test/e2e/windowing.test.js
  LABELS e2e
  TIMEOUT 400)
# The bar at rest in the real program: no measuring pass and no animation frame while nothing happens.
corvella_node_test(web_rest_e2e
  FILES test/e2e/rest.test.js
  LABELS e2e
  TIMEOUT 400)
