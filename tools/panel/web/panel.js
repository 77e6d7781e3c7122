'use strict';
// The page of corvane-panel: sends what the controls ask for over the
// panel's WebSocket and draws the frames that come back. The spectrum is
// computed here from the latest samples of each frame.

const colours = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2'];
const fullScale = 32767;
const $ = (id) => document.getElementById(id);

// What the browser test and the benchmark read.
window.panelStats = { frames: 0, framesPerSecond: 0, delayMs: null, fftMs: null, peakHz: null, dropped: 0 };

let socket = null;
let stream = { running: false, rate: 0, channels: 0 };
let waveform = null;
let spectrum = null;
let spectra = [];
let fft = null;
let hann = null;
const frameTimes = [];
let lastFramesRead = null;
// The stream's frame up to which the spectra being averaged reach: the
// same samples again are not averaged twice.
let spectrumFramesRead = null;

function message(text) { $('message').textContent = text || ''; }

function send(request) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(request));
}

function plotWidth() { return Math.max(300, document.body.clientWidth - 40); }

function sendView() {
  send({
    do: 'view',
    window: Number($('window').value),
    trigger: $('trigger').checked,
    level: Number($('level').value),
    channel: Number($('trigger-channel').value) - 1,
    columns: plotWidth(),
    fft: Number($('fft').value),
  });
  spectra = [];
}

function connect() {
  const token = new URLSearchParams(location.search).get('token');
  const url = 'ws://' + location.host + '/ws' + (token ? '?token=' + encodeURIComponent(token) : '');
  socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { $('connection').textContent = 'connected'; sendView(); };
  socket.onclose = () => { $('connection').textContent = 'disconnected: reload the page to connect again'; };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') textMessage(JSON.parse(event.data));
    else frame(event.data);
  };
}

function textMessage(m) {
  if (m.type === 'error') message(m.message);
  else if (m.type === 'cards') showCards(m.open);
  else if (m.type === 'status') showStatus(m);
  else if (m.type === 'library') $('library').textContent = 'library: ' + m.name;
}

function showCards(open) {
  const select = $('card');
  const chosen = select.value === '' ? null : Number(select.value);
  select.innerHTML = '';
  for (let card = 0; card <= 9; card++) {
    const option = document.createElement('option');
    option.value = card;
    option.textContent = card + (open.includes(card) ? ' (opens)' : ' (absent)');
    select.appendChild(option);
  }
  select.value = chosen === null ? (open.length ? open[0] : 0) : chosen;
}

function showStatus(s) {
  const wasRunning = stream.running;
  stream = s;
  if (!wasRunning && s.running) { spectra = []; }
  if (!s.running && $('card').options.length === 0) showCards([]);
  if (!s.running && !wasRunning) $('card').value = s.card;
  $('state').textContent = s.running
    ? `card ${s.card} running: mode ${s.mode}, option ${s.option}, ${s.rate} samples/s, ${s.channels} channel(s)`
    : 'stopped' + (s.problems.length ? ': ' + s.problems.join('; ') : '');
  const r = s.recording;
  $('recording').textContent = r.active ? `recording ${r.name} in ${s.folder}`
    : (r.outcome.length ? r.outcome.join('; ') : 'not recording');
  $('recording').dataset.active = r.active;
  $('recording').dataset.firstFrame = r.first_frame;
  $('start').disabled = s.running;
  $('stop').disabled = !s.running;
  $('record').disabled = !s.running || r.active;
  $('stop-recording').disabled = !r.active;
}

function makePlots(channels) {
  const width = plotWidth();
  const waveSeries = [{ label: 'ms' }];
  const bands = [];
  const specSeries = [{ label: 'Hz' }];
  for (let c = 0; c < channels; c++) {
    const colour = colours[c % colours.length];
    waveSeries.push({ label: `ch${c + 1} min`, stroke: colour, width: 1 });
    waveSeries.push({ label: `ch${c + 1} max`, stroke: colour, width: 1 });
    bands.push({ series: [2 * c + 2, 2 * c + 1], fill: colour + '55' });
    specSeries.push({ label: `ch${c + 1} dBFS`, stroke: colour, width: 1 });
  }
  if (waveform) waveform.destroy();
  if (spectrum) spectrum.destroy();
  $('waveform').innerHTML = '';
  $('spectrum').innerHTML = '';
  waveform = new uPlot({
    width, height: 260, series: waveSeries, bands,
    scales: { x: { time: false }, y: { range: [-fullScale - 1, fullScale + 1] } },
    axes: [{ label: 'ms after the window start' }, { label: 'counts', size: 60 }],
    legend: { show: false },
  }, [[0], ...waveSeries.slice(1).map(() => [0])], $('waveform'));
  spectrum = new uPlot({
    width, height: 260, series: specSeries,
    scales: { x: { time: false }, y: { range: [-140, 5] } },
    axes: [{ label: 'Hz' }, { label: 'dBFS', size: 50 }],
    legend: { show: false },
    hooks: { draw: [drawPeak] },
  }, [[0], ...specSeries.slice(1).map(() => [0])], $('spectrum'));
  waveform.channels = channels;
}

