#!/usr/bin/python3
# The floor of the idle benchmark: a bare WebKitGTK window painted the way the program paints
# its bar (composited mode with CPU-painted layers, transparent RGBA window, clear background),
# showing a static page of the bar's size. Run with Debian's own python3 (python3-gi and
# gir1.2-webkit2-4.1).
import os
import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gdk, Gtk, WebKit2  # noqa: E402

PAGE = """<!DOCTYPE html><html><body style="margin:0;background:transparent">
<div style="position:absolute;left:24px;top:24px;width:620px;height:48px;border-radius:12px;
background:#fff;box-shadow:0 4px 12px rgba(0,0,0,.15)"></div></body></html>"""

os.environ.setdefault('WEBKIT_SKIA_ENABLE_CPU_RENDERING', '1')
window = Gtk.Window(title='Bare web view')
window.set_default_size(720, 120)
window.set_decorated(False)
window.set_app_paintable(True)
visual = window.get_screen().get_rgba_visual()
if visual is not None:
    window.set_visual(visual)
settings = WebKit2.Settings()
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
view = WebKit2.WebView.new_with_settings(settings)
clear = Gdk.RGBA()
clear.red = clear.green = clear.blue = clear.alpha = 0.0
view.set_background_color(clear)
view.load_html(PAGE, 'about:blank')
window.add(view)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
