#!/usr/bin/python3
# A stand-in desktop status area for the end-to-end tests: owns org.kde.StatusNotifierWatcher on
# the session bus, reports each registration as a JSON line on stdout, and answers one JSON
# command per stdin line by reading or calling the registered item, as a panel would. With
# STATUS_AREA_HOST=0 it starts as a watcher that no host (no panel showing the icons) has
# registered with; the "host" command changes that, announced as watchers do.
import base64
import json
import os
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib

WATCHER_XML = '''<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>'''
WATCHER_PATH = '/StatusNotifierWatcher'
WATCHER_INTERFACE = 'org.kde.StatusNotifierWatcher'

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path) of each registered item
host = {'registered': os.environ.get('STATUS_AREA_HOST', '1') != '0'}


def say(message):
    print(json.dumps(message), flush=True)


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        (service,) = params.unpack()
        # The item gives either its bus name or an object path on its own connection.
        name, item_path = (sender, service) if service.startswith('/') else (service, '/StatusNotifierItem')
        items.append((name, item_path))
        connection.emit_signal(None, path, interface, 'StatusNotifierItemRegistered',
                               GLib.Variant('(s)', (name + item_path,)))
        say({'event': 'registered', 'service': service, 'sender': sender})
    invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    say({'event': 'read', 'property': name})
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', [n + p for n, p in items])
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', host['registered'])
    return GLib.Variant('i', 0)


def plain(value):
    """A GVariant as JSON: byte arrays as base64 text, tuples and arrays as lists."""
    kind = value.get_type_string()
    if kind == 'ay':
        return base64.b64encode(bytes(value.unpack())).decode()
    if kind == 'v':
        return plain(value.get_variant())
    children = [value.get_child_value(i) for i in range(value.n_children())] if value.is_container() else None
    if kind.startswith('a{'):
        return {entry.get_child_value(0).unpack(): plain(entry.get_child_value(1)) for entry in children}
    if children is not None:
        return [plain(child) for child in children]
    return value.unpack()


def call(name, path, interface, method, signature, args):
    return bus.call_sync(name, path, interface, method, GLib.Variant(signature, tuple(args)),
                         None, Gio.DBusCallFlags.NONE, 5000, None)


def layout_tree(node):
    """A dbusmenu layout node, (ia{sv}av), already made plain."""
    item_id, props, children = node
    return {'id': item_id, 'properties': props, 'children': [layout_tree(c) for c in children]}


def set_host(registered, announce):
    """A host registers or goes; announce: 'signal' (the watcher's own signals), 'properties'
    (PropertiesChanged with the value), 'invalidated' (PropertiesChanged naming it only)."""
    host['registered'] = registered
    if announce == 'signal':
        signal = 'StatusNotifierHostRegistered' if registered else 'StatusNotifierHostUnregistered'
        bus.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE, signal, None)
    elif announce == 'properties':
        bus.emit_signal(None, WATCHER_PATH, 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                        GLib.Variant('(sa{sv}as)', (WATCHER_INTERFACE, {
                            'IsStatusNotifierHostRegistered': GLib.Variant('b', registered)}, [])))
    else:
        bus.emit_signal(None, WATCHER_PATH, 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                        GLib.Variant('(sa{sv}as)', (WATCHER_INTERFACE, {}, ['IsStatusNotifierHostRegistered'])))
    return True


def answer(command):
    kind = command['cmd']
    if kind == 'host':
        return set_host(command['registered'], command['announce'])
    name, path = items[-1]
    if kind == 'properties':
        return plain(call(name, path, 'org.freedesktop.DBus.Properties', 'GetAll', '(s)',
                          ['org.kde.StatusNotifierItem']).get_child_value(0))
    if kind == 'call':
        call(name, path, 'org.kde.StatusNotifierItem', command['method'], command['signature'],
             command['args'])
        return True
    menu = call(name, path, 'org.freedesktop.DBus.Properties', 'Get', '(ss)',
                ['org.kde.StatusNotifierItem', 'Menu']).unpack()[0]
    if kind == 'layout':
        reply = call(name, menu, 'com.canonical.dbusmenu', 'GetLayout', '(iias)', [0, -1, []])
        return layout_tree(plain(reply.get_child_value(1)))
    if kind == 'event':
        call(name, menu, 'com.canonical.dbusmenu', 'Event', '(isvu)',
             [command['id'], command['event'], GLib.Variant('s', ''), 0])
        return True
    if kind == 'events':  # one EventGroup call carrying the same event `count` times
        group = [(command['id'], command['event'], GLib.Variant('s', ''), 0)] * command['count']
        call(name, menu, 'com.canonical.dbusmenu', 'EventGroup', '(a(isvu))', [group])
        return True
    if kind == 'aboutToShow':
        reply = call(name, menu, 'com.canonical.dbusmenu', 'AboutToShow', '(i)', [command['id']])
        return reply.unpack()[0]
    raise ValueError('unknown command ' + kind)


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        say({'reply': answer(json.loads(line))})
    except Exception as error:  # the test reads the error text
        say({'error': str(error)})
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object(WATCHER_PATH, node.interfaces[0], on_watcher_call, on_watcher_property, None)
Gio.bus_own_name_on_connection(bus, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE,
                               lambda *a: say({'event': 'watching'}), lambda *a: say({'event': 'lost'}))
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
