// The one stand-in for the native core behind window.__ipc__, shared by the vitest and the browser tests.
// Plain JavaScript without imports, so that a browser test can inject this file's text as it is.

/**
 * A fake core: records every call, answers commands from responders (a thrown error rejects the
 * call, an unknown command answers null) and delivers emitted events to the page's listeners.
 * With `answerLater`, answers and events arrive from a later task, as they do from the real core.
 */
export function createFakeCore({ answerLater = false } = {}) {
  const callbacks = new Map();
  const listeners = new Map();
  const responders = new Map();
  let nextId = 1;
  const copy = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
  const later = (task) => (answerLater ? setTimeout(task, 0) : task());

  const core = {
    calls: [],
    respond(name, responder) {
      responders.set(name, responder);
      return core;
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    invoke(name, args) {
      core.calls.push({ name, args: copy(args) });
      return new Promise((resolve, reject) => {
        later(() => {
          if (name === 'event:listen') {
            const eventId = nextId++;
            listeners.set(eventId, { event: args.event, handler: args.handler });
            return resolve(eventId);
          }
          if (name === 'event:unlisten') {
            listeners.delete(args.eventId);
            return resolve(null);
          }
          const responder = responders.get(name);
          try {
            resolve(responder ? responder(args) : null);
          } catch (error) {
            reject(error);
          }
        });
      });
    },
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload: copy(payload) });
      }
    },
    emitLater(event, payload) {
      later(() => core.emit(event, payload));
    },
    /** Runs a registered callback directly, as a message already under way would. */
    deliverTo(handler, message) {
      callbacks.get(handler)?.(message);
    },
    listenedEvents() {
      return [...listeners.values()].map((listener) => listener.event);
    },
    eventIds() {
      return [...listeners.keys()];
    },
    /** Callbacks the page has registered, as the bridge keeps them until unregistered. */
    callbackCount() {
      return callbacks.size;
    },
  };
  return core;
}

const TAB_TITLES = [
  'Painel', 'Pedidos de venda', 'Estoque', 'Financeiro - Contas a receber', 'Clientes',
  'Notas fiscais', 'Compras', 'Relatórios', 'Produção', 'Fornecedores', 'Faturamento',
  'Configurações', 'Usuários', 'Logística',
];

/**
 * Installs a fake core that keeps `tabs` tabs and answers the tab commands the way the core
 * does, announcing each change as a tab event. For the browser tests: window.__calls lists
 * every call and window.__emit(event, payload) sends an event.
 */
export function installFakeCore({ tabs: count, activeIndex, theme, loadingIndex }) {
  const core = createFakeCore({ answerLater: true });
  const tabs = [];
  for (let i = 0; i < count; i++) {
    tabs.push({
      id: 'tab-' + String.fromCharCode(65 + i),
      title: TAB_TITLES[i % TAB_TITLES.length],
      url: 'https://erp.example/' + i,
      loading: i === loadingIndex,
      canGoBack: true,
      canGoForward: true,
      active: i === activeIndex,
    });
  }
  const find = (id) => tabs.findIndex((tab) => tab.id === id);
  core
    .respond('get_app_config', () => ({ name: 'Nuvra - ERP', home_url: 'https://erp.example/', theme, platform: 'linux' }))
    .respond('list_tabs', () => JSON.parse(JSON.stringify(tabs)))
    .respond('move_tab', (args) => {
      const from = find(args.tabId);
      if (from < 0) throw 'aba não encontrada';
      const [moved] = tabs.splice(from, 1);
      tabs.splice(Math.min(args.newIndex, tabs.length), 0, moved);
      core.emitLater('tab:reordered', tabs);
      return JSON.parse(JSON.stringify(tabs));
    })
    .respond('activate_tab', (args) => {
      const index = find(args.tabId);
      if (index < 0) throw 'aba não encontrada';
      tabs.forEach((tab) => (tab.active = tab.id === args.tabId));
      core.emitLater('tab:activated', tabs[index]);
      return JSON.parse(JSON.stringify(tabs[index]));
    });
  window.__ipc__ = core;
  window.__calls = core.calls;
  window.__emit = (event, payload) => core.emitLater(event, payload);
  return core;
}
