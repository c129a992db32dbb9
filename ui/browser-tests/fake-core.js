// A stand-in for the native core behind window.__ipc__, injected before the
// page's scripts. It records every call in window.__calls and answers the tab
// commands the way the core does, announcing each change as a tab event.
// eslint-disable-next-line no-unused-vars
function installFakeCore(setup) {
  var titles = [
    'Painel', 'Pedidos de venda', 'Estoque', 'Financeiro - Contas a receber', 'Clientes',
    'Notas fiscais', 'Compras', 'Relatórios', 'Produção', 'Fornecedores', 'Faturamento',
    'Configurações', 'Usuários', 'Logística',
  ];
  var tabs = [];
  for (var i = 0; i < setup.tabs; i++) {
    tabs.push({
      id: 'tab-' + String.fromCharCode(65 + i),
      title: titles[i % titles.length],
      url: 'https://erp.example/' + i,
      loading: i === setup.loadingIndex,
      canGoBack: true,
      canGoForward: true,
      active: i === setup.activeIndex,
    });
  }
  var callbacks = {};
  var listeners = {};
  var nextId = 1;
  window.__calls = [];

  function copy(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function emit(event, payload) {
    Object.keys(listeners).forEach(function (eventId) {
      var listener = listeners[eventId];
      if (listener.event !== event) return;
      var callback = callbacks[listener.handler];
      if (callback) callback({ event: event, id: Number(eventId), payload: copy(payload) });
    });
  }
  window.__emit = function (event, payload) {
    setTimeout(function () { emit(event, payload); }, 0);
  };

  function find(id) {
    for (var i = 0; i < tabs.length; i++) if (tabs[i].id === id) return i;
    return -1;
  }

  var commands = {
    get_app_config: function () {
      return { name: 'Nuvra - ERP', home_url: 'https://erp.example/', theme: setup.theme, platform: 'linux' };
    },
    list_tabs: function () { return copy(tabs); },
    move_tab: function (args) {
      var from = find(args.tabId);
      if (from < 0) throw 'aba não encontrada';
      var moved = tabs.splice(from, 1)[0];
      tabs.splice(Math.min(args.newIndex, tabs.length), 0, moved);
      window.__emit('tab:reordered', tabs);
      return copy(tabs);
    },
    activate_tab: function (args) {
      var index = find(args.tabId);
      if (index < 0) throw 'aba não encontrada';
      tabs.forEach(function (tab) { tab.active = tab.id === args.tabId; });
      window.__emit('tab:activated', tabs[index]);
      return copy(tabs[index]);
    },
  };

  window.__ipc__ = {
    transformCallback: function (callback) {
      var id = nextId++;
      callbacks[id] = callback;
      return id;
    },
    invoke: function (name, args) {
      window.__calls.push({ name: name, args: copy(args) });
      return new Promise(function (resolve, reject) {
        setTimeout(function () {
          if (name === 'event:listen') {
            var eventId = nextId++;
            listeners[eventId] = { event: args.event, handler: args.handler };
            return resolve(eventId);
          }
          if (name === 'event:unlisten') {
            delete listeners[args.eventId];
            return resolve(null);
          }
          var command = commands[name];
          try {
            resolve(command ? command(args) : null);
          } catch (error) {
            reject(error);
          }
        }, 0);
      });
    },
  };
}
