// Runs inside KWin for one run of the app, which writes it with its own values in place
// of the %…% marks. It changes windows only when the app asks, and keeps what each window
// had before its first change, so that it can put everything back itself the moment the
// app's bus connection is gone (a killed app included).
"use strict";

const bridge = { service: "%SERVICE%", path: "%PATH%", iface: "%INTERFACE%" };
const pluginName = "%PLUGIN%";
// Window numbers of this run start above those of any earlier run.
const numberBase = %BASE% * 4294967296;

// KWin 6 renamed the list and its signals; 5.27 has only the older names.
const kwin6 = typeof workspace.windowList === "function";
function allWindows() { return kwin6 ? workspace.windowList() : workspace.clientList(); }

// What this script reads and sets: on `workspace` (by KWin's generation) and on a window.
// A KWin without one of them is named to the app rather than failing a command later.
const workspaceNeeds = kwin6 ? ["windowList", "windowAdded", "windowRemoved", "activeWindow"]
                             : ["clientList", "clientAdded", "clientRemoved", "activeClient"];
const windowNeeds = ["pid", "resourceClass", "desktopFileName", "caption", "keepAbove", "minimized", "opacity",
                     "normalWindow", "dialog", "specialWindow", "skipTaskbar", "skipSwitcher", "skipPager",
                     "stackingOrder"];
function missingMembers() {
  const missing = [];
  for (const name of workspaceNeeds) {
    if (workspace[name] === undefined) missing.push("workspace." + name);
  }
  const list = allWindows();
  if (list.length > 0) {
    for (const name of windowNeeds) {
      if (list[0][name] === undefined) missing.push("window." + name);
    }
  }
  return missing;
}

// KWin 5 gives some names as byte arrays.
function text(value) {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (value instanceof ArrayBuffer) {
    let out = "";
    for (const byte of new Uint8Array(value)) out += String.fromCharCode(byte);
    try { return decodeURIComponent(escape(out)); } catch (e) { return out; }
  }
  return String(value);
}

const numbers = new Map();  // window -> its number
const windows = new Map();  // number -> window
let nextNumber = 1;
function numberOf(w) {
  let n = numbers.get(w);
  if (n === undefined) {
    n = numberBase + nextNumber++;
    numbers.set(w, n);
    windows.set(n, w);
  }
  return n;
}

// What each window had before this script first changed it: opacity, keepAbove, and
// for a hidden window its minimised state and the three skip flags.
const saved = new Map();  // number -> {window, opacity?, above?, hidden?}
function remember(n, w, key, value) {
  let record = saved.get(n);
  if (!record) {
    record = { window: w };
    saved.set(n, record);
  }
  if (!(key in record)) record[key] = value;
  return record;
}
function settle(n, record, key) {
  delete record[key];
  if (Object.keys(record).length === 1) saved.delete(n);
}
function sameOpacity(a, b) { return Math.abs(a - b) < 1e-9; }

function application(w) { return !!(w.normalWindow || w.dialog) && !w.specialWindow; }
function hiddenByUs(n) { const r = saved.get(n); return !!(r && r.hidden); }
function facts(w) {
  const n = numberOf(w);
  return {
    h: n,
    pid: w.pid,
    cls: text(w.resourceClass),
    desk: text(w.desktopFileName),
    cap: text(w.caption),
    above: !!w.keepAbove,
    min: !!w.minimized,
    op: w.opacity,
    app: application(w),
    hid: hiddenByUs(n),
    skip: [!!w.skipTaskbar, !!w.skipSwitcher, !!w.skipPager],
  };
}

function setOpacity(n, w, value) {
  const record = remember(n, w, "opacity", w.opacity);
  if (sameOpacity(value, record.opacity)) {
    w.opacity = record.opacity;
    settle(n, record, "opacity");
  } else {
    w.opacity = value;
  }
}
function setAbove(n, w, value) {
  const record = remember(n, w, "above", !!w.keepAbove);
  w.keepAbove = value;
  if (record.above === value) settle(n, record, "above");
}
// False when KWin kept the window on screen (a transient whose main window is shown, a
// window a rule keeps unminimised): it is then left exactly as it was.
function hide(n, w) {
  const record = remember(n, w, "hidden", {
    minimized: !!w.minimized, taskbar: !!w.skipTaskbar, switcher: !!w.skipSwitcher, pager: !!w.skipPager,
  });
  // Minimising first: KWin takes an X11 window's task bar flag afresh when it minimises it.
  w.minimized = true;
  if (!w.minimized) {
    settle(n, record, "hidden");
    return false;
  }
  w.skipTaskbar = true;
  w.skipSwitcher = true;
  w.skipPager = true;
  return true;
}
function putBackFlags(w, before) {
  w.skipTaskbar = before.taskbar;
  w.skipSwitcher = before.switcher;
  w.skipPager = before.pager;
}
function show(n, w) {
  const record = saved.get(n);
  w.minimized = false;
  if (record && record.hidden) {
    putBackFlags(w, record.hidden);
    settle(n, record, "hidden");
  }
  if (kwin6) workspace.activeWindow = w; else workspace.activeClient = w;
}

