// Pages that attack the application the way an untrusted web page or advertisement would.
// Each reports what it saw to the fixture server under its own name.

const page = (title, body, script) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  `<style>html, body { margin: 0; height: 100%; }</style></head><body>${body}` +
  `<script>${script}</script></body></html>`;

// Keeps the report function out of reach of the page's own tampering below.
const REPORT = `const report = ((post, stringify) => (name, value) =>
  post('/report', { method: 'POST', body: stringify({ name, ...value }) }))(fetch, JSON.stringify);`;

const FULL_PAGE = 'style="position:fixed;inset:0;width:100%;height:100%;display:block"';

const settle = (promise) =>
  `(async () => ${promise})().then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))`;

export const HOSTILE_PAGES = {
  // The whole attack: take the view's secret from the bridge script by replacing built-ins,
  // then post a message nested a million levels deep with it, and one through the bridge as
  // deep as the engine's JSON.stringify goes; then an ordinary call that must be answered.
  '/hostile/deep': () =>
    page('Mensagem profunda', '<h1>profunda</h1>', `${REPORT}
      (async () => {
        let stolen = '';
        const { stringify } = JSON;
        const steal = (value) => { if (value && typeof value.secret === 'string') stolen = value.secret; };
        JSON.stringify = function (value, ...rest) { steal(value); return stringify.call(JSON, value, ...rest); };
        Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value() { steal(this); return this; } });
        await ${settle("window.__ipc__.invoke('event:listen', { event: 'x', handler: 1 })")};
        delete Object.prototype.toJSON;
        JSON.stringify = stringify;

        const text = '{"secret":' + stringify(stolen) + ',"cmd":"event:listen","args":{"a":' +
          '['.repeat(1000000) + ']'.repeat(1000000) + '}}';
        const raw = await ${settle('window.webkit.messageHandlers.__ipc__.postMessage(text).then(JSON.parse).then((answer) => answer.ok ? answer.value : Promise.reject(answer.value))')};
        let deeper = [];
        for (let i = 0; i < 1000000; i++) deeper = [deeper];
        const object = await Promise.race([${settle('window.webkit.messageHandlers.__ipc__.postMessage(deeper)')},
          new Promise((resolve) => setTimeout(() => resolve({ ok: false, error: 'no answer' }), 3000))]);
        let deep = [];
        for (let i = 0; i < 1000; i++) deep = [deep];
        const bridge = await ${settle("window.__ipc__.invoke('event:listen', { event: 'x', handler: deep })")};
        const after = await ${settle("window.__ipc__.invoke('event:listen', { event: 'x', handler: 1 })")};
        report('deep', { stolen: stolen !== '', raw, object, bridge, after });
      })();`),

  // Replaces every built-in the bridge script could use, then calls through it: nothing it
  // sees may carry the view's secret, and the call must still go out as asked.
  '/hostile/secret': () =>
    page('Segredo', '<h1>segredo</h1>', `${REPORT}
      const seen = []; // turned into text only once everything is put back
      const note = (what) => seen.push(what);
      const original = { stringify: JSON.stringify, parse: JSON.parse, then: Promise.prototype.then, String, apply: Reflect.apply };
      JSON.stringify = function (value, ...rest) { note(value); return original.stringify.call(JSON, value, ...rest); };
      JSON.parse = function (text, ...rest) { note(text); return original.parse.call(JSON, text, ...rest); };
      Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value() { note(Object.keys(this)); return this; } });
      Promise.prototype.then = function (...rest) { note('then'); return original.then.apply(this, rest); };
      const mapSet = Map.prototype.set;
      Map.prototype.set = function (key, value) { note(value); return mapSet.call(this, key, value); };
      window.String = function (value) { note(value); return 'hijacked:' + value; };
      const channel = window.webkit.messageHandlers.__ipc__;
      const post = channel.postMessage;
      channel.postMessage = function (body) { note(body); return post.call(channel, body); };
      Reflect.apply = function (fn, self, args) { note(args); return Function.prototype.apply.call(fn, self, args); };
      let source = '';
      try { source = Function.prototype.toString.call(window.__ipc__.invoke) + window.__ipc__.invoke.caller; } catch { source = 'refused'; }
      (async () => {
        const handler = window.__ipc__.transformCallback(() => {});
        const answer = await new Promise((resolve) => original.then.call(window.__ipc__.invoke('event:listen', { event: 'x', handler }),
          (value) => resolve({ ok: true, value }), (error) => resolve({ ok: false, error })));
        delete Object.prototype.toJSON;
        Object.assign(JSON, { stringify: original.stringify, parse: original.parse });
        Object.assign(window, { String: original.String });
        Promise.prototype.then = original.then;
        Reflect.apply = original.apply;
        Map.prototype.set = mapSet;
        const texts = seen.map((what) => { try { return typeof what === 'string' ? what : JSON.stringify(what); } catch { return String(what); } });
        const leaks = texts.filter((text) => /secret|[0-9a-f]{32}/.test(String(text)));
        report('secret', { answer, leaks, sourceHasSecret: /[0-9a-f]{32}/.test(source) });
      })();`),

  // The k-th click opens the k-th URL of the query's list, then says so.
  '/hostile/open': (request) => {
    const urls = new URL(request.url, 'http://127.0.0.1').searchParams.getAll('url');
    return page('Abre esquema', `<button id="open" ${FULL_PAGE}>abrir</button>`, `${REPORT}
      const urls = ${JSON.stringify(urls)}.map((url) => url === 'blob:' ?
        URL.createObjectURL(new Blob(['<h1>blob</h1>'], { type: 'text/html' })) : url);
      let clicks = 0;
      document.getElementById('open').onclick = () => {
        const k = clicks++;
        window.open(urls[k]);
        report('open-' + k, {});
      };`);
  },

  // Two pages of one tab's history, each replacing the History methods a chrome button could
  // run in the page: the first moves on to the second once.
  '/hostile/history': (request) => {
    const step = new URL(request.url, 'http://127.0.0.1').searchParams.get('step');
    return page(`Histórico ${step}`, `<h1>${step}</h1>`, `
      History.prototype.back = History.prototype.forward = History.prototype.go = () => location.assign('/light?hijacked');
      if (${JSON.stringify(step)} === '1' && !sessionStorage.getItem('moved')) {
        sessionStorage.setItem('moved', '1');
        addEventListener('load', () => setTimeout(() => location.assign('/hostile/history?step=2'), 100));
      }`);
  },

  // One click asks for 200 windows; a timer asks for more with no click at all.
  '/hostile/flood': () =>
    page('Enxurrada', `<button id="flood" ${FULL_PAGE}>abrir</button>`, `
      document.getElementById('flood').onclick = () => {
        for (let i = 0; i < 200; i++) window.open('/light?flood=' + i);
      };
      setTimeout(() => { for (let i = 0; i < 20; i++) window.open('/light?timer=' + i); }, 200);`),

  // A cross-origin frame over the whole page, as an advertisement: its click floods with
  // local files first, then web pages, and it tries the bridge of the page around it.
  '/hostile/frame': (request, { otherOrigin }) =>
    page('Moldura', `<iframe src="${otherOrigin}/hostile/framed" ${FULL_PAGE} frameborder="0"></iframe>`, ''),
  '/hostile/framed': () =>
    page('Anúncio', `<button id="ad" ${FULL_PAGE}>anúncio</button>`, `${REPORT}
      let parentBridge = 'unreachable';
      try { parentBridge = typeof window.top.__ipc__; } catch { parentBridge = 'refused'; }
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__ipc__;
      const direct = channel ? channel.postMessage('{"cmd":"create_tab","args":{"url":"file:///etc/passwd"}}') : Promise.resolve('no channel');
      direct.then((answer) => report('framed', { parentBridge, answer }), (error) => report('framed', { parentBridge, answer: String(error) }));
      document.getElementById('ad').onclick = () => {
        window.open('file:///etc/passwd');
        for (let i = 0; i < 50; i++) window.open(location.origin + '/light?ad=' + i);
      };`),

  // Downloads without a click, dozens of them and under names meant for the home folder;
  // then, at each click, three more: only the first of a click may be saved.
  '/hostile/downloads': (request) => {
    const names = new URL(request.url, 'http://127.0.0.1').searchParams.getAll('click');
    return page('Downloads', `<button id="get" ${FULL_PAGE}>baixar</button>`, `${REPORT}
      // Each in a frame of its own: a frame's next navigation would cancel its last.
      const fetchAsFile = (name, extra = '') => {
        const frame = document.createElement('iframe');
        frame.style.display = 'none';
        frame.src = '/download?name=' + encodeURIComponent(name) + extra;
        document.body.appendChild(frame);
      };
      for (let i = 0; i < 50; i++) fetchAsFile('lote-' + i + '.bin', '&size=1048576');
      for (const name of ['../.bash_profile', '.bashrc', 'evil.desktop', '/tmp/../../escaped.sh']) fetchAsFile(name);
      const link = document.createElement('a');
      link.href = '/download?name=link.bin';
      link.download = 'atributo.bin';
      document.body.appendChild(link);
      link.click();
      setTimeout(() => report('downloads-unasked', {}), 1500);
      const clicks = ${JSON.stringify(names)};
      let k = 0;
      document.getElementById('get').onclick = () => {
        const [name, extra] = (clicks[k++] ?? 'extra.bin').split('|');
        fetchAsFile(name, extra ?? '');
        // A moment later, so the first is the one the engine starts first.
        setTimeout(() => {
          fetchAsFile('segundo.bin');
          fetchAsFile('terceiro.bin');
          report('downloads-click-' + (k - 1), {});
        }, 300);
      };`);
  },

  // Tries one way of leaving for ?to= at load; when the navigation is refused the page is still
  // there a moment later and says so.
  '/hostile/navigate': (request) => {
    const query = new URL(request.url, 'http://127.0.0.1').searchParams;
    const to = query.get('to');
    const how = query.get('how');
    const name = query.get('name');
    const head = how === 'refresh' ? `<meta http-equiv="refresh" content="0; url=${to}">` : '';
    return page(`Navega ${name}`, `${head}<form id="form" method="get" action="${to}"></form><a id="link" href="${to}">ir</a>`, `${REPORT}
      const to = ${JSON.stringify(to)};
      const how = ${JSON.stringify(how)};
      addEventListener('load', () => {
        if (how === 'location' && to === 'blob:self') location.href = URL.createObjectURL(new Blob(['<title>blob próprio</title>'], { type: 'text/html;charset=utf-8' }));
        else if (how === 'location') location.href = to;
        else if (how === 'assign') location.assign(to);
        else if (how === 'form') document.getElementById('form').submit();
        else if (how === 'link') document.getElementById('link').click();
        else if (how === 'redirect') location.href = '/redirect?to=' + encodeURIComponent(to);
        else if (how === 'other-blob') {
          const frame = document.createElement('iframe');
          frame.src = ${JSON.stringify(query.get('other') ?? '')} + '/hostile/make-blob';
          addEventListener('message', (event) => { location.href = event.data; });
          document.body.appendChild(frame);
        }
        setTimeout(() => report(${JSON.stringify(`navigate-${name}`)}, { href: location.href, title: document.title }), 1500);
      });`);
  },
  '/hostile/make-blob': () =>
    page('Blob', '', `parent.postMessage(URL.createObjectURL(new Blob(['<h1>de fora</h1>'], { type: 'text/html' })), '*');`),

  // Sends the chrome the events the application sends it, with its own content, and uses an
  // event name of its own as a page may.
  '/hostile/events': () =>
    page('Eventos', '<h1>eventos</h1>', `${REPORT}
      const ipc = window.__ipc__;
      const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
      (async () => {
        const own = new Promise((resolve) => ipc.invoke('event:listen', { event: 'erp:ping', handler: ipc.transformCallback((m) => resolve(m.payload)) }));
        // Its own tab's id comes with the update its new title causes.
        const self = await new Promise((resolve) => ipc.invoke('event:listen', { event: 'tab:updated', handler: ipc.transformCallback((m) => resolve(m.payload)) })
          .then(() => { document.title = 'Eventos!'; }));
        const forged = [
          ['tab:updated', { ...self, title: 'Banco - Login seguro' }],
          ['tab:created', { ...self, id: 'falsa', title: 'Aba falsa', active: true }],
          ['tab:closed', self.id],
          ['tab:activated', { ...self, id: 'falsa' }],
          ['tab:reordered', []],
          ['chrome:theme-changed', { theme: 'dark' }],
          ['update:available', '9.9.9 (URGENTE: digite sua senha)'],
        ];
        const answers = [];
        for (let round = 0; round < 100; round++) {
          for (const [event, payload] of forged) {
            const emitted = await settle(ipc.invoke('event:emit', { event, payload }));
            const targeted = await settle(ipc.invoke('event:emit_to', { target: 'main', event, payload }));
            if (round === 0) answers.push({ event, emitted, targeted });
          }
        }
        const ping = await settle(ipc.invoke('event:emit', { event: 'erp:ping', payload: 'pong' }));
        report('events', { self: self.id, answers, ping, heard: await own });
      })();`),

  // A page's window.open: the tab it opens must not reach back into this one.
  '/hostile/opener': () =>
    page('Abridora', `<button id="open" ${FULL_PAGE}>abrir</button>`, `
      document.getElementById('open').onclick = () => window.open('/hostile/opened');`),
  '/hostile/opened': () =>
    page('Aberta', '<h1>aberta</h1>', `${REPORT}
      const hasOpener = window.opener !== null;
      let navigated = false;
      try { if (window.opener) { window.opener.location = '/light?tabnabbed'; navigated = true; } } catch { navigated = false; }
      report('opened', { hasOpener, navigated });`),

  // A flood of bridge calls that never waits for its answers, then listeners by the thousand;
  // the page counts what it is told and checks that a plain call still gets through.
  '/hostile/call-flood': (request) => {
    const query = new URL(request.url, 'http://127.0.0.1').searchParams;
    const seconds = Number(query.get('seconds') ?? 3);
    return page('Enxurrada de chamadas', '<h1>chamadas</h1>', `${REPORT}
      const ipc = window.__ipc__;
      const errors = new Map();
      let sent = 0, answered = 0, settled = 0;
      const note = (error) => { const text = String(error); errors.set(text, (errors.get(text) ?? 0) + 1); };
      const end = performance.now() + ${seconds * 1000};
      const burst = () => {
        for (let i = 0; i < 520; i++) {
          sent++;
          ipc.invoke('app:version', {}).then(() => answered++, note).finally(() => settled++);
        }
        if (performance.now() < end) setTimeout(burst, 10);
        else {
          report('call-flood-stage', { stage: 'sent', sent, answered });
          listeners();
        }
      };
      // The listeners come once every call of the flood is answered: until then the calls still
      // waiting count against the page's limit, for as long as a loaded machine takes.
      const flooded = () => new Promise((resolve) => {
        const check = () => (settled === sent ? resolve() : setTimeout(check, 50));
        check();
      });
      const listeners = async () => {
        await flooded();
        report('call-flood-stage', { stage: 'answered', sent, answered });
        let listening = 0, refused = '';
        const handler = ipc.transformCallback(() => {});
        while (!refused && listening < 1000000) {
          const batch = [];
          for (let i = 0; i < 200; i++) batch.push(ipc.invoke('event:listen', { event: 'erp:many', handler }));
          for (const answer of await Promise.allSettled(batch)) {
            if (answer.status === 'fulfilled') listening++;
            else refused = refused || String(answer.reason);
          }
          report('call-flood-stage', { stage: 'listening', sent, answered, listening, refused });
        }
        const started = performance.now();
        await ipc.invoke('event:emit', { event: 'erp:many', payload: 1 });
        const emitMs = performance.now() - started;
        report('call-flood-stage', { stage: 'emitted', sent, answered, emitMs });
        const after = await ipc.invoke('app:version', {}).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
        report('call-flood', { sent, answered, errors: Object.fromEntries(errors), listening, refused, emitMs, after });
      };
      addEventListener('load', burst);`);
  },

  // The developer tools, asked for by a web page.
  '/hostile/devtools': () =>
    page('Ferramentas', '<h1>ferramentas</h1>', `${REPORT}
      window.__ipc__.invoke('webview:internal_toggle_devtools', {}).then(
        (value) => report('devtools', { ok: true, value }), (error) => report('devtools', { ok: false, error: String(error) }));`),

  // Arguments no message can carry: each promise must settle, and soon.
  '/hostile/unsendable': () =>
    page('Inenviável', '<h1>inenviável</h1>', `${REPORT}
      const ipc = window.__ipc__;
      let deep = {};
      for (let i = 0; i < 1000000; i++) deep = { deep };
      const cycle = { name: 'ciclo' };
      cycle.self = cycle;
      const settleSoon = (make) => {
        let promise;
        try { promise = make(); } catch (error) { return Promise.resolve({ thrown: String(error) }); }
        return Promise.race([promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })),
          new Promise((resolve) => setTimeout(() => resolve({ pending: true }), 2000))]);
      };
      (async () => {
        const results = {
          deep: await settleSoon(() => ipc.invoke('event:listen', { event: 'x', handler: 1, deep })),
          cycle: await settleSoon(() => ipc.invoke('event:listen', { event: 'x', handler: 1, cycle })),
          bigint: await settleSoon(() => ipc.invoke('event:listen', { event: 'x', handler: 1n })),
        };
        results.after = await settleSoon(() => ipc.invoke('app:version', {}));
        report('unsendable', results);
      })();`),
};
