'use strict';
// corvane-panel's server against slow and hostile clients: the
// card-to-screen delay of a page 0, 60 and 200 ms slow per frame, and the
// panel's memory while a WebSocket client sends requests and never reads
// what it is sent.
// Usage: NODE_PATH=... node panel_server_bench.js TEST-HOST [SECONDS-OF-FLOOD]
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [testHost, floodArgument] = process.argv.slice(2);
const floodSeconds = Number(floodArgument || 60);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-panel-server-bench-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function residentMiB(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function startPanel() {
  const panel = spawn(testHost, ['--listen', '127.0.0.1:0', '--folder', folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  panel.output = '';
  panel.stdout.on('data', (data) => { panel.output += data; });
  const deadline = Date.now() + 10000;
  while (!/the panel is at (\S+)/.test(panel.output)) {
    if (Date.now() > deadline) throw new Error('the panel printed no address');
    await sleep(50);
  }
  panel.address = panel.output.match(/the panel is at (\S+)/)[1];
  return panel;
}

// Every frame's delay as the page has it once drawn, over `seconds`, with
// the page's thread kept busy `slowMs` before each frame is drawn.
async function slowPage(browser, address, slowMs, seconds) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 1000 });
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('connection').textContent === 'connected');
  await page.click('#start');
  await page.waitForFunction(() => window.panelStats.frames > 10);
  await page.evaluate((busyMs) => {
    window.benchFrames = [];
    const drawn = socket.onmessage;
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') {
        drawn(event);
        return;
      }
      const end = performance.now() + busyMs;
      while (performance.now() < end);
      drawn(event);
      window.benchFrames.push({ at: Date.now(), delay: window.panelStats.delayMs, dropped: window.panelStats.dropped });
    };
  }, slowMs);
  await sleep(seconds * 1000);
  const frames = await page.evaluate(() => window.benchFrames);
  await page.click('#stop');
  await page.close();
  const span = (frames[frames.length - 1].at - frames[0].at) / 1000;
  const third = Math.floor(frames.length / 3);
  const delays = frames.map((f) => f.delay);
  return {
    framesPerSecond: (frames.length - 1) / span,
    droppedPerSecond: (frames[frames.length - 1].dropped - frames[0].dropped) / span,
    delayFirstThird: quantile(delays.slice(0, third), 0.5),
    delayLastThird: quantile(delays.slice(-third), 0.5),
    delay95: quantile(delays, 0.95),
    delayMax: Math.max(...delays),
  };
}

// A masked WebSocket text frame; a mask of zeros leaves the text as it is.
function textFrame(text) {
  const payload = Buffer.from(text);
  const length = payload.length < 126 ? Buffer.from([0x80 | payload.length])
    : Buffer.from([0x80 | 126, payload.length >> 8, payload.length & 0xFF]);
  return Buffer.concat([Buffer.from([0x81]), length, Buffer.from([0, 0, 0, 0]), payload]);
}

// A raw WebSocket connection that reads nothing after the handshake;
// `opened(socket)` runs once it is open.
function rawClient(address, opened) {
  const url = new URL(address);
  return new Promise((resolve) => {
    const socket = net.connect(Number(url.port), url.hostname);
    socket.on('error', () => {});
    socket.on('close', resolve);
    socket.on('connect', () => {
      socket.write(`GET /ws HTTP/1.1\r\nHost: ${url.host}\r\nOrigin: http://${url.host}\r\nUpgrade: websocket\r\n`
        + 'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
      socket.once('data', () => {
        socket.pause();
        opened(socket);
      });
    });
  });
}

// Starts the card at 1,000,000 samples/s and keeps it running: a request
// every 2 s, so that it is not taken for a vanished browser.
function keepCardRunning(address, until) {
  return rawClient(address, (socket) => {
    socket.write(textFrame(JSON.stringify({ do: 'start', card: 0, mode: 1, rate: 1000000, option: 0, channels: 1 })));
    const timer = setInterval(() => {
      if (Date.now() > until) {
        clearInterval(timer);
        socket.destroy();
        return;
      }
      socket.write(textFrame(JSON.stringify({ do: 'cards' })));
    }, 2000);
  });
}

// Sends a request it is answered for (an unknown one) as fast as the panel
// reads, never reading a byte itself; closed, it connects again.
function flood(address, until) {
  const nonsense = textFrame(JSON.stringify({ do: 'x'.repeat(100) }));
  const counts = { connections: 0, requests: 0 };
  const done = (async () => {
    while (Date.now() < until) {
      counts.connections++;
      await rawClient(address, (socket) => {
        const more = () => {
          while (Date.now() < until && !socket.destroyed) {
            counts.requests++;
            if (!socket.write(nonsense)) {
              socket.once('drain', more);
              return;
            }
          }
          socket.destroy();
        };
        more();
      });
    }
  })();
  return { counts, done };
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'], headless: true,
  });
  const panel = await startPanel();
  try {
    console.log('page slow by  frames/s  dropped/s  delay median first third  last third  95th pct  max');
    for (const slowMs of [0, 60, 200]) {
      const m = await slowPage(browser, panel.address, slowMs, 15);
      console.log(`${String(slowMs).padStart(9)} ms  ${m.framesPerSecond.toFixed(1).padStart(8)}  `
        + `${m.droppedPerSecond.toFixed(1).padStart(9)}  ${m.delayFirstThird.toFixed(0).padStart(21)} ms  `
        + `${m.delayLastThird.toFixed(0).padStart(7)} ms  ${m.delay95.toFixed(0).padStart(5)} ms  `
        + `${m.delayMax.toFixed(0).padStart(4)} ms`);
    }
    await browser.close();

    const keeper = keepCardRunning(panel.address, Date.now() + (floodSeconds + 8) * 1000);
    await sleep(3000);
    const before = residentMiB(panel.pid);
    const started = Date.now();
    const { counts, done } = flood(panel.address, started + floodSeconds * 1000);
    let peak = before;
    const samples = [];
    while (Date.now() - started < floodSeconds * 1000) {
      await sleep(1000);
      const now = residentMiB(panel.pid);
      peak = Math.max(peak, now);
      if (Math.round((Date.now() - started) / 1000) % 10 === 0) samples.push(`${now.toFixed(1)}`);
    }
    await done;
    await sleep(3000);
    const after = residentMiB(panel.pid);
    await keeper;
    console.log(`client that never reads, ${floodSeconds} s, the card at 1,000,000 samples/s: resident `
      + `${before.toFixed(1)} MiB before, `
      + `every 10 s ${samples.join(', ')} MiB, at most ${peak.toFixed(1)} MiB, ${after.toFixed(1)} MiB `
      + `after it left; ${counts.requests} requests on ${counts.connections} connections (each closed by the panel `
      + 'once too far behind)');
  } finally {
    panel.kill('SIGINT');
    await new Promise((resolve) => panel.on('exit', resolve));
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.log(error.stack);
  process.exit(1);
});
