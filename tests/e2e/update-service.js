// The update service for the updater tests: a test CA, an HTTPS server on 127.0.0.1 with a
// certificate from it, minisign keys made here, real tar.gz packages signed by the minisign
// tool, and install folders holding a copy of the executable.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import { gzipSync } from 'node:zlib';
import {
  chmodSync,
  copyFileSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const run = (command, args, options = {}) => execFileSync(command, args, { stdio: 'pipe', ...options });

// The release the packages carry: a script in place of the executable that records, beside
// the install folder, the path it was started from, and says it has started where the
// updater's restart asks it to (a descriptor number, hence bash).
export const NEW_EXECUTABLE = `#!/bin/bash
here=$(cd "$(dirname "$0")" && pwd)
printf '%s\\n' "$here" > "$here/../restarted-from.txt"
if [ -n "$FRAMEWORK_UPDATE_STARTED_FD" ]; then printf 'started\\n' >&"$FRAMEWORK_UPDATE_STARTED_FD"; fi
`;
// A release that dies at start, before it could say it has started.
export const CRASHING_EXECUTABLE = `#!/bin/sh
kill -SEGV $$
`;
// A release whose executable the system cannot run at all.
export const UNRUNNABLE_EXECUTABLE = Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x01, 0x00, 0xde, 0xad, 0xbe, 0xef]);

// One ustar header block.
function tarHeader(name, size, { type = '0', mode = 0o644 } = {}) {
  const block = Buffer.alloc(512);
  const field = (offset, length, text) => block.write(text, offset, length, 'ascii');
  const octal = (value, length) => value.toString(8).padStart(length - 1, '0');
  field(0, 100, name);
  field(100, 8, octal(mode, 8));
  field(108, 8, octal(0, 8));
  field(116, 8, octal(0, 8));
  field(124, 12, octal(size, 12));
  field(136, 12, octal(Math.floor(Date.now() / 1000), 12));
  field(148, 8, '        ');
  field(156, 1, type);
  field(257, 6, 'ustar');
  field(263, 2, '00');
  let sum = 0;
  for (const byte of block) sum += byte;
  field(148, 8, `${octal(sum, 7)}\0`);
  return block;
}

