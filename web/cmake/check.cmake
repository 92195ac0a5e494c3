# Palette check: rules, fixes and roles under node, the Check button and panel in Chromium.
corvella_node_test(web_check_unit
  FILES test/unit/check
  TIMEOUT 300)
corvella_node_test(web_check_browser
  FILES test/browser/check
  LABELS browser
  TIMEOUT 300)
