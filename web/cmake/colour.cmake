# The page's colour engine: node unit suites and the image-extraction suite in Chromium.
corvella_node_test(web_colour_unit
  FILES test/unit/colour/
  TIMEOUT 120)
corvella_node_test(web_colour_browser
  FILES test/browser/colour/extraction.test.mjs
  LABELS browser
  TIMEOUT 180)
