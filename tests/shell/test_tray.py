"""The tray on a StatusNotifierItem desktop: the app's own item on the session bus, its
menu over dbusmenu, registration with the watcher (again after a restart); and a clean
start, without GTK or GDK criticals, on every kind of tray host."""
import os
import re
import unittest

from tests.support.desktop import App, Desktop, Shot, wait_for

ITEM_PATH = "/StatusNotifierItem"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
# The page's title in English, which it gives the tray as its tooltip and title.
ENGLISH_TITLE = "Tarnly — Window Hider"


def menu_labels(layout):
    """The labels of the menu's items, in order, from GetLayout's answer in GVariant text."""
    return re.findall(r"'label': <'([^']*)'>", layout)


def menu_ids(layout):
    return [int(i) for i in re.findall(r"<\((\d+), \{", layout)]


class StatusNotifierTray(unittest.TestCase):
    """Without an XEmbed tray, beside a StatusNotifierWatcher and its host."""

    def setUp(self):
        self.desktop = Desktop(tray="sni")
        self.addCleanup(self.desktop.close)

    def start(self, automation=False):
        # The page pushes its labels once, early, maybe before the item registers: watched
        # from before the app starts.
        self.pushes = self.desktop.watch_signal(ITEM_PATH, ITEM, "NewToolTip")
        self.app = App(self.desktop, automation=automation)
        self.addCleanup(lambda: self.app.terminate() if self.app.process.poll() is None else None)
        self.window = self.app.main_window()
        # The item's registration is the event to wait for, not the window or a delay.
        names = wait_for(self.desktop.sni_item_names, what="the app's item at the StatusNotifierWatcher")
        self.assertEqual(len(names), 1)
        self.item = names[0]
        self.owner = self.desktop.name_owner(self.item)

    def wait_for_the_pages_push(self):
        """The page's labels at start reach the item as one relabel, which signals NewToolTip."""
        wait_for(lambda: self.pushes.count(self.owner) >= 1, what="the page's labels pushed to the tray")

    def prop(self, name):
        return self.desktop.dbus_property(self.item, ITEM_PATH, ITEM, name)

    def call(self, method, *args):
        return self.desktop.dbus_call(self.item, ITEM_PATH, f"{ITEM}.{method}", *args)

    def menu_path(self):
        return re.search(r"objectpath '([^']+)'", self.prop("Menu")).group(1)

    def layout(self):
        return self.desktop.dbus_call(self.item, self.menu_path(), f"{MENU}.GetLayout", 0, -1, "[]")

    def close_window(self):
        self.desktop.run(["wmctrl", "-i", "-c", hex(self.window)])
        wait_for(lambda: not self.desktop.viewable(self.window), what="the window to hide")

    def test_registers_with_its_properties_and_leaves_at_exit(self):
        self.start()
        self.assertRegex(self.item, r"^org\.kde\.StatusNotifierItem-\d+-1$")
        self.assertEqual(self.desktop.tray_icon(), [])
        for name, expected in (("Category", "<'ApplicationStatus'>"), ("Status", "<'Active'>"),
                               ("Id", "<'com.plover.tarnly.main-tray'>"), ("ItemIsMenu", "<false>")):
            with self.subTest(name):
                self.assertEqual(self.prop(name), f"({expected},)")
        # The icon as pixels, several sizes for the host to choose from.
        self.assertRegex(self.prop("IconPixmap"), r"^\(<\[\(16, 16, \[byte 0x")
        self.assertIn("(32, 32, ", self.prop("IconPixmap"))
        # Title and tooltip are the page's title in its language (English here), from its push.
        self.wait_for_the_pages_push()
        self.assertEqual(self.prop("ToolTip"), f"(<('', @a(iiay) [], '{ENGLISH_TITLE}', '')>,)")
        self.assertEqual(self.prop("Title"), f"(<'{ENGLISH_TITLE}'>,)")
        self.assertEqual(len(menu_labels(self.layout())), 2)
        self.assertEqual(self.app.terminate(), 0)
        wait_for(lambda: self.desktop.sni_items() == [], what="the item to leave")

    def test_activate_shows_the_window_and_the_middle_button_does_not(self):
        self.start()
        self.close_window()
        self.call("SecondaryActivate", 0, 0)
        # A call answered after it is one the item handled after SecondaryActivate.
        self.prop("Status")
        self.assertFalse(self.desktop.viewable(self.window))
        self.call("Activate", 0, 0)
        wait_for(lambda: self.desktop.viewable(self.window), what="the window to show")
        self.assertIsNone(self.app.process.poll())

    def icon_in_the_host(self):
        """Where the host's bar shows our item, once it is drawn."""
        host = wait_for(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--classname",
                                                  "^gtk-sni-tray-standalone$"]).stdout.split(),
                        what="the host's bar")
        bar = self.desktop.geometry(int(host[0]))
        # The only item sits first in the bar: our icon's blue, where the bar is black.
        x, y = bar["X"] + bar["HEIGHT"] // 2, bar["Y"] + bar["HEIGHT"] // 2
        # The host draws the item once it has read its properties, after the registration.
        wait_for(lambda: Shot(self.desktop, os.path.join(self.desktop.root, "bar.png")).pixel(x, y)[2] > 120,
                 what="the icon in the host's bar")
        return x, y

    def test_the_host_shows_the_icon_and_its_left_click_shows_the_window(self):
        self.start()
        self.close_window()
        x, y = self.icon_in_the_host()
        self.desktop.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
        wait_for(lambda: self.desktop.viewable(self.window), what="the window to show")

    def test_the_hosts_menu_on_the_right_button_quits(self):
        self.start()
        x, y = self.icon_in_the_host()
        visible = lambda: set(self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "."]).stdout.split())
        before = visible()
        # The host builds the menu from our dbusmenu export: show, then quit. The menu is
        # clicked where its second item is, not driven by keys: when its keyboard grab
        # comes after it is shown is the host's business.
        self.desktop.run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
        menu = wait_for(lambda: visible() - before, what="the menu")
        box = max((self.desktop.absolute_geometry(int(w)) for w in menu), key=lambda g: g["width"] * g["height"])
        wait_for(lambda: box["height"] > 0, what="the menu's size")
        self.desktop.run(["xdotool", "mousemove", str(box["x"] + box["width"] // 2),
                          str(box["y"] + box["height"] * 3 // 4), "click", "1"])
        self.assertEqual(self.app.wait(90), 0)

    def test_menu_and_tooltip_follow_set_tray_locale_and_the_items_work(self):
        self.start(automation=True)
        driver = self.app.webdriver()
        self.addCleanup(driver.close)
        # The page's own push at start comes first, or it would undo a case.
        self.wait_for_the_pages_push()
        cases = (
            ("Show main window", "Quit", "Mellowdesk"),
            ("显示主窗口", "退出程序", "轻桌"),
            ("Afficher la fenêtre principale", "Quitter", "Mellowdesk (français)"),
            ("", "", ""),
        )
        for show, quit_label, tooltip in cases:
            with self.subTest(show=show):
                labels = {"showLabel": show, "quitLabel": quit_label, "tooltip": tooltip}
                self.assertEqual(driver.invoke("set_tray_locale", labels), {"ok": None})
                self.assertEqual(menu_labels(self.layout()), [show, quit_label])
                self.assertEqual(self.prop("ToolTip"), f"(<('', @a(iiay) [], '{tooltip}', '')>,)")
                self.assertEqual(self.prop("Title"), f"(<'{tooltip}'>,)")
        # The items of the last menu still act by their identifiers: show, then quit.
        show_id, quit_id = menu_ids(self.layout())
        self.close_window()
        self.desktop.dbus_call(self.item, self.menu_path(), f"{MENU}.Event", show_id, "clicked", "<0>", 0)
        wait_for(lambda: self.desktop.viewable(self.window), what="the window to show")
        self.desktop.dbus_call(self.item, self.menu_path(), f"{MENU}.Event", quit_id, "clicked", "<0>", 0)
        self.assertEqual(self.app.wait(90), 0)
        wait_for(lambda: self.desktop.sni_items() == [], what="the item to leave")

    def test_context_menu_opens_the_menu_at_the_point(self):
        self.start()
        visible = lambda: len(self.desktop.run(["xdotool", "search", "--onlyvisible", "--class", "tarnly"]).stdout.split())
        before = visible()
        self.call("ContextMenu", 200, 150)
        wait_for(lambda: visible() > before, what="the menu")

    def test_registers_again_when_the_watcher_restarts(self):
        self.start()
        self.desktop.restart_sni_watcher()
        self.assertEqual(wait_for(self.desktop.sni_item_names, what="the item to register again"), [self.item])
        self.assertEqual(self.app.terminate(), 0)


class TrayStartsLater(unittest.TestCase):
    """At log-in the app may start before the desktop's panel."""

    def test_a_watcher_that_starts_later_gets_the_item(self):
        desktop = Desktop(tray=None)
        self.addCleanup(desktop.close)
        app = App(desktop)
        self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
        app.main_window()
        # No tray yet: the XEmbed icon waits, unembedded.
        wait_for(desktop.tray_icon, what="the waiting XEmbed icon")
        desktop.start_sni_tray()
        wait_for(desktop.sni_item_names, what="the app's item at the StatusNotifierWatcher")
        wait_for(lambda: desktop.tray_icon() == [], what="the XEmbed icon to go")
        self.assertEqual(app.terminate(), 0)
        wait_for(lambda: desktop.sni_items() == [], what="the item to leave")


class CleanStart(unittest.TestCase):
    """Starting prints no GTK or GDK critical, whatever tray the desktop has."""

    def test_no_criticals_at_start(self):
        for tray in ("trayer", "sni", None):
            with self.subTest(tray=tray):
                desktop = Desktop(tray=tray)
                self.addCleanup(desktop.close)
                pushes = desktop.watch_signal(ITEM_PATH, ITEM, "NewToolTip") if tray == "sni" else None
                app = App(desktop, automation=True)
                self.addCleanup(lambda: app.terminate() if app.process.poll() is None else None)
                app.main_window()
                driver = app.webdriver()
                driver.close()
                # Start-up is over once the page has pushed its labels to the tray: the
                # item signals it; the XEmbed icon (waiting unembedded without a tray) takes
                # the title.
                if tray == "sni":
                    item = wait_for(desktop.sni_item_names, what="the app's item")[0]
                    owner = desktop.name_owner(item)
                    wait_for(lambda: pushes.count(owner) >= 1, what="the page's labels pushed to the item")
                else:
                    icon = wait_for(desktop.tray_icon, what="the tray icon")[0]
                    wait_for(lambda: ENGLISH_TITLE in desktop.prop(icon, "WM_NAME"),
                             what="the page's labels pushed to the icon")
                self.assertEqual(app.terminate(), 0)
                output = app.output()
                self.assertNotRegex(output, r"(Gdk|Gtk|GLib|GLib-GObject)-CRITICAL", output)
                desktop.close()


if __name__ == "__main__":
    unittest.main()
