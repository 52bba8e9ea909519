// Runs inside GNOME Shell and lets the app change other programs' windows, which only
// code in the compositor may on a Wayland session. It answers on the session bus only the
// connection that owns the app's single-instance name (or owned it and is still
// connected: the app's orderly exit undoes its changes after it let the name go), and
// only when that connection's process runs one of the app's executables as the file
// `executables` beside this one lists them (where the shell can read the process's
// executable). It keeps what each window had before its first change, and puts back
// what each connection changed itself when that connection is gone (a killed app
// included), and everything when the extension is disabled. Whoever owns the name gets
// no more than the app needs: hotkeys only in the app's own form (with Ctrl or Alt, or
// Shift with an F-key: no plain typing), a bounded number of them, and no window fainter
// than the app's lowest opacity (an invisible window over another would catch its input). Its
// metadata keeps it enabled on the lock screen ("unlock-dialog"): GNOME disables the
// others there, which would undo the app's changes at every lock behind its back.
//
// One source for both module styles: the build keeps the lines between "legacy" marks
// for GNOME 43-44 (imports, init()) or those between "modules" marks for GNOME 45 and
// later (ES modules, a default Extension class), and drops the other block.

// legacy-begin
const { Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;
const Workspace = imports.ui.workspace;
// legacy-end
// modules-begin
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as Workspace from 'resource:///org/gnome/shell/ui/workspace.js';
import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';
// modules-end

const APP_NAME = '@APP_NAME@';
const BRIDGE_PATH = '@BRIDGE_PATH@';
const BRIDGE_INTERFACE = '@BRIDGE_INTERFACE@';
// Raised when a call changes meaning; the app checks it before anything else.
const PROTOCOL = 1;
// The app's opacity floor, 20 %, as an alpha.
const LOWEST_ALPHA = 51;
// More hotkeys than any page of the app binds, fewer than a keyboard's keys.
const MOST_GRABS = 64;
// The app's hotkeys as it asks for them: "<Control><Alt>h", "<Shift>F5", "<Alt>space".
const ACCELERATOR = /^(<Control>)?(<Alt>)?(<Shift>)?([a-z0-9]|space|F[1-9]|F1[0-9]|F2[0-4])$/;

// Whether `accelerator` is one the app makes: a key that typing never produces alone.
function appAccelerator(accelerator) {
  const parts = ACCELERATOR.exec(accelerator);
  if (!parts) return false;
  const [, control, alt, shift, key] = parts;
  if (control || alt) return true;
  return !!shift && key.startsWith('F');
}

// The executables the app is installed as, one path a line in `executables`.
function readExecutables(folder) {
  try {
    const [, bytes] = GLib.file_get_contents(GLib.build_filenamev([folder, 'executables']));
    return new TextDecoder().decode(bytes).split('\n').map(line => line.trim()).filter(line => line.startsWith('/'));
  } catch (e) {
    return [];
  }
}

// The executable of `pid` as the kernel tells it, or null where the shell may not read it.
function executableOf(pid) {
  try {
    const path = GLib.file_read_link(`/proc/${pid}/exe`);
    // A package upgrade replaces the file under a running app.
    return path.endsWith(' (deleted)') ? path.slice(0, -' (deleted)'.length) : path;
  } catch (e) {
    return null;
  }
}

const BRIDGE_XML = `
<node>
  <interface name="${BRIDGE_INTERFACE}">
    <method name="Hello"><arg type="u" direction="out" name="protocol"/></method>
    <method name="List"><arg type="s" direction="out" name="windows"/></method>
    <method name="Get"><arg type="at" direction="in" name="ids"/><arg type="s" direction="out" name="windows"/></method>
    <method name="SetOpacity">
      <arg type="t" direction="in" name="id"/><arg type="y" direction="in" name="alpha"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="ResetOpacity"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="SetAbove">
      <arg type="t" direction="in" name="id"/><arg type="b" direction="in" name="above"/>
      <arg type="b" direction="out" name="done"/>
    </method>
    <method name="Hide"><arg type="at" direction="in" name="ids"/><arg type="ab" direction="out" name="done"/></method>
    <method name="Show"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
    <method name="Active"><arg type="t" direction="out" name="id"/></method>
    <method name="GrabAccelerator">
      <arg type="s" direction="in" name="accelerator"/><arg type="u" direction="out" name="action"/>
    </method>
    <method name="UngrabAccelerator"><arg type="u" direction="in" name="action"/><arg type="b" direction="out" name="done"/></method>
    <signal name="WindowAdded"><arg type="t" name="id"/></signal>
    <signal name="AcceleratorActivated"><arg type="u" name="action"/></signal>
  </interface>
</node>`;

function isApplication(w) {
  const type = w.get_window_type();
  return (type === Meta.WindowType.NORMAL || type === Meta.WindowType.DIALOG ||
          type === Meta.WindowType.MODAL_DIALOG) && !w.is_override_redirect();
}

class Bridge {
  constructor(folder) {
    this._executables = readExecutables(folder);
    this._windows = new Map();  // id -> window, for every window this run has seen
    // id -> {window, client, opacity?, above?, hidden?}: what undoing needs, and the
    // connection whose change it is (the last one to change the window).
    this._saved = new Map();
    this._clients = new Map();  // unique name -> its watch: the app's connections
    this._grabs = new Map();    // action -> {client, name}
    this._handlers = [];        // [object, handler id] to disconnect at the end
    this._patches = [];         // [object, name, original]
  }

  enable() {
    this._bus = Gio.DBus.session;
    this._exported = Gio.DBusExportedObject.wrapJSObject(BRIDGE_XML, this);
    this._exported.export(this._bus, BRIDGE_PATH);
    this._connect(global.display, 'window-created', (_display, w) => this._created(w));
    this._connect(global.display, 'accelerator-activated', (_display, action) => this._activated(action));
    this._patchSwitchers();
  }

  disable() {
    this._undoAll();
    for (const action of [...this._grabs.keys()]) this._ungrab(action);
    for (const [object, id] of this._handlers) object.disconnect(id);
    this._handlers = [];
    for (const [object, name, original] of this._patches) object[name] = original;
    this._patches = [];
    for (const watch of this._clients.values()) Gio.bus_unwatch_name(watch);
    this._clients.clear();
    if (this._exported) this._exported.unexport();
    this._exported = null;
    this._windows.clear();
  }

  _connect(object, signal, handler) {
    this._handlers.push([object, object.connect(signal, handler)]);
  }

  // ---- who may call ----

  _addClient(owner) {
    if (this._clients.has(owner)) return;
    // A unique name is never reused: once it vanishes that app run is over.
    const watch = Gio.bus_watch_name_on_connection(this._bus, owner, Gio.BusNameWatcherFlags.NONE, null,
                                                   () => this._removeClient(owner));
    this._clients.set(owner, watch);
  }

  _removeClient(owner) {
    const watch = this._clients.get(owner);
    if (watch === undefined) return;
    this._clients.delete(owner);
    Gio.bus_unwatch_name(watch);
    for (const [action, grab] of [...this._grabs]) {
      if (grab.client === owner) this._ungrab(action);
    }
    this._undo(record => record.client === owner);
  }

  _dbus(method, parameters, replyType, done) {
    this._bus.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method, parameters,
                   new GLib.VariantType(replyType), Gio.DBusCallFlags.NONE, -1, null, (bus, result) => {
                     let value = null;
                     try {
                       value = bus.call_finish(result).deepUnpack()[0];
                     } catch (e) {
                       value = null;
                     }
                     done(value);
                   });
  }

  // Calls `done` with null when `sender` may call us, else with why not. The owner of
  // the app's name is asked each time a caller is new to us; its executable is checked
  // where the shell can read it (a process of another user, or of none, it cannot).
  _admit(sender, done) {
    this._dbus('GetNameOwner', new GLib.Variant('(s)', [APP_NAME]), '(s)', owner => {
      if (owner === null || owner !== sender) {
        done(`Only the owner of ${APP_NAME} may call this interface.`);
        return;
      }
      this._dbus('GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), '(u)', pid => {
        const executable = pid ? executableOf(pid) : null;
        if (executable !== null && !this._executables.includes(executable)) {
          done(`The owner of ${APP_NAME} runs ${executable}, which is not Tarnly.`);
          return;
        }
        done(null);
      });
    });
  }

  // Runs `answer` for a caller that is one of the app's connections, else refuses.
  _checked(invocation, answer) {
    const sender = invocation.get_sender();
    const reply = () => {
      let value;
      try {
        value = answer();
      } catch (e) {
        invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
        return;
      }
      invocation.return_value(value);
    };
    if (this._clients.has(sender)) {
      reply();
      return;
    }
    this._admit(sender, refusal => {
      if (refusal !== null) {
        invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', refusal);
        return;
      }
      this._addClient(sender);
      reply();
    });
  }

  // ---- windows ----

  _window(id) {
    const w = this._windows.get(id);
    if (w !== undefined) return w;
    for (const each of this._allWindows()) {
      if (each.get_id() === id) return each;
    }
    return null;
  }

  _track(w) {
    const id = w.get_id();
    if (!this._windows.has(id)) {
      this._windows.set(id, w);
      const handler = w.connect('unmanaged', () => {
        w.disconnect(handler);
        this._windows.delete(id);
        this._saved.delete(id);
      });
    }
    return id;
  }

  // Every window, topmost of the stacking order first.
  _allWindows() {
    const all = global.display.list_all_windows().filter(w => !w.is_override_redirect());
    return global.display.sort_windows_by_stacking(all).reverse();
  }

  _facts(w) {
    const id = this._track(w);
    const record = this._saved.get(id);
    return {
      h: id,
      pid: w.get_pid(),
      cls: w.get_wm_class() || '',
      gtk: w.get_gtk_application_id() || '',
      cap: w.get_title() || '',
      above: !!w.is_above(),
      min: !!w.minimized,
      op: record && 'opacity' in record ? record.opacity : 255,
      app: isApplication(w),
      hid: !!(record && record.hidden),
    };
  }

  // Told once the window is mapped and has its class (a Wayland client may send its app
  // id after the window first appears).
  _created(w) {
    if (!isApplication(w)) return;
    const ids = [];
    const tell = () => {
      if (ids.length === 0 || !w.get_wm_class()) return;
      for (const id of ids) w.disconnect(id);
      ids.length = 0;
      const windowId = this._track(w);
      for (const client of this._clients.keys()) {
        this._bus.emit_signal(client, BRIDGE_PATH, BRIDGE_INTERFACE, 'WindowAdded',
                              new GLib.Variant('(t)', [windowId]));
      }
    };
    ids.push(w.connect('shown', tell), w.connect('notify::wm-class', () => {
      if (w.get_compositor_private() && w.get_compositor_private().visible) tell();
    }), w.connect('unmanaged', () => {
      for (const id of ids) w.disconnect(id);
      ids.length = 0;
    }));
  }

  _remember(id, w, client) {
    let record = this._saved.get(id);
    if (!record) {
      record = { window: w };
      this._saved.set(id, record);
    }
    record.client = client;
    return record;
  }

  _settle(id, record, key) {
    delete record[key];
    if (!('opacity' in record) && !('above' in record) && !record.hidden) this._saved.delete(id);
  }

  // ---- opacity: on the actors inside the window actor, which GNOME's own effects
  // (map, minimise, workspace switch) leave alone; they animate the window actor. ----

  _applyOpacity(record) {
    const actor = record.window.get_compositor_private();
    if (!actor) return;
    const wanted = record.opacity;
    for (const child of actor.get_children()) {
      if (child.opacity !== wanted) child.opacity = wanted;
    }
  }

  _keepOpacity(record) {
    const actor = record.window.get_compositor_private();
    if (!actor || record.opacityWatch) return;
    // A surface actor put in afresh, or an opacity set by someone else, gets ours again.
    const reapply = () => {
      if ('opacity' in record) this._applyOpacity(record);
    };
    const added = (_a, child) => {
      watches.push([child, child.connect('notify::opacity', reapply)]);
      reapply();
    };
    let addedId;
    try {
      addedId = actor.connect('child-added', added);
    } catch (e) {
      // Clutter before GNOME 44 tells it as the container's signal.
      addedId = actor.connect('actor-added', added);
    }
    const watches = [[actor, addedId], [record.window, record.window.connect('shown', reapply)],
      [record.window, record.window.connect('workspace-changed', reapply)]];
    for (const child of actor.get_children()) watches.push([child, child.connect('notify::opacity', reapply)]);
    record.opacityWatch = watches;
  }

  _dropOpacity(record) {
    for (const [object, id] of record.opacityWatch || []) {
      try {
        object.disconnect(id);
      } catch (e) {
        // An actor already destroyed has no handlers left to let go.
      }
    }
    delete record.opacityWatch;
    const actor = record.window.get_compositor_private();
    if (actor) {
      for (const child of actor.get_children()) child.opacity = 255;
    }
  }

  _setOpacity(client, id, w, alpha) {
    if (alpha >= 255) return this._resetOpacity(id);
    if (alpha < LOWEST_ALPHA) return false;
    const record = this._remember(id, w, client);
    record.opacity = alpha;
    this._applyOpacity(record);
    this._keepOpacity(record);
    return true;
  }

  _resetOpacity(id) {
    const record = this._saved.get(id);
    if (record && 'opacity' in record) {
      this._dropOpacity(record);
      this._settle(id, record, 'opacity');
    }
    return true;
  }

  // ---- on top ----

  _setAbove(client, id, w, above) {
    const record = this._remember(id, w, client);
    if (!('above' in record)) record.above = !!w.is_above();
    if (above) w.make_above(); else w.unmake_above();
    if (record.above === above) this._settle(id, record, 'above');
    return true;
  }

  // ---- hiding: minimised, and left out of the overview and the window switchers while
  // hidden; the dash's icon of its program still brings it back, so it is never lost. ----

  // GNOME declines to minimise some windows (a modal dialog, one left out of the
  // taskbar): such a window stays on screen, so it is not hidden and nothing is kept
  // for it; otherwise the switchers would lose a window that is still there.
  _hide(client, id, w) {
    if (w.minimized) return !!this._saved.get(id)?.hidden;
    if (!w.can_minimize()) return false;
    w.minimize();
    if (!w.minimized) return false;
    this._remember(id, w, client).hidden = { minimized: false };
    return true;
  }

  _show(id, w) {
    const record = this._saved.get(id);
    const hidden = !!(record && record.hidden);
    w.unminimize();
    if (hidden) {
      this._settle(id, record, 'hidden');
      w.activate(global.get_current_time());
    }
    return true;
  }

  _hiddenByUs(w) {
    const record = this._saved.get(w.get_id());
    return !!(record && record.hidden);
  }

  _patchSwitchers() {
    const bridge = this;
    const display = Meta.Display.prototype;
    const tabList = display.get_tab_list;
    display.get_tab_list = function (...args) {
      return tabList.apply(this, args).filter(w => !bridge._hiddenByUs(w));
    };
    this._patches.push([display, 'get_tab_list', tabList]);
    const workspace = Workspace.Workspace.prototype;
    const overviewWindow = workspace._isOverviewWindow;
    if (typeof overviewWindow === 'function') {
      workspace._isOverviewWindow = function (w) {
        return !bridge._hiddenByUs(w) && overviewWindow.call(this, w);
      };
      this._patches.push([workspace, '_isOverviewWindow', overviewWindow]);
    }
  }

  _undo(chosen) {
    for (const [id, record] of [...this._saved]) {
      if (!chosen(record)) continue;
      const w = record.window;
      if ('opacity' in record) this._dropOpacity(record);
      if ('above' in record) {
        if (record.above) w.make_above(); else w.unmake_above();
      }
      if (record.hidden && !record.hidden.minimized) w.unminimize();
      this._saved.delete(id);
    }
  }

  _undoAll() {
    this._undo(() => true);
  }

  // ---- hotkeys ----

  _grab(client, accelerator) {
    if (!appAccelerator(accelerator)) return 0;
    if ([...this._grabs.values()].filter(grab => grab.client === client).length >= MOST_GRABS) return 0;
    const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
    if (action === Meta.KeyBindingAction.NONE) return 0;
    const name = Meta.external_binding_name_for_action(action);
    // The shell passes an external grab on only in the modes it is allowed in: the
    // desktop and the overview, never the lock screen.
    Main.wm.allowKeybinding(name, Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW);
    this._grabs.set(action, { client, name });
    return action;
  }

  _ungrab(action) {
    const grab = this._grabs.get(action);
    if (!grab) return false;
    this._grabs.delete(action);
    Main.wm.allowKeybinding(grab.name, Shell.ActionMode.NONE);
    return global.display.ungrab_accelerator(action);
  }

  _activated(action) {
    const grab = this._grabs.get(action);
    if (!grab) return;
    this._bus.emit_signal(grab.client, BRIDGE_PATH, BRIDGE_INTERFACE, 'AcceleratorActivated',
                          new GLib.Variant('(u)', [action]));
  }

  // ---- the bus interface ----

  HelloAsync(_params, invocation) {
    this._checked(invocation, () => new GLib.Variant('(u)', [PROTOCOL]));
  }

  ListAsync(_params, invocation) {
    this._checked(invocation,
                  () => new GLib.Variant('(s)', [JSON.stringify(this._allWindows().map(w => this._facts(w)))]));
  }

  GetAsync([ids], invocation) {
    this._checked(invocation, () => {
      const facts = ids.map(id => {
        const w = this._window(id);
        return w ? this._facts(w) : null;
      });
      return new GLib.Variant('(s)', [JSON.stringify(facts)]);
    });
  }

  _onWindow(invocation, id, act) {
    this._checked(invocation, () => {
      const w = this._window(id);
      return new GLib.Variant('(b)', [w ? act(this._track(w), w, invocation.get_sender()) : false]);
    });
  }

  SetOpacityAsync([id, alpha], invocation) {
    this._onWindow(invocation, id, (n, w, client) => this._setOpacity(client, n, w, alpha));
  }

  ResetOpacityAsync([id], invocation) {
    this._onWindow(invocation, id, n => this._resetOpacity(n));
  }

  SetAboveAsync([id, above], invocation) {
    this._onWindow(invocation, id, (n, w, client) => this._setAbove(client, n, w, above));
  }

  HideAsync([ids], invocation) {
    this._checked(invocation, () => new GLib.Variant('(ab)', [ids.map(id => {
      const w = this._window(id);
      return w ? this._hide(invocation.get_sender(), this._track(w), w) : false;
    })]));
  }

  ShowAsync([id], invocation) {
    this._onWindow(invocation, id, (n, w) => this._show(n, w));
  }

  ActiveAsync(_params, invocation) {
    this._checked(invocation, () => {
      const focus = global.display.focus_window;
      return new GLib.Variant('(t)', [focus ? this._track(focus) : 0]);
    });
  }

  GrabAcceleratorAsync([accelerator], invocation) {
    this._checked(invocation, () => new GLib.Variant('(u)', [this._grab(invocation.get_sender(), accelerator)]));
  }

  UngrabAcceleratorAsync([action], invocation) {
    this._checked(invocation, () => {
      const grab = this._grabs.get(action);
      const done = !!grab && grab.client === invocation.get_sender() && this._ungrab(action);
      return new GLib.Variant('(b)', [done]);
    });
  }
}

// legacy-begin
class BridgeExtension {
  constructor(folder) {
    this._folder = folder;
  }

  enable() {
    this._bridge = new Bridge(this._folder);
    this._bridge.enable();
  }

  disable() {
    this._bridge.disable();
    this._bridge = null;
  }
}

// eslint-disable-next-line no-unused-vars
function init(extension) {
  return new BridgeExtension(extension.path);
}
// legacy-end
// modules-begin
export default class BridgeExtension extends Extension {
  enable() {
    this._bridge = new Bridge(this.path);
    this._bridge.enable();
  }

  disable() {
    this._bridge.disable();
    this._bridge = null;
  }
}
// modules-end
