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
};