let peak = null;

function drawPeak(u) {
  if (!peak) return;
  const x = u.valToPos(peak.hz, 'x', true);
  const y = u.valToPos(peak.db, 'y', true);
  const ctx = u.ctx;
  ctx.save();
  ctx.fillStyle = '#000';
  ctx.beginPath();
  ctx.moveTo(x, y - 4);
  ctx.lineTo(x - 6 * devicePixelRatio, y - 14 * devicePixelRatio);
  ctx.lineTo(x + 6 * devicePixelRatio, y - 14 * devicePixelRatio);
  ctx.closePath();
  ctx.fill();
  ctx.font = `${12 * devicePixelRatio}px sans-serif`;
  ctx.fillText(`${peak.hz.toFixed(1)} Hz`, x + 8 * devicePixelRatio, y - 8 * devicePixelRatio);
  ctx.restore();
}

// A clip shows for a while after it, so that a single clipped frame is seen.
const clipHoldMs = 1000;
const lastClip = [];

function showLevels(levels) {
  const body = $('levels').tBodies[0];
  while (body.rows.length > levels.length) body.deleteRow(-1);
  levels.forEach((l, c) => {
    let row = body.rows[c];
    if (!row) {
      row = body.insertRow();
      for (const name of ['channel', 'min', 'max', 'mean', 'rms', 'dbfs', 'clip']) {
        const cell = row.insertCell();
        cell.id = `${name}-${c}`;
      }
      row.cells[0].textContent = c + 1;
    }
    if (l.count === 0) return;
    row.cells[1].textContent = l.min;
    row.cells[2].textContent = l.max;
    row.cells[3].textContent = l.mean.toFixed(1);
    row.cells[4].textContent = l.rms.toFixed(1);
    row.cells[5].textContent = l.dbfs === null ? '-inf' : l.dbfs.toFixed(2);
    if (l.clip) lastClip[c] = performance.now();
    const clipped = lastClip[c] !== undefined && performance.now() - lastClip[c] < clipHoldMs;
    row.cells[6].textContent = clipped ? 'CLIP' : '';
    row.cells[6].className = clipped ? 'clip' : '';
  });
}

function formatSeconds(seconds) {
  return seconds >= 1 ? `${Number(seconds.toFixed(3))} s` : `${Number((seconds * 1000).toFixed(3))} ms`;
}

function showWaveform(h, data) {
  if (h.columns === 0) return;
  const xs = new Float64Array(h.columns);
  const msPerFrame = 1000 / h.rate;
  for (let i = 0; i < h.columns; i++) xs[i] = Math.floor(i * h.window_frames / h.columns) * msPerFrame;
  const series = [xs];
  for (let c = 0; c < h.channels; c++) {
    series.push(data.subarray(2 * c * h.columns, (2 * c + 1) * h.columns));
    series.push(data.subarray((2 * c + 1) * h.columns, (2 * c + 2) * h.columns));
  }
  waveform.setData(series);
  const used = h.window_frames / h.rate;
  $('window-used').textContent = Math.abs(used - Number($('window').value)) > 0.5 / h.rate
    ? `showing ${formatSeconds(used)} so far` : '';
  $('trigger-state').textContent = $('trigger').checked ? (h.triggered ? 'triggered' : 'not triggered: free running') : '';
}

// The highest local maximum of a spectrum in dB, its bin refined by the
// parabola through it and its neighbours, its level by the Hann window's
// loss that far from the bin, so that a tone between bins reads its own
// level. The skirt of a DC offset falls from bin 0 and is no maximum, so
// an offset does not hide the signal.
function highestPeak(db) {
  let best = 0;
  for (let k = 1; k < db.length - 1; k++) {
    if (db[k] > db[k - 1] && db[k] >= db[k + 1] && (best === 0 || db[k] > db[best])) best = k;
  }
  if (best === 0) best = 1;
  const a = db[best - 1], b = db[best], d = db[best + 1];
  const offset = a - 2 * b + d !== 0 ? 0.5 * (a - d) / (a - 2 * b + d) : 0;
  const x = Math.abs(offset);
  const hannGain = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x) / (1 - x * x);
  return { bin: best + offset, db: b - 20 * Math.log10(hannGain) };
}

