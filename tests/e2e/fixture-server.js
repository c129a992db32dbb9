// Pages the end-to-end tests open in tabs, served on 127.0.0.1 (or another loopback address), and
// again on a second loopback address for cross-origin frames.
import { createServer } from 'node:http';
import { HOSTILE_PAGES } from './hostile-pages.js';

const page = (title, body, head = '') =>
  `<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;

// A response that the engine saves as a file: ?name= the name it suggests, ?size= its bytes,
// ?cut=1 to end the connection half way.
function download(request, context, response) {
  const query = new URL(request.url, 'http://127.0.0.1').searchParams;
  const size = Number(query.get('size') ?? 1024);
  const name = query.get('name') ?? 'file.bin';
  response.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-length': String(size),
    'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(name)}`,
  });
  const half = Buffer.alloc(Math.floor(size / 2), 0x61);
  response.write(half);
  if (query.get('cut') === '1') {
    setTimeout(() => response.socket?.destroy(), 200);
    return;
  }
  response.end(Buffer.alloc(size - half.length, 0x62));
}

// Sends the engine on to ?to= with a redirect.
function redirect(request, context, response) {
  const to = new URL(request.url, 'http://127.0.0.1').searchParams.get('to');
  response.writeHead(302, { location: to });
  response.end();
}

const PAGES = {
  '/download': download,
  '/redirect': redirect,
  '/light': () => page('Página clara', '<h1>clara</h1>'),
  // The root gets the class "dark" after a short delay, as an ERP applying a saved preference.
  '/dark': () =>
    page('Página escura', '<h1>escura</h1>', '<script>setTimeout(() => document.documentElement.classList.add("dark"), 400)</script>'),
  '/title': () =>
    page('Título 1', '<h1>título</h1>', '<script>setTimeout(() => { document.title = "Título 2"; }, 300)</script>'),
  // One button over the whole page, so a click anywhere in the tab opens the window.
  '/open': () =>
    page(
      'Abre janela',
      '<button id="open" style="position:fixed;inset:0;width:100%;height:100%" onclick="window.open(\'/light?from=open\')">abrir</button>',
    ),
  // One plain link over the whole page, into the same tab.
  '/link': () =>
    page(
      'Com link',
      '<a id="next" href="/title?from=link" style="position:fixed;inset:0;display:block">próxima</a>',
    ),
  // A frame that moves to another page once the page around it has loaded.
  '/frame-moves': () =>
    page(
      'Moldura que muda',
      '<iframe id="frame" src="/light"></iframe>',
      `<script>addEventListener('load', () => setTimeout(() => {
        document.getElementById('frame').src = '/probe?name=moved-frame';
      }, 100));</script>`,
    ),
  '/blank-link': () =>
    page(
      'Link externo',
      '<a id="ext" href="https://www.example.invalid/" target="_blank" style="position:fixed;inset:0;display:block">externo</a>',
    ),
  // Reports its size, visibility and length of history to the server, so a test sees the tab
  // from inside.
  '/probe': () =>
    page(
      'Sonda',
      '<h1>sonda</h1>',
      `<style>html, body { margin: 0; background: rgb(0, 200, 0); }</style><script>
        const report = () => fetch('/report', { method: 'POST', body: JSON.stringify({
          name: new URLSearchParams(location.search).get('name') ?? '', width: innerWidth,
          height: innerHeight, visibility: document.visibilityState, history: history.length }) });
        addEventListener('load', report); addEventListener('resize', report);
        document.addEventListener('visibilitychange', () => { report(); requestAnimationFrame(report); });
      </script>`,
    ),
  // Sends each call of ?calls= (a JSON list of [command, args]) through the bridge, one after
  // the other, and reports every answer.
  '/calls': () =>
    page(
      'Chamadas',
      '<h1>chamadas</h1>',
      `<script>
        addEventListener('load', async () => {
          const query = new URLSearchParams(location.search);
          const results = [];
          for (const [cmd, args] of JSON.parse(query.get('calls'))) {
            try {
              results.push({ cmd, ok: true, value: await window.__ipc__.invoke(cmd, args) });
            } catch (error) {
              results.push({ cmd, ok: false, value: error });
            }
          }
          fetch('/report', { method: 'POST', body: JSON.stringify({ name: query.get('name'), results }) });
        });
      </script>`,
    ),
  // Closes itself once loaded, as a page opened by window.open does when it is done.
  '/closes': () => page('Fecha sozinha', '<h1>fecha</h1>', '<script>addEventListener("load", () => setTimeout(() => window.close(), 200))</script>'),
  // Toggles the root's class "dark" at each "flip" the server sends (fixtures.flip(name)).
  '/flip': () =>
    page(
      'Alterna tema',
      '<h1>alterna</h1>',
      `<script>
        const name = new URLSearchParams(location.search).get('name') ?? '';
        new EventSource('/flips?name=' + encodeURIComponent(name)).addEventListener('flip', () =>
          document.documentElement.classList.toggle('dark'));
      </script>`,
    ),
  '/cookie': (request) => {
    const cookies = request.headers.cookie ?? '';
    return page(cookies.includes('session=kept') ? 'com sessão' : 'sem sessão', `<pre>${cookies}</pre>`);
  },
};

