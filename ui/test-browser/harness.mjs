// A page-only browser harness: serves dist/ from 127.0.0.1, injects a stand-in for the desktop
// shell's script interface, and drives Debian's Chromium through playwright-core.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const distDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.map': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export async function startStaticServer() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = join(distDir, path === '' ? 'index.html' : path);
    if (!file.startsWith(distDir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  // playwright-core gives every launch a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

/**
 * Installed before the page's scripts: a shell whose commands keep a log level and log lines the
 * way the back end does, and fail with the back end's text for unknown names.
 */
export function fakeShellScript() {
  const level = { value: 'info' };
  const lines = [];
  const calls = [];
  const stamp = () => new Date().toISOString();
  const commands = {
    get_log_level: () => level.value,
    set_log_level: ({ level: l }) => {
      level.value = l;
      lines.push(`${stamp()}  INFO selvane::logging: Log level changed level=${l}`);
      return null;
    },
    log_from_frontend: ({ level: l, module, message }) => {
      lines.push(`${stamp()} ${String(l).toUpperCase().padStart(5)} js: ${message} module=js:${module}`);
      return null;
    },
    get_recent_logs: ({ count }) => lines.slice(-count),
    get_log_retention: () => 7,
    set_log_retention: () => null,
    get_log_path: () => '/home/user/.local/share/selvane/logs',
    export_logs: () => {
      throw 'No log files found';
    },
  };
  window.__SELVANE_SHELL__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const body = commands[cmd];
      if (!body) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(body(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen() {
      return Promise.resolve(() => {});
    },
    dialog: { message() {}, ask: () => Promise.resolve(true) },
  };
  window.__fakeShell = { level, lines, calls };
}