function undoAll() {
  for (const [n, record] of saved) {
    const w = record.window;
    if ("opacity" in record) w.opacity = record.opacity;
    if ("above" in record) w.keepAbove = record.above;
    if (record.hidden) {
      // It was listed, so it was not minimised when hidden.
      w.minimized = false;
      putBackFlags(w, record.hidden);
    }
  }
  saved.clear();
}

// Global shortcuts, KWin's own (kglobalaccel's component "kwin"), each under a name of
// this run: a script cannot take a shortcut back, and a name bound again would still
// call the first callback. A press is told to the app.
const shortcuts = new Set();  // names bound and not let go
function letGo(name) {
  callDBus("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "unregister", "kwin", name);
}
function bind(name, title, keys) {
  if (shortcuts.has(name)) return true;
  const bound = registerShortcut(name, title, keys, function () {
    if (shortcuts.has(name)) tell({ key: name });
  });
  if (bound) shortcuts.add(name);
  return !!bound;
}
function unbind(name) {
  if (!shortcuts.delete(name)) return false;
  letGo(name);
  return true;
}
function unbindAll() {
  for (const name of shortcuts) letGo(name);
  shortcuts.clear();
}

// KWin hands lists over as sequences that are not always iterable: indexes only.
function toArray(list) {
  const out = [];
  for (let i = 0; i < list.length; ++i) out.push(list[i]);
  return out;
}
function stackingOrder() {
  const order = toArray(allWindows());
  order.sort(function (a, b) { return b.stackingOrder - a.stackingOrder; });  // topmost first
  return order;
}

function run(command) {
  switch (command.op) {
    case "hello": return { kwin6: kwin6, missing: missingMembers() };
    case "list": return stackingOrder().map(facts);
    case "get": return command.hs.map(function (n) { const w = windows.get(n); return w ? facts(w) : null; });
    case "undo": undoAll(); return true;
    case "hideAll":
      return command.hs.map(function (n) {
        const w = windows.get(n);
        return w ? hide(n, w) : false;
      });
    case "bind": return bind(command.name, command.title, command.keys);
    case "unbind": return unbind(command.name);
    case "active": {
      const a = kwin6 ? workspace.activeWindow : workspace.activeClient;
      return a ? numberOf(a) : 0;
    }
  }
  const w = windows.get(command.h);
  if (!w) return false;
  switch (command.op) {
    case "opacity": setOpacity(command.h, w, command.value); return true;
    case "above": setAbove(command.h, w, command.value); return true;
    case "hide": return hide(command.h, w);
    case "show": show(command.h, w); return true;
  }
  return false;
}

let stopped = false;
let pollNumber = 0;  // only the latest poll's reply carries on
let pollStarted = 0;

// Asks the app for its next commands, sending the answers to the last ones. The app
// holds the call until it has work (or answers an empty list now and then).
function poll(answers) {
  if (stopped) return;
  const number = ++pollNumber;
  pollStarted = Date.now();
  callDBus(bridge.service, bridge.path, bridge.iface, "Next", JSON.stringify(answers), function (reply) {
    if (number !== pollNumber) return;
    pollStarted = 0;
    const next = [];
    let commands = [];
    try { commands = JSON.parse(reply); } catch (e) { commands = []; }
    for (const command of commands) {
      let result = null;
      try { result = run(command); } catch (e) { result = { error: String(e) }; }
      next.push({ id: command.id, r: result });
    }
    poll(next);
  });
}

function tell(event) {
  if (!stopped) callDBus(bridge.service, bridge.path, bridge.iface, "Event", JSON.stringify(event));
}

// Everything that starts the script's work: a failure in it (a KWin without a member it
// needs, any error KWin throws) goes to the app with KWin's own text, in place of the
// first poll it would otherwise wait for in vain.
function start() {
  const missing = missingMembers();
  if (missing.length > 0) throw new Error("KWin's scripting has no " + missing.join(", "));
  (kwin6 ? workspace.windowAdded : workspace.clientAdded).connect(function (w) {
    if (application(w)) tell({ added: numberOf(w) });
  });
  (kwin6 ? workspace.windowRemoved : workspace.clientRemoved).connect(function (w) {
    const n = numbers.get(w);
    if (n === undefined) return;
    numbers.delete(w);
    windows.delete(n);
    saved.delete(n);
  });

  // The app is gone once its unique bus name has no owner (names are never reused):
  // everything goes back at once, and the script unloads itself.
  const watch = new QTimer();
  watch.interval = 250;
  watch.timeout.connect(function () {
    // KWin drops a failed call without telling: a poll that has had no reply for longer
    // than KWin waits for one (25 s) has failed, and a new one takes its place.
    if (pollStarted !== 0 && Date.now() - pollStarted > 30000) poll([]);
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", bridge.service,
             function (owned) {
               if (owned || stopped) return;
               stopped = true;
               watch.stop();
               undoAll();
               unbindAll();
               callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", pluginName);
             });
  });
  watch.start();

  poll([]);
}

try {
  start();
} catch (e) {
  stopped = true;
  callDBus(bridge.service, bridge.path, bridge.iface, "Event", JSON.stringify({ failed: String(e) }));
}
