'use strict';
// corvane-panel at 1,000,000 samples/s with 1, 10 and 100 browsers
// attached, for windows of 5 ms to 10 s: the program's CPU time per second
// of card time, and the frames with new samples each browser got per
// second. The browsers are plain WebSocket clients that ask for the page's
// view (1,000 columns, the trigger on, 4,096 spectrum points) and take
// every frame, so that the figures are the panel's, not a browser's.
// Usage: NODE_PATH=... node panel_clients_bench.js TEST-HOST
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const WebSocket = require('ws');

const [testHost] = process.argv.slice(2);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-panel-clients-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']));
const settleSeconds = 1.5;
const measureSeconds = 5;

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

async function untilLine(panel, pattern, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const match = panel.output.match(pattern);
    if (match) return match;
    if (Date.now() > deadline) throw new Error(`no ${pattern} within ${seconds} s`);
    await sleep(50);
  }
}

// A client that counts the frames with new samples it is sent and, as
// the page does, names each one taken so that the next is sent.
function client(address) {
  const url = new URL(address);
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://${url.host}/ws`, { origin: `http://${url.host}` });
    socket.frames = 0;
    socket.lastRead = -1;
    socket.on('message', (data, binary) => {
      if (!binary) return;
      const length = data.readUInt32LE(0);
      const header = JSON.parse(data.subarray(4, 4 + length).toString());
      if (header.frames_read !== socket.lastRead) {
        socket.lastRead = header.frames_read;
        socket.frames++;
      }
      socket.send(JSON.stringify({ do: 'shown', frame: header.frame }));
    });
    socket.on('open', () => resolve(socket));
    socket.on('error', reject);
  });
}

const view = (window, fft) => JSON.stringify({ do: 'view', window, trigger: true, level: 0, channel: 0, columns: 1000, fft });

async function main() {
  const panel = spawn(testHost, ['--listen', '127.0.0.1:0', '--folder', folder], { stdio: ['pipe', 'pipe', 'inherit'] });
  panel.output = '';
  panel.stdout.on('data', (data) => { panel.output += data; });
  const [, address] = await untilLine(panel, /the panel is at (\S+)/, 10);
  const clients = [];
  try {
    clients.push(await client(address));
    clients[0].send(JSON.stringify({ do: 'start', card: 0, mode: 1, rate: 1000000, option: 0, channels: 1 }));
    // Each case of windows with 4,096 points, and six browsers of 10 s and
    // 65,536 points.
    const cases = [];
    for (const count of [1, 10, 100]) {
      for (const window of [0.005, 0.05, 0.5, 1, 10]) cases.push({ count, window, fft: 4096 });
      if (count === 1) cases.push({ count: 6, window: 10, fft: 65536 });
    }
    console.log('browsers  window  points  panel CPU s/s  frames/s of each: mean  least');
    for (const { count, window, fft } of cases) {
      while (clients.length < count) clients.push(await client(address));
      const attached = clients.slice(0, count);
      for (const socket of attached) socket.send(view(window, fft));
      // A window of 1 s or more needs that much of the card's samples first.
      await sleep(1000 * (settleSeconds + (window >= 1 ? window : 0)));
      const before = attached.map((socket) => socket.frames);
      const cpuBefore = cpuSeconds(panel.pid);
      const started = Date.now();
      await sleep(measureSeconds * 1000);
      const elapsed = (Date.now() - started) / 1000;
      const cpu = (cpuSeconds(panel.pid) - cpuBefore) / elapsed;
      const rates = attached.map((socket, i) => (socket.frames - before[i]) / elapsed);
      const mean = rates.reduce((sum, rate) => sum + rate, 0) / rates.length;
      console.log(`${String(count).padStart(8)}  ${String(window).padStart(6)}  ${String(fft).padStart(6)}  `
        + `${cpu.toFixed(3).padStart(13)}  ${mean.toFixed(1).padStart(21)}  ${Math.min(...rates).toFixed(1).padStart(5)}`);
    }
  } finally {
    for (const socket of clients) socket.terminate();
    panel.kill('SIGINT');
    await new Promise((resolve) => panel.on('exit', resolve));
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