export function makeUpdateFixtures() {
  const dir = mkdtempSync(path.join(tmpdir(), 'nuvra-update-'));
  const at = (name) => path.join(dir, name);

  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', at('ca.key'), '-out', at('ca.pem'),
    '-days', '2', '-subj', '/CN=Nuvra test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', at('server.key'), '-out', at('server.csr'),
    '-subj', '/CN=127.0.0.1']);
  writeFileSync(at('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'),
    '-CAcreateserial', '-out', at('server.pem'), '-days', '2', '-extfile', at('server.ext')]);
  // A certificate the CA never issued, for the untrusted-server case.
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', at('self.key'), '-out', at('self.pem'),
    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1']);

  for (const key of ['release', 'other']) {
    run('minisign', ['-G', '-W', '-p', at(`${key}.pub`), '-s', at(`${key}.key`)]);
  }

  return {
    dir,
    caBundle: at('ca.pem'),
    server: { key: readFileSync(at('server.key')), cert: readFileSync(at('server.pem')) },
    selfSigned: { key: readFileSync(at('self.key')), cert: readFileSync(at('self.pem')) },
    // The updater setting: base64 of the whole public-key file.
    publicKey: readFileSync(at('release.pub')).toString('base64'),
    // The manifest's "signature": base64 of the minisign signature file.
    sign(bytes, { key = 'release', legacy = false } = {}) {
      const file = path.join(mkdtempSync(path.join(dir, 'sign-')), 'package.tar.gz');
      writeFileSync(file, bytes);
      run('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', at(`${key}.key`), '-m', file, '-t', 'nuvra test release']);
      return readFileSync(`${file}.minisig`).toString('base64');
    },
    // A gzip-compressed tar of a folder "Nuvra-<version>" holding the new release, with extra
    // members named exactly as given (tar -P keeps "../" and absolute names). The release names
    // its own version in share/version.txt (`carries`, the version by default; null for none);
    // `executable` is the content of its nuvra-shell (false for none), `links` symbolic links
    // [name, target] and `files` further files {name, content, mode} in its folder.
    makePackage({
      version = '0.2.0', carries = version, executable = NEW_EXECUTABLE, extraMembers = [], links = [], files = [],
    } = {}) {
      const work = mkdtempSync(path.join(dir, 'package-'));
      const top = `Nuvra-${version}`;
      mkdirSync(path.join(work, top, 'share'), { recursive: true });
      if (executable !== false) {
        writeFileSync(path.join(work, top, 'nuvra-shell'), executable);
        chmodSync(path.join(work, top, 'nuvra-shell'), 0o755);
      }
      if (carries !== null) writeFileSync(path.join(work, top, 'share', 'version.txt'), `${carries}\n`);
      for (const [name, target] of links) symlinkSync(target, path.join(work, top, name));
      for (const { name, content, mode } of files) {
        mkdirSync(path.dirname(path.join(work, top, name)), { recursive: true });
        writeFileSync(path.join(work, top, name), content);
        chmodSync(path.join(work, top, name), mode);
      }
      const out = path.join(work, 'package.tar.gz');
      run('tar', ['-czf', out, '-P', '-C', work, top, ...extraMembers]);
      return readFileSync(out);
    },
    // A release of a few megabytes that unpacks to `gib` GiB: after the release's own files, one
    // member of that size, all zeros. Made of gzip members, one per mebibyte, which the reader
    // joins into one stream as gunzip does.
    makeBombPackage({ gib = 4 } = {}) {
      const release = gunzipTar(this.makePackage());
      const size = gib * 1024 * 1024 * 1024;
      const mebibyte = gzipSync(Buffer.alloc(1024 * 1024), { level: 9 });
      const members = [gzipSync(Buffer.concat([release, tarHeader('Nuvra-0.2.0/share/filler.bin', size)]))];
      for (let i = 0; i < size / (1024 * 1024); i++) members.push(mebibyte);
      members.push(gzipSync(Buffer.alloc(1024))); // the end of the archive
      return Buffer.concat(members);
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A tar without its end-of-archive blocks, so that more members can follow it.
function gunzipTar(gzipped) {
  const dir = mkdtempSync(path.join(tmpdir(), 'nuvra-tar-'));
  try {
    writeFileSync(path.join(dir, 'p.tar.gz'), gzipped);
    let tar = execFileSync('gzip', ['-dc', path.join(dir, 'p.tar.gz')]);
    while (tar.length >= 512 && tar.subarray(tar.length - 512).every((byte) => byte === 0)) {
      tar = tar.subarray(0, tar.length - 512);
    }
    return tar;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A TCP server on 127.0.0.1 that takes connections and never says a word: a TLS handshake with
// it never ends. What a client sends is read and dropped: a socket never read from never learns
// that its client went away.
export function startSilentServer() {
  const sockets = new Set();
  let accepted = 0;
  const server = createTcpServer((socket) => {
    accepted++;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.resume();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: (pathname) => `https://127.0.0.1:${server.address().port}${pathname}`,
        accepted: () => accepted,
        close() {
          for (const socket of sockets) socket.destroy();
          return new Promise((r) => server.close(r));
        },
      });
    });
  });
}

