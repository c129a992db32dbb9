#!/usr/bin/python3
# A stand-in desktop status area for the end-to-end tests: owns org.kde.StatusNotifierWatcher on
# the session bus, reports each registration as a JSON line on stdout, and answers one JSON
# command per stdin line by reading or calling the registered item, as a panel would.
import base64
import json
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
  </interface>
</node>'''

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path) of each registered item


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
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', [n + p for n, p in items])
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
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


def answer(command):
    name, path = items[-1]
    kind = command['cmd']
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
bus.register_object('/StatusNotifierWatcher', node.interfaces[0], on_watcher_call, on_watcher_property, None)
Gio.bus_own_name_on_connection(bus, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE,
                               lambda *a: say({'event': 'watching'}), lambda *a: say({'event': 'lost'}))
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