// A Hann window and the magnitude relative to a full-scale sine, so that
// such a sine peaks at 0 dBFS.
function showSpectrum(h, data) {
  const n = h.spectrum_frames;
  if (n === 0) return;
  const started = performance.now();
  if (!fft || fft.size !== n) {
    fft = new FFT(n);
    hann = new Float64Array(n);
    for (let i = 0; i < n; i++) hann[i] = 0.5 * (1 - Math.cos(2 * Math.PI * i / n));
    spectra = [];
  }
  if (h.frames_read === spectrumFramesRead) return;
  spectrumFramesRead = h.frames_read;
  const averaging = Number($('averaging').value);
  const bins = n / 2 + 1;
  const input = new Float64Array(n);
  const output = fft.createComplexArray();
  const powers = [];
  for (let c = 0; c < h.channels; c++) {
    const samples = data.subarray(c * n, (c + 1) * n);
    for (let i = 0; i < n; i++) input[i] = samples[i] * hann[i];
    fft.realTransform(output, input);
    const power = new Float64Array(bins);
    for (let k = 0; k < bins; k++) power[k] = output[2 * k] * output[2 * k] + output[2 * k + 1] * output[2 * k + 1];
    powers.push(power);
  }
  spectra.push(powers);
  while (spectra.length > averaging) spectra.shift();
  const scale = 2 / (0.5 * n * fullScale);
  const xs = new Float64Array(bins);
  for (let k = 0; k < bins; k++) xs[k] = k * h.rate / n;
  const series = [xs];
  peak = null;
  for (let c = 0; c < h.channels; c++) {
    const db = new Float64Array(bins);
    for (let k = 0; k < bins; k++) {
      let sum = 0;
      for (const s of spectra) sum += s[c][k];
      db[k] = 10 * Math.log10(Math.max(sum / spectra.length, 1e-30)) + 20 * Math.log10(scale);
    }
    series.push(db);
    const best = highestPeak(db);
    const candidate = { hz: best.bin * h.rate / n, db: best.db, channel: c };
    if (!peak || candidate.db > peak.db) peak = candidate;
  }
  spectrum.setData(series);
  window.panelStats.fftMs = performance.now() - started;
  window.panelStats.peakHz = peak.hz;
  $('peak').textContent = `peak ${peak.hz.toFixed(1)} Hz at ${peak.db.toFixed(1)} dBFS (channel ${peak.channel + 1}, `
    + `bin ${(h.rate / n).toFixed(2)} Hz)`;
  $('peak').dataset.hz = peak.hz;
  $('peak').dataset.db = peak.db;
}

function frame(buffer) {
  const length = new DataView(buffer).getUint32(0, true);
  const h = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  const samples = new Int16Array(buffer, 4 + length);
  if (!waveform || waveform.channels !== h.channels) makePlots(h.channels);
  const envelopeSize = 2 * h.columns * h.channels;
  showLevels(h.levels);
  showWaveform(h, samples.subarray(0, envelopeSize));
  showSpectrum(h, samples.subarray(envelopeSize));
  // Frames per second count the frames with new samples only.
  const stats = window.panelStats;
  if (h.frames_read !== lastFramesRead) {
    lastFramesRead = h.frames_read;
    const now = performance.now();
    frameTimes.push(now);
    while (frameTimes.length && frameTimes[0] < now - 2000) frameTimes.shift();
    stats.frames++;
    if (frameTimes.length > 1) stats.framesPerSecond = 1000 * (frameTimes.length - 1) / (now - frameTimes[0]);
  }
  stats.delayMs = Date.now() - h.sent_ms + h.lag_ms;
  stats.dropped = h.dropped;
}

$('start').onclick = () => {
  message('');
  send({
    do: 'start', card: Number($('card').value), mode: Number($('mode').value), rate: Number($('rate').value),
    option: Number($('option').value), channels: Number($('channels').value),
  });
};
$('stop').onclick = () => send({ do: 'stop' });
$('record').onclick = () => {
  message('');
  send({ do: 'record', name: $('name').value, format: $('format').value, seconds: Number($('seconds').value) });
};
$('stop-recording').onclick = () => send({ do: 'stop-recording' });
for (const id of ['window', 'trigger', 'level', 'trigger-channel', 'fft']) $(id).onchange = sendView;
$('format').onchange = () => {
  const name = $('name').value.replace(/\.(wav|csv|raw)$/i, '');
  $('name').value = name + '.' + $('format').value;
};
window.onresize = () => { if (waveform) makePlots(waveform.channels); sendView(); };
$('card').onfocus = () => send({ do: 'cards' });
connect();