Object.assign(PAGES, HOSTILE_PAGES);

const listen = (server, host) =>
  new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));

// Serves the pages on `host` and, for cross-origin frames, on a second loopback address.
export async function startFixtureServer({ host = '127.0.0.1' } = {}) {
  const otherHost = host === '127.0.0.2' ? '127.0.0.3' : '127.0.0.2';
  const reports = new Map();
  const history = new Map();
  const flipStreams = new Map();
  const context = {};
  const handle = (request, response) => {
    const url = new URL(request.url, `http://${host}`);
    if (url.pathname === '/flips') {
      const name = url.searchParams.get('name') ?? '';
      response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      response.write(': open\n\n');
      flipStreams.set(name, response);
      request.on('close', () => flipStreams.get(name) === response && flipStreams.delete(name));
      return;
    }
    if (url.pathname === '/report' && request.method === 'POST') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        const report = JSON.parse(body);
        reports.set(report.name, report);
        history.set(report.name, [...(history.get(report.name) ?? []), report]);
        response.writeHead(204);
        response.end();
      });
      return;
    }
    const render = PAGES[url.pathname];
    if (!render) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    const headers = { 'content-type': 'text/html; charset=utf-8' };
    if (url.pathname === '/cookie' && url.searchParams.has('set'))
      headers['set-cookie'] = 'session=kept; Max-Age=86400; Path=/';
    const body = render(request, context, response);
    if (body === undefined) return; // the page answered by itself
    response.writeHead(200, headers);
    response.end(body);
  };
  const servers = [createServer(handle), createServer(handle)];
  const port = await listen(servers[0], host);
  const otherPort = await listen(servers[1], otherHost);
  context.otherOrigin = `http://${otherHost}:${otherPort}`;
  return {
    origin: `http://${host}:${port}`,
    otherOrigin: context.otherOrigin,
    url: (path) => `http://${host}:${port}${path}`,
    report: (name) => reports.get(name),
    // Every report of that page, oldest first.
    reports: (name) => history.get(name) ?? [],
    // Sends one "flip" to the /flip page of that name; false when none listens.
    flip: (name) => {
      const stream = flipStreams.get(name);
      return !!stream && stream.write('event: flip\ndata: 1\n\n');
    },
    close: () => {
      for (const stream of flipStreams.values()) stream.destroy();
      return Promise.all(
        servers.map((server) => {
          const closed = new Promise((r) => server.close(r));
          server.closeAllConnections(); // the engine keeps connections alive
          return closed;
        }),
      );
    },
  };
}
