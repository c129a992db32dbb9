// The update service for the updater tests: a test CA, an HTTPS server on 127.0.0.1 with a
// certificate from it, minisign keys made here, real tar.gz packages signed by the minisign
// tool, and install folders holding a copy of the executable.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:https';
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
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const run = (command, args, options = {}) => execFileSync(command, args, { stdio: 'pipe', ...options });

// The release the packages carry: a script in place of the executable that records, beside
// the install folder, the path it was started from.
const NEW_EXECUTABLE = `#!/bin/sh
here=$(cd "$(dirname "$0")" && pwd)
printf '%s\\n' "$here" > "$here/../restarted-from.txt"
`;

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
    // members named exactly as given (tar -P keeps "../" and absolute names).
    makePackage({ version = '0.2.0', executable = true, extraMembers = [] } = {}) {
      const work = mkdtempSync(path.join(dir, 'package-'));
      const top = `Nuvra-${version}`;
      mkdirSync(path.join(work, top, 'share'), { recursive: true });
      if (executable) {
        writeFileSync(path.join(work, top, 'nuvra-shell'), NEW_EXECUTABLE);
        chmodSync(path.join(work, top, 'nuvra-shell'), 0o755);
      }
      writeFileSync(path.join(work, top, 'share', 'version.txt'), `${version}\n`);
      const out = path.join(work, 'package.tar.gz');
      run('tar', ['-czf', out, '-P', '-C', work, top, ...extraMembers]);
      return readFileSync(out);
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// One HTTPS server; each test sets the answers for the paths it uses.
export function startUpdateService(tls) {
  const routes = new Map();
  const requests = [];
  const holds = new Map();
  const server = createServer(tls, async (request, response) => {
    const pathname = new URL(request.url, 'https://127.0.0.1').pathname;
    requests.push({ pathname, headers: request.headers });
    await holds.get(pathname)?.released;
    const route = routes.get(pathname);
    if (!route) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    route(request, response);
  });
  const releaseAll = () => {
    for (const hold of holds.values()) hold.release();
    holds.clear();
  };
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      const url = (pathname) => `https://127.0.0.1:${port}${pathname}`;
      resolve({
        url,
        endpoint: url('/downloads/desktop/latest.json'),
        requests,
        reset() {
          releaseAll();
          routes.clear();
          requests.length = 0;
        },
        // Requests for the path wait, unanswered, until the returned function is called.
        hold(pathname) {
          let release;
          const released = new Promise((resolve) => (release = resolve));
          holds.set(pathname, { released, release });
          return () => {
            holds.delete(pathname);
            release();
          };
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
        close() {
          releaseAll();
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