// One HTTPS server; each test sets the answers for the paths it uses.
export function startUpdateService(tls) {
  const routes = new Map();
  const requests = [];
  const open = new Map(); // requests not answered in full yet, by path
  const mostOpen = new Map(); // the most that were open at once, by path
  const held = new Set(); // responses kept waiting
  const server = createServer(tls, (request, response) => {
    const pathname = new URL(request.url, 'https://127.0.0.1').pathname;
    requests.push({ pathname, headers: request.headers });
    open.set(pathname, (open.get(pathname) ?? 0) + 1);
    mostOpen.set(pathname, Math.max(mostOpen.get(pathname) ?? 0, open.get(pathname)));
    response.on('close', () => open.set(pathname, open.get(pathname) - 1));
    const route = routes.get(pathname);
    if (!route) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    route(request, response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      const url = (pathname) => `https://127.0.0.1:${port}${pathname}`;
      resolve({
        url,
        endpoint: url('/downloads/desktop/latest.json'),
        requests,
        // How many requests for the path were open at one time, at most.
        mostOpenAtOnce: (pathname) => mostOpen.get(pathname) ?? 0,
        openNow: (pathname) => open.get(pathname) ?? 0,
        reset() {
          routes.clear();
          requests.length = 0;
          mostOpen.clear();
          for (const response of held) response.socket?.destroy();
          held.clear();
        },
        answer(pathname, status, body = '', headers = {}) {
          routes.set(pathname, (_request, response) => {
            response.writeHead(status, headers);
            response.end(body);
          });
        },
        manifest(body, status = 200) {
          this.answer('/downloads/desktop/latest.json', status, typeof body === 'string' ? body : JSON.stringify(body), {
            'content-type': 'application/json',
          });
        },
        // Announces the whole length but sends only part of the body, then drops the connection.
        truncated(pathname, bytes) {
          routes.set(pathname, (_request, response) => {
            response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
            response.write(bytes.subarray(0, Math.floor(bytes.length / 2)));
            setTimeout(() => response.socket.destroy(), 50);
          });
        },
        // Announces a package of 600 MiB and sends a first chunk of it.
        oversized(pathname) {
          routes.set(pathname, (_request, response) => {
            response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 600 * 1024 * 1024 });
            response.write(Buffer.alloc(64 * 1024));
            setTimeout(() => response.socket.destroy(), 2000);
          });
        },
        // Takes the requests for the path and answers none of them until `answer` is called:
        // then every waiting one gets that answer, and later ones at once.
        gate(pathname) {
          const waiting = [];
          let answer;
          routes.set(pathname, (_request, response) => {
            if (answer) answer(response);
            else {
              held.add(response);
              waiting.push(response);
            }
          });
          return {
            waiting: () => waiting.length,
            open(status, body = '', headers = {}) {
              answer = (response) => {
                held.delete(response);
                response.writeHead(status, headers);
                response.end(body);
              };
              for (const response of waiting.splice(0)) answer(response);
            },
          };
        },
        // Answers 200 and then sends nothing more, ever (`firstBytes` first, when given).
        silent(pathname, firstBytes) {
          routes.set(pathname, (_request, response) => {
            held.add(response);
            response.writeHead(200, { 'content-type': 'application/octet-stream' });
            if (firstBytes) response.write(firstBytes);
            else response.flushHeaders();
          });
        },
        // A body that never ends, or announces `length` bytes: chunk after chunk as fast as the
        // client takes them.
        endless(pathname, { length, chunk = Buffer.alloc(64 * 1024, 0x20) } = {}) {
          routes.set(pathname, (_request, response) => {
            response.writeHead(200, { 'content-type': 'application/json', ...(length ? { 'content-length': length } : {}) });
            response.write('{"notes":"');
            const more = () => {
              while (!response.destroyed && response.write(chunk));
              if (!response.destroyed) response.once('drain', more);
            };
            more();
          });
        },
        close() {
          for (const response of held) response.socket?.destroy();
          server.closeAllConnections?.();
          return new Promise((r) => server.close(r));
        },
      });
    });
  });
}

// A release manifest with this build's platform entry.
export function releaseManifest(service, version, signature, { pathname = '/releases/package.tar.gz' } = {}) {
  return {
    version: `v${version}`,
    notes: 'Correções',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: {
      'darwin-aarch64': { url: service.url('/releases/mac.tar.gz'), signature: 'bWFj' },
      'linux-x86_64': { url: service.url(pathname), signature },
    },
  };
}

// An install folder "Nuvra" holding a copy of the executable and a data file.
export function makeInstall(binary) {
  const root = mkdtempSync(path.join(tmpdir(), 'nuvra-install-'));
  const folder = path.join(root, 'Nuvra');
  mkdirSync(path.join(folder, 'share'), { recursive: true });
  copyFileSync(binary, path.join(folder, 'nuvra-shell'));
  chmodSync(path.join(folder, 'nuvra-shell'), 0o755);
  writeFileSync(path.join(folder, 'share', 'version.txt'), '0.1.2\n');
  return {
    root,
    folder,
    executable: path.join(folder, 'nuvra-shell'),
    marker: path.join(root, 'restarted-from.txt'),
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Every path under a folder with its kind and a digest of its bytes: two trees are the same
// byte for byte when their listings are equal.
export function treeListing(folder) {
  const listing = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const relative = path.relative(folder, full);
      const info = lstatSync(full);
      if (info.isSymbolicLink()) listing[relative] = `link:${readlinkSync(full)}`;
      else if (info.isDirectory()) {
        listing[relative] = 'dir';
        walk(full);
      } else {
        listing[relative] = `${(info.mode & 0o777).toString(8)}:${createHash('sha256').update(readFileSync(full)).digest('hex')}`;
      }
    }
  };
  walk(folder);
  return listing;
}

// The listing of one folder of a package, as tar itself extracts it.
export function packageListing(bytes, top) {
  const dir = mkdtempSync(path.join(tmpdir(), 'nuvra-package-'));
  try {
    writeFileSync(path.join(dir, 'package.tar.gz'), bytes);
    run('tar', ['-xzf', path.join(dir, 'package.tar.gz'), '-C', dir]);
    return treeListing(path.join(dir, top));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
