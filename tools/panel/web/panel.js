'use strict';
// The page of corvane-panel: sends what the controls ask for over the
// panel's WebSocket and draws the frames that come back. The spectrum is
// computed here from the latest samples of each frame.

const colours = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2'];
const fullScale = 32767;
const $ = (id) => document.getElementById(id);

// What the browser test and the benchmark read.
window.panelStats = {
  frames: 0, received: 0, framesPerSecond: 0, delayMs: null, fftMs: null, peakHz: null, dropped: 0,
  replies: { error: 0, cards: 0 },
};

let socket = null;
let stream = { running: false, rate: 0, channels: 0 };
let waveform = null;
let spectrum = null;
let spectra = [];
let fft = null;
let fftWindow = null;
const frameTimes = [];
let lastFramesRead = null;
// The stream's frame up to which the spectra being averaged reach: the
// same samples again are not averaged twice.
let spectrumFramesRead = null;
// The frame on the screen, for the cursors and the exports.
let shown = null;
// Paused, or a single shot waiting for an edge after the frame it names.
let frozen = false;
let single = null;
// Drag to zoom into time or frequency; the y range of autoscale.
const zoom = { waveform: null, spectrum: null };
let waveformRange = null;
const cursors = { waveform: [], spectrum: [] };
let hold = null;

// ---- messages: every problem in one place, each gone when no longer true

const problems = new Map();

function setProblem(source, text) {
  if (text) problems.set(source, text);
  else problems.delete(source);
  $('message').textContent = [...problems.values()].join('; ');
}

function send(request) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(request));
}

// A request's refusal lasts until the next request.
function ask(request) {
  setProblem('request', '');
  markRefused(null);
  send(request);
}

// ---- units: counts until a channel setup gives each channel its own

const referencePressure = 20e-6;

function unitOf(channel) {
  const given = stream.running && stream.units && stream.units[channel];
  return given || { name: '', unit: 'counts', perCount: 1, soundPressure: false, inBase: 1 };
}

function inUnits(channel, counts) { return counts * unitOf(channel).perCount; }

// The nearest count to a value in the channel's unit.
function countsOf(channel, value) { return Math.round(value / unitOf(channel).perCount); }

// What a channel's spectrum is in: dBFS in counts, else dB of the RMS re 1
// unit, and dB SPL (re 20 µPa) for a pressure; offset is what turns the
// dBFS of a tone into it.
function spectrumReference(channel) {
  const { unit, perCount, soundPressure, inBase } = unitOf(channel);
  if (unit === 'counts') return { label: 'dBFS', offset: 0 };
  const reference = soundPressure ? referencePressure / inBase : 1;
  return {
    label: soundPressure ? 'dB SPL' : `dB re 1 ${unit}`,
    offset: 20 * Math.log10(fullScale * perCount / Math.SQRT2 / reference),
  };
}

// A channel's levels in dBFS as its reference gives them; DC and Nyquist,
// whose full scale is 0 dBFS in a single bin, are a full scale's RMS.
function inReference(db, channel) {
  const { label, offset } = spectrumReference(channel);
  if (label === 'dBFS') return db;
  const shifted = Float64Array.from(db, (v) => v + offset);
  shifted[0] += 20 * Math.log10(Math.SQRT2);
  shifted[db.length - 1] += 20 * Math.log10(Math.SQRT2);
  return shifted;
}

// One label for the spectrum's axis and readouts, where every channel has
// the same.
function spectrumLabel(channels) {
  const labels = new Set();
  for (let c = 0; c < channels; c++) labels.add(spectrumReference(c).label);
  return labels.size === 1 ? [...labels][0] : 'dB re 1 unit of each channel';
}

function channelTitle(c) {
  const { name, unit } = unitOf(c);
  return `${c + 1}${name ? ' ' + name : ''} (${unit})`;
}

function trimmedNumber(value) { return String(Number(value.toPrecision(6))); }

function formatSeconds(seconds) {
  const abs = Math.abs(seconds);
  return abs >= 1 ? `${Number(seconds.toFixed(4))} s` : `${Number((seconds * 1000).toFixed(4))} ms`;
}

function plotWidth() { return Math.max(300, document.body.clientWidth - 40); }

// The trigger level as the panel takes it; the page shows it in the
// trigger channel's unit.
let triggerCounts = 0;

function triggerChannel() { return Number($('trigger-channel').value) - 1; }

function showTriggerLevel() {
  const c = triggerChannel();
  const { unit, perCount } = unitOf(c);
  $('level').value = perCount === 1 ? String(triggerCounts) : trimmedNumber(inUnits(c, triggerCounts));
  $('level').min = trimmedNumber(inUnits(c, -fullScale - 1));
  $('level').max = trimmedNumber(inUnits(c, fullScale));
  $('level-unit').textContent = unit;
  setProblem('level', '');
}

// A level beyond what the card's counts reach is said and not sent.
function levelChanged() {
  const c = triggerChannel();
  const value = Number($('level').value);
  const counts = countsOf(c, value);
  if ($('level').value.trim() === '' || !Number.isFinite(counts) || counts < -fullScale - 1 || counts > fullScale) {
    setProblem('level', `a trigger level of ${$('level').value} ${unitOf(c).unit} is beyond the card's range of `
      + `${$('level').min} to ${$('level').max} ${unitOf(c).unit}`);
    return;
  }
  setProblem('level', '');
  triggerCounts = counts;
  sendView();
}

function sendView() {
  ask({
    do: 'view',
    window: Number($('window').value),
    trigger: $('trigger').checked,
    falling: $('edge').value === 'falling',
    pretrigger: Number($('pretrigger').value) / 100,
    level: triggerCounts,
    channel: triggerChannel(),
    columns: plotWidth(),
    fft: Number($('fft').value),
  });
  spectra = [];
  hold = null;
}

// The token, where the panel asks for one, is kept for this tab alone
// (storage is the origin's, port included, where cookies are the host's)
// and taken out of the address bar, its history and what is shared of it.
function panelToken() {
  const given = new URLSearchParams(location.search).get('token');
  if (given) {
    sessionStorage.setItem('token', given);
    history.replaceState(null, '', location.pathname);
  }
  return sessionStorage.getItem('token');
}

function connect() {
  const token = panelToken();
  const url = 'ws://' + location.host + '/ws' + (token ? '?token=' + encodeURIComponent(token) : '');
  socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { $('connection').textContent = 'connected'; setProblem('connection', ''); sendView(); };
  socket.onclose = () => {
    $('connection').textContent = 'disconnected';
    setProblem('connection', 'the panel is gone: reload the page to connect again'
      + (token ? '' : ' (off a loopback address, open the address the panel printed, with its token)'));
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') textMessage(JSON.parse(event.data));
    else frame(event.data);
  };
}

function textMessage(m) {
  if (m.type in window.panelStats.replies) window.panelStats.replies[m.type]++;
  if (m.type === 'error') { setProblem('request', m.message); markRefused(m.field); }
  else if (m.type === 'units') { knownUnits = m.known; appliedSetup = undefined; $('setup-table').tBodies[0].innerHTML = ''; showSetup(stream); }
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

// What the previous run showed goes with a new start.
function clearViews() {
  spectra = [];
  hold = null;
  shown = null;
  lastFramesRead = null;
  spectrumFramesRead = null;
  frozen = false;
  single = null;
  cursors.waveform = [];
  cursors.spectrum = [];
  peak = null;
  $('levels').tBodies[0].innerHTML = '';
  lastClip.length = 0;
  for (const id of ['peak', 'thd', 'trigger-state', 'window-used', 'wave-cursors', 'spectrum-cursors']) $(id).textContent = '';
  delete $('peak').dataset.hz;
  delete $('peak').dataset.db;
  delete $('peak').dataset.reference;
  if (waveform) { waveform.destroy(); waveform = null; }
  if (spectrum) { spectrum.destroy(); spectrum = null; }
  showRunState();
}

function showStatus(s) {
  const was = stream;
  stream = s;
  if (!was.running && s.running) clearViews();
  if (was.running !== s.running || (was.recording && was.recording.active) !== s.recording.active) {
    setProblem('request', '');
  }
  if (!s.running && $('card').options.length === 0) showCards([]);
  if (!s.running && !was.running) $('card').value = s.card;
  $('state').textContent = s.running
    ? `card ${s.card} running: mode ${s.mode}, option ${s.option}, ${s.rate} frames/s of each of ${s.channels} `
      + (s.channels === 1 ? 'channel' : 'channels')
    : 'stopped';
  setProblem('card', s.running ? '' : s.problems.join('; '));
  $('trigger-channel').max = s.running ? s.channels : 16;
  const r = s.recording;
  $('recording').textContent = r.active ? `recording ${r.name} in ${s.folder}`
    : (r.outcome.length ? r.outcome.join('; ') : 'not recording');
  $('recording').dataset.active = r.active;
  $('recording').dataset.firstFrame = r.first_frame;
  $('start').disabled = s.running;
  $('stop').disabled = !s.running;
  $('record').disabled = !s.running || r.active;
  $('stop-recording').disabled = !r.active;
  if (JSON.stringify(s.running && s.units) !== JSON.stringify(was.running && was.units)) unitsChanged();
  showSetup(s);
  showMonitor(s);
}

// What is drawn in the units of before starts again in the new ones.
function unitsChanged() {
  showTriggerLevel();
  spectra = [];
  hold = null;
  waveformRange = null;
  if (waveform) makePlots(waveform.channels);
}

// ---- the channel setup: edited here, parsed and applied by the panel,
// saved to and loaded from a file of the same form as the recorder's --setup

let knownUnits = [];
// The setup the panel goes by, as it last said; the editor shows it when
// it changes, from this page or another.
let appliedSetup;

const setupColumns = ['name', 'quantity', 'unit', 'sensitivity', 'model', 'serial', 'calibration_date'];
const setupPlaceholders = { name: 'accel-x', sensitivity: '100 mV/g', model: '', serial: '', calibration_date: '' };

function setupCell(column, c) { return $(`setup-${column}-${c}`); }

function fillUnits(c, wanted) {
  const quantity = setupCell('quantity', c).value;
  const select = setupCell('unit', c);
  select.innerHTML = '';
  const rated = document.createElement('option');
  rated.value = '';
  rated.textContent = 'as rated';
  select.appendChild(rated);
  for (const known of knownUnits) {
    if (quantity && known.quantity !== quantity) continue;
    const option = document.createElement('option');
    option.value = option.textContent = known.unit;
    select.appendChild(option);
  }
  select.value = [...select.options].some((o) => o.value === wanted) ? wanted : '';
}

// One row a channel, as many as the stream has or the setup describes.
function setupRows(count) {
  const body = $('setup-table').tBodies[0];
  while (body.rows.length > count) body.deleteRow(-1);
  while (body.rows.length < count) {
    const c = body.rows.length;
    const row = body.insertRow();
    row.insertCell().textContent = c + 1;
    for (const column of setupColumns) {
      let input;
      if (column === 'quantity' || column === 'unit') {
        input = document.createElement('select');
      } else {
        input = document.createElement('input');
        input.type = column === 'calibration_date' ? 'date' : 'text';
        input.size = column === 'sensitivity' ? 12 : 10;
        input.placeholder = setupPlaceholders[column];
      }
      input.id = `setup-${column}-${c}`;
      row.insertCell().appendChild(input);
    }
    const quantity = setupCell('quantity', c);
    for (const name of ['', ...new Set(knownUnits.map((u) => u.quantity))]) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name || 'as rated';
      quantity.appendChild(option);
    }
    quantity.onchange = () => fillUnits(c, setupCell('unit', c).value);
    setupCell('unit', c).onchange = () => {
      const known = knownUnits.find((u) => u.unit === setupCell('unit', c).value);
      if (known && quantity.value !== known.quantity) {
        quantity.value = known.quantity;
        fillUnits(c, known.unit);
      }
    };
    fillUnits(c, '');
  }
}

function editorRowsWanted(described) {
  return Math.max(Number($('channels').value) || 1, described, 1);
}

// The document as the editor holds it; a channel's empty fields are left
// out, and so are the empty channels after the last one described.
function editorDocument() {
  const setup = { version: 1 };
  const scale = $('volts-per-count').value.trim();
  if (scale !== '') setup.card = { volts_per_count: Number(scale) };
  const channels = [];
  const rows = $('setup-table').tBodies[0].rows.length;
  for (let c = 0; c < rows; c++) {
    const entry = {};
    for (const column of setupColumns) {
      const value = setupCell(column, c).value.trim();
      if (value !== '') entry[column] = value;
    }
    channels.push(entry);
  }
  while (channels.length && Object.keys(channels[channels.length - 1]).length === 0) channels.pop();
  setup.channels = channels;
  return setup;
}

function fillEditor(setup) {
  const channels = (setup && Array.isArray(setup.channels)) ? setup.channels : [];
  setupRows(editorRowsWanted(channels.length));
  const card = setup && setup.card;
  $('volts-per-count').value = card && card.volts_per_count !== undefined ? String(card.volts_per_count) : '';
  const rows = $('setup-table').tBodies[0].rows.length;
  for (let c = 0; c < rows; c++) {
    const entry = (channels[c] && typeof channels[c] === 'object') ? channels[c] : {};
    for (const column of setupColumns) {
      if (column === 'unit') continue;
      setupCell(column, c).value = typeof entry[column] === 'string' ? entry[column] : '';
    }
    fillUnits(c, typeof entry.unit === 'string' ? entry.unit : '');
  }
}

function showSetup(s) {
  const setup = s.setup || null;
  const text = JSON.stringify(setup);
  if (text === appliedSetup) return;
  appliedSetup = text;
  fillEditor(setup);
  const scale = setup && setup.card ? setup.card.volts_per_count : undefined;
  const described = setup ? setup.channels.length : 0;
  $('setup-state').textContent = !setup ? 'none: values in counts'
    : `applied: ${described} ${described === 1 ? 'channel' : 'channels'} described, `
      + (scale === undefined ? 'no card scale: values in counts' : `${scale} V per count`);
}

// The field a refusal names ("channels[1].sensitivity"), marked until the
// next request.
function markRefused(field) {
  for (const element of document.querySelectorAll('.refused')) element.classList.remove('refused');
  if (!field) return;
  const channel = field.match(/^channels\[(\d+)\]\.(\w+)/);
  const target = channel ? setupCell(channel[2], Number(channel[1]))
    : field === 'card.volts_per_count' ? $('volts-per-count')
      : field === 'channels' ? $('setup-table') : $('load-setup');
  if (target) target.classList.add('refused');
}

function applySetup(text) { ask({ do: 'setup', document: text }); }

$('apply-setup').onclick = () => applySetup(JSON.stringify(editorDocument()));
$('clear-setup').onclick = () => { appliedSetup = undefined; applySetup(''); };
$('save-setup').onclick = () => {
  const text = JSON.stringify(editorDocument(), null, 2) + '\n';
  download('channel-setup.json', URL.createObjectURL(new Blob([text], { type: 'application/json' })));
};
// The file goes to the panel as it is, so that its refusal names what the
// file says; the editor shows what of it could be read.
$('load-setup').onchange = async () => {
  const file = $('load-setup').files[0];
  if (!file) return;
  const text = await file.text();
  $('load-setup').value = '';
  try {
    fillEditor(JSON.parse(text));
  } catch (error) {
    // The panel says where the document broke.
  }
  applySetup(text);
};
$('channels').addEventListener('change', () => setupRows(editorRowsWanted(editorDocument().channels.length)));

// ---- the plots

// The waveform's y scale of each unit, channel 1's first: 'y', then 'y2'
// and on; each spans the full scale of its channels.
function waveformScales(channels) {
  const scales = new Map();
  for (let c = 0; c < channels; c++) {
    const { unit, perCount } = unitOf(c);
    if (!scales.has(unit)) scales.set(unit, { key: scales.size === 0 ? 'y' : `y${scales.size + 1}`, perCount, channels: [] });
    const scale = scales.get(unit);
    scale.perCount = Math.max(scale.perCount, perCount);
    scale.channels.push(c);
  }
  return scales;
}

function makePlots(channels) {
  const width = plotWidth();
  const units = waveformScales(channels);
  const waveSeries = [{ label: 'ms' }];
  const bands = [];
  const specSeries = [{ label: 'Hz' }];
  const dbLabel = spectrumLabel(channels);
  for (let c = 0; c < channels; c++) {
    const colour = colours[c % colours.length];
    const scale = units.get(unitOf(c).unit).key;
    waveSeries.push({ label: `ch${c + 1} min`, stroke: colour, width: 1, scale });
    waveSeries.push({ label: `ch${c + 1} max`, stroke: colour, width: 1, scale });
    bands.push({ series: [2 * c + 2, 2 * c + 1], fill: colour + '55' });
    specSeries.push({ label: `ch${c + 1} ${spectrumReference(c).label}`, stroke: colour, width: 1 });
  }
  for (let c = 0; c < channels; c++) {
    specSeries.push({ label: `ch${c + 1} held`, stroke: colours[c % colours.length] + '99', width: 1, dash: [4, 3] });
  }
  if (waveform) waveform.destroy();
  if (spectrum) spectrum.destroy();
  $('waveform').innerHTML = '';
  $('spectrum').innerHTML = '';
  const drag = { x: true, y: false, setScale: false };
  const scales = { x: { time: false, range: (u, min, max) => zoom.waveform || [min, max] } };
  const axes = [{ label: 'ms from the trigger point' }];
  for (const [unit, { key, perCount }] of units) {
    scales[key] = { range: () => (waveformRange && waveformRange[key]) || [perCount * (-fullScale - 1), perCount * (fullScale + 1)] };
    // The first unit on the left, the others on the right.
    axes.push({ scale: key, label: unit, size: 60, side: key === 'y' ? 3 : 1, grid: { show: key === 'y' } });
  }
  waveform = new uPlot({
    width, height: 260, series: waveSeries, bands,
    cursor: { drag },
    scales,
    axes,
    legend: { show: false },
    hooks: { setSelect: [(u) => zoomTo(u, 'waveform')], draw: [(u) => drawCursors(u, 'waveform')] },
  }, [[0], ...waveSeries.slice(1).map(() => [0])], $('waveform'));
  // From 160 dB below the lowest full scale to 5 dB above the highest.
  const offsets = Array.from({ length: channels }, (_, c) => spectrumReference(c).offset);
  const dbRange = [Math.min(...offsets) - 160, Math.max(...offsets) + 5];
  const log = $('frequency-axis').value === 'log';
  spectrum = new uPlot({
    width, height: 260, series: specSeries,
    cursor: { drag },
    scales: {
      x: { time: false, distr: log ? 3 : 1, log: 10, range: (u, min, max) => zoom.spectrum || [min, max] },
      y: { range: dbRange },
    },
    axes: [{ label: 'Hz' }, { label: dbLabel, size: 50 }],
    legend: { show: false },
    hooks: {
      setSelect: [(u) => zoomTo(u, 'spectrum')],
      draw: [drawPeak, (u) => drawCursors(u, 'spectrum')],
    },
  }, [[1], ...specSeries.slice(1).map(() => [null])], $('spectrum'));
  waveform.channels = channels;
  waveform.units = JSON.stringify(stream.running && stream.units);
  for (const [name, plot] of [['waveform', waveform], ['spectrum', spectrum]]) {
    let down = null;
    plot.over.addEventListener('mousedown', (e) => { down = [e.clientX, e.clientY]; });
    plot.over.addEventListener('click', (e) => {
      if (down && Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 3) return;
      placeCursor(name, plot.posToVal(e.offsetX, 'x'), plot.posToVal(e.offsetY, 'y'));
    });
    plot.over.addEventListener('dblclick', () => { zoom[name] = null; redraw(); });
  }
  showLegend(channels);
  applyShown();
}

function zoomTo(u, name) {
  if (u.select.width < 4) return;
  zoom[name] = [u.posToVal(u.select.left, 'x'), u.posToVal(u.select.left + u.select.width, 'x')];
  u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
  redraw();
}

function redraw() {
  if (waveform) waveform.setData(waveform.data);
  if (spectrum) spectrum.setData(spectrum.data);
}

// Clicks place cursor A, then B; a third starts again from A.
function placeCursor(name, x, y) {
  const list = cursors[name];
  if (list.length === 2) list.length = 0;
  list.push({ x, y });
  showCursors();
  redraw();
}

function showCursors() {
  const [a, b] = cursors.waveform;
  const time = (p) => formatSeconds(p.x / 1000);
  const value = (p) => `${p.y.toPrecision(5)} ${unitOf(0).unit}`;
  let text = a ? `A ${time(a)}, ${value(a)}` : '';
  if (b) {
    const dt = Math.abs(b.x - a.x) / 1000;
    text += ` · B ${time(b)}, ${value(b)} · Δt ${formatSeconds(dt)}`
      + (dt > 0 ? ` (${(1 / dt).toPrecision(6)} Hz)` : '') + ` · Δ ${(b.y - a.y).toPrecision(5)} ${unitOf(0).unit}`;
  }
  $('wave-cursors').textContent = text;
  const [fa, fb] = cursors.spectrum;
  const db = spectrumLabel(waveform ? waveform.channels : 1);
  let readout = fa ? `A ${fa.x.toFixed(1)} Hz, ${fa.y.toFixed(1)} ${db}` : '';
  if (fb) {
    readout += ` · B ${fb.x.toFixed(1)} Hz, ${fb.y.toFixed(1)} ${db} · Δf ${Math.abs(fb.x - fa.x).toFixed(1)} Hz`
      + ` · Δ ${(fb.y - fa.y).toFixed(2)} dB`;
  }
  $('spectrum-cursors').textContent = readout;
  $('wave-cursors').dataset.count = cursors.waveform.length;
}

function drawCursors(u, name) {
  const ctx = u.ctx;
  ctx.save();
  ctx.strokeStyle = '#000';
  ctx.setLineDash([5, 4]);
  ctx.font = `${11 * devicePixelRatio}px sans-serif`;
  cursors[name].forEach((p, i) => {
    const x = u.valToPos(p.x, 'x', true);
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
    ctx.fillText(i === 0 ? 'A' : 'B', x + 3, u.bbox.top + 12 * devicePixelRatio);
  });
  ctx.restore();
}

function showLegend(channels) {
  const legend = $('legend');
  legend.innerHTML = '';
  for (let c = 0; c < channels; c++) {
    const label = document.createElement('label');
    label.style.color = colours[c % colours.length];
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = `show-${c}`;
    box.checked = true;
    box.onchange = applyShown;
    label.append(box, ` ■ channel ${channelTitle(c)}`);
    legend.appendChild(label);
  }
}

function channelShown(c) {
  const box = $(`show-${c}`);
  return !box || box.checked;
}

function applyShown() {
  if (!waveform) return;
  const channels = waveform.channels;
  for (let c = 0; c < channels; c++) {
    const show = channelShown(c);
    waveform.setSeries(2 * c + 1, { show });
    waveform.setSeries(2 * c + 2, { show });
    spectrum.setSeries(c + 1, { show });
    spectrum.setSeries(channels + c + 1, { show: show && $('peak-hold').checked });
  }
}

let peak = null;

function drawPeak(u) {
  if (!peak || !peak.tone) return;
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
      for (const name of ['channel', 'min', 'max', 'mean', 'rms', 'dbfs', 'spl', 'clip']) {
        const cell = row.insertCell();
        cell.id = `${name}-${c}`;
      }
      row.cells[0].style.color = colours[c % colours.length];
    }
    const { name, unit, perCount, soundPressure, inBase } = unitOf(c);
    row.cells[0].textContent = unit === 'counts' && !name ? c + 1 : channelTitle(c);
    if (l.count === 0) return;
    const digits = perCount === 1 ? 0 : 4;
    row.cells[1].textContent = perCount === 1 ? l.min : inUnits(c, l.min).toPrecision(digits);
    row.cells[2].textContent = perCount === 1 ? l.max : inUnits(c, l.max).toPrecision(digits);
    row.cells[3].textContent = perCount === 1 ? l.mean.toFixed(1) : inUnits(c, l.mean).toPrecision(digits);
    row.cells[4].textContent = perCount === 1 ? l.rms.toFixed(1) : inUnits(c, l.rms).toPrecision(digits);
    row.cells[1].title = row.cells[2].title = row.cells[3].title = row.cells[4].title = unit;
    row.cells[5].textContent = l.dbfs === null ? '-inf' : l.dbfs.toFixed(2);
    // Re 20 µPa, of the RMS in pascals.
    const pascals = inUnits(c, l.rms) * inBase;
    row.cells[6].textContent = !soundPressure ? '' : (pascals > 0 ? `${(20 * Math.log10(pascals / referencePressure)).toFixed(1)} dB SPL` : '-inf dB SPL');
    if (l.clip) lastClip[c] = performance.now();
    const clipped = lastClip[c] !== undefined && performance.now() - lastClip[c] < clipHoldMs;
    row.cells[7].textContent = clipped ? 'CLIP' : '';
    row.cells[7].className = clipped ? 'clip' : '';
  });
}

function showWaveform(h, data) {
  if (h.columns === 0) return;
  const xs = new Float64Array(h.columns);
  const msPerFrame = 1000 / h.rate;
  // Time from the trigger point: the pre-trigger part is before 0.
  const before = Math.round(Number($('pretrigger').value) / 100 * h.window_frames);
  for (let i = 0; i < h.columns; i++) xs[i] = (Math.floor(i * h.window_frames / h.columns) - before) * msPerFrame;
  const series = [xs];
  for (let c = 0; c < h.channels; c++) {
    const perCount = unitOf(c).perCount;
    const scaled = (from, to) => (perCount === 1 ? data.subarray(from, to) : Float64Array.from(data.subarray(from, to), (v) => v * perCount));
    series.push(scaled(2 * c * h.columns, (2 * c + 1) * h.columns));
    series.push(scaled((2 * c + 1) * h.columns, (2 * c + 2) * h.columns));
  }
  waveform.setData(series);
  const used = h.window_frames / h.rate;
  $('window-used').textContent = Math.abs(used - Number($('window').value)) > 0.5 / h.rate
    ? `showing ${formatSeconds(used)} so far` : '';
  let trigger = '';
  if ($('trigger').checked) {
    const channel = Number($('trigger-channel').value);
    trigger = channel > h.channels ? `no channel ${channel} to trigger on: free running`
      : (h.triggered ? 'triggered' : 'not triggered: free running');
  }
  $('trigger-state').textContent = trigger;
}

// ---- the spectrum

// Cosine-sum windows by their coefficients: Hann, and a flat top whose
// level is right within 0.01 dB wherever a tone falls between bins.
const spectrumWindows = {
  hann: { a: [0.5, 0.5], lobe: 2 },
  flattop: { a: [0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368], lobe: 5 },
};

function windowValues(kind, n) {
  const { a } = spectrumWindows[kind];
  const w = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    let v = 0;
    for (let j = 0; j < a.length; j++) v += (j % 2 ? -1 : 1) * a[j] * Math.cos(2 * Math.PI * j * i / n);
    w[i] = v;
  }
  return w;
}

// The transform of n ones at x bins, as [re, im].
function dirichlet(n, x) {
  const s = Math.sin(Math.PI * x / n);
  // At a multiple j of n, the limit: n, its sign that of (-1)^j for an even n.
  const r = Math.abs(s) < 1e-12 ? (Math.round(x / n) % 2 ? -n : n) : Math.sin(Math.PI * x) / s;
  const theta = Math.PI * x * (n - 1) / n;
  return [r * Math.cos(theta), -r * Math.sin(theta)];
}

// The window's transform x bins from a tone.
function kernel(kind, n, x) {
  const { a } = spectrumWindows[kind];
  const [re0, im0] = dirichlet(n, x);
  let re = a[0] * re0, im = a[0] * im0;
  for (let j = 1; j < a.length; j++) {
    const sign = j % 2 ? -0.5 : 0.5;
    const [r1, i1] = dirichlet(n, x - j);
    const [r2, i2] = dirichlet(n, x + j);
    re += sign * a[j] * (r1 + r2);
    im += sign * a[j] * (i1 + i2);
  }
  return [re, im];
}

// The least-squares weights of complex columns (arrays of [re, im]) that
// best give x, and what is left of x's energy; a column that adds nothing
// the others do not gets the weight 0.
function leastSquares(columns, x) {
  const dot = (u, v) => u.reduce((sum, [re, im], i) => sum + re * v[i][0] + im * v[i][1], 0);
  const size = columns.length;
  const g = columns.map((u) => columns.map((v) => dot(u, v)));
  const rhs = columns.map((u) => dot(u, x));
  const weights = new Array(size).fill(0);
  const free = [];
  // Gaussian elimination; a pivot that vanishes against its diagonal
  // leaves its column out.
  const diagonal = g.map((row, i) => row[i]);
  for (let i = 0; i < size; i++) {
    if (!(Math.abs(g[i][i]) > 1e-9 * diagonal[i]) || diagonal[i] === 0) continue;
    free.push(i);
    for (let j = 0; j < size; j++) {
      if (j === i) continue;
      const factor = g[j][i] / g[i][i];
      for (let k = 0; k < size; k++) g[j][k] -= factor * g[i][k];
      rhs[j] -= factor * rhs[i];
    }
  }
  for (const i of free) weights[i] = rhs[i] / g[i][i];
  const fitted = x.map((_, k) => columns.reduce((sum, column, i) => [sum[0] + weights[i] * column[k][0], sum[1] + weights[i] * column[k][1]], [0, 0]));
  const left = x.reduce((sum, [re, im], k) => sum + (re - fitted[k][0]) ** 2 + (im - fitted[k][1]) ** 2, 0);
  return { weights, left };
}

// The tone A cos(2 pi f m / n + phase) that best gives the bins around
// bin k0 of one transform (complex, interleaved), the mirror image at -f
// included and, near DC, an offset: its frequency in bins and amplitude in
// counts, whatever its phase and wherever it falls between bins.
function fitTone(bins, n, kind, k0, withOffset) {
  const reach = spectrumWindows[kind].lobe + 1;
  const half = n / 2;
  const from = Math.max(0, k0 - reach), to = Math.min(half, k0 + reach);
  const x = [];
  for (let k = from; k <= to; k++) x.push([bins[2 * k], bins[2 * k + 1]]);
  const offset = [];
  for (let k = from; k <= to; k++) offset.push(kernel(kind, n, k));
  const fit = (f) => {
    // c K(k - f) + conj(c) K(k + f), c = p + iq: columns for p and q.
    const p = [], q = [];
    for (let k = from; k <= to; k++) {
      const [a, b] = kernel(kind, n, k - f);
      const [c, d] = kernel(kind, n, k + f);
      p.push([a + c, b + d]);
      q.push([d - b, a - c]);
    }
    const { weights, left } = leastSquares(withOffset ? [p, q, offset] : [p, q], x);
    return { left, amplitude: 2 * Math.hypot(weights[0], weights[1]) };
  };
  const low = Math.max(0, k0 - 1), high = Math.min(half, k0 + 1);
  const steps = 40;
  let best = low, bestLeft = Infinity;
  for (let i = 0; i <= steps; i++) {
    const f = low + (high - low) * i / steps;
    const { left } = fit(f);
    if (left < bestLeft) { bestLeft = left; best = f; }
  }
  // Golden section within a step either side.
  let a = Math.max(low, best - (high - low) / steps), b = Math.min(high, best + (high - low) / steps);
  const g = (Math.sqrt(5) - 1) / 2;
  let c = b - g * (b - a), d = a + g * (b - a);
  let fc = fit(c).left, fd = fit(d).left;
  for (let i = 0; i < 40; i++) {
    if (fc < fd) { b = d; d = c; fd = fc; c = b - g * (b - a); fc = fit(c).left; }
    else { a = c; c = d; fc = fd; d = a + g * (b - a); fd = fit(d).left; }
  }
  const f = (a + b) / 2;
  return { bin: f, amplitude: fit(f).amplitude };
}

// The highest local maximum of a spectrum in dB, the last bin (Nyquist)
// included; the skirt of a DC offset falls from bin 0 and is no maximum,
// so an offset does not hide the signal. Null when there is none.
function highestPeak(db) {
  let best = null;
  for (let k = 1; k < db.length; k++) {
    const rising = db[k] > db[k - 1] && (k + 1 === db.length || db[k] >= db[k + 1]);
    if (rising && (best === null || db[k] > db[best])) best = k;
  }
  return best === null ? null : { bin: best, db: db[best] };
}

// Below this a bin holds nothing but the arithmetic's rounding.
const silentDb = -200;

const levelOf = (amplitude) => 20 * Math.log10(Math.max(amplitude, 1e-300) / fullScale);

// What the heading says of one channel's latest transform and its averaged
// levels in dB, scaled alike in every bin: the strongest tone's frequency and level, "no peak" when
// nothing stands out of silence, "below one bin" when the strongest
// signal is slower than one bin can tell.
function spectrumPeak(bins, db, n, rate, kind) {
  const best = highestPeak(db);
  let top = 0;
  for (let k = 1; k < db.length; k++) if (db[k] > db[top]) top = k;
  if (db[top] <= silentDb) return { kind: 'no peak' };
  const lobe = spectrumWindows[kind].lobe;
  const bestDb = best && best.db > silentDb ? best.db : silentDb;
  if (top <= lobe) {
    // Strongest near DC: an offset, or a tone slower than a bin.
    const near = fitTone(bins, n, kind, Math.max(1, top), true);
    if (levelOf(near.amplitude) > bestDb) return named(near, n, rate);
  }
  if (bestDb <= silentDb) return { kind: 'no peak' };
  return named(fitTone(bins, n, kind, best.bin, best.bin <= 2 * lobe), n, rate);
}

function named(tone, n, rate) {
  if (tone.bin < 1) return { kind: 'below one bin', db: levelOf(tone.amplitude) };
  const nyquist = n / 2 - tone.bin < 1e-3;
  const bin = nyquist ? n / 2 : tone.bin;
  return { kind: 'tone', tone: true, bin, hz: bin * rate / n, db: levelOf(tone.amplitude) };
}

// The total harmonic distortion of the tone at bin f of the power
// spectrum: the harmonics' power, each summed over its window's lobe,
// against the tone's; harmonics 2 to 10 below Nyquist. Null when the
// lobes would overlap or no harmonic is below Nyquist.
function harmonicDistortion(power, f, kind) {
  const reach = spectrumWindows[kind].lobe + 1;
  const half = power.length - 1;
  if (f < 2 * reach + 1) return null;
  const lobe = (centre) => {
    let sum = 0;
    for (let k = Math.max(1, Math.round(centre) - reach); k <= Math.min(half, Math.round(centre) + reach); k++) sum += power[k];
    return sum;
  };
  const fundamental = lobe(f);
  let harmonics = 0, last = 1;
  for (let h = 2; h <= 10 && h * f + reach <= half; h++) {
    harmonics += lobe(h * f);
    last = h;
  }
  if (last === 1 || fundamental <= 0) return null;
  return { ratio: Math.sqrt(harmonics / fundamental), last };
}

// One channel's windowed transform (complex, interleaved) and power in
// each bin.
function transformOf(samples, n, kind) {
  if (!fft || fft.size !== n || !fftWindow || fftWindow.kind !== kind) {
    fft = new FFT(n);
    fftWindow = { kind, values: windowValues(kind, n) };
    spectra = [];
    hold = null;
  }
  const input = new Float64Array(n);
  for (let i = 0; i < n; i++) input[i] = samples[i] * fftWindow.values[i];
  const transform = fft.createComplexArray();
  fft.realTransform(transform, input);
  const power = new Float64Array(n / 2 + 1);
  for (let k = 0; k <= n / 2; k++) power[k] = transform[2 * k] ** 2 + transform[2 * k + 1] ** 2;
  return { transform, power };
}

// The levels of a power spectrum relative to a full-scale sine, so that
// such a sine peaks at 0 dBFS: as shown, where a full-scale DC and a
// full-scale tone at Nyquist are 0 dBFS in their single bins, and scaled
// alike in every bin, so that the skirt of an offset falls from bin 0.
function levelsOf(power, n, kind) {
  const scale = 20 * Math.log10(2 / (spectrumWindows[kind].a[0] * n) / fullScale);
  const alike = Float64Array.from(power, (p) => Math.max(10 * Math.log10(Math.max(p, 1e-300)) + scale, -300));
  const db = Float64Array.from(alike);
  db[0] -= 20 * Math.log10(2);
  db[n / 2] -= 20 * Math.log10(2);
  return { db, alike };
}

// What the heading names for one channel's samples alone.
function peakOf(samples, n, rate, kind) {
  const { transform, power } = transformOf(samples, n, kind);
  const found = spectrumPeak(transform, levelsOf(power, n, kind).alike, n, rate, kind);
  if (found.tone) found.thd = harmonicDistortion(power, found.bin, kind);
  return found;
}

function showSpectrum(h, data) {
  const n = h.spectrum_frames;
  if (n === 0) {
    const wanted = h.spectrum_wanted;
    $('peak').textContent = `waiting for ${wanted.toLocaleString('en')} frames (${formatSeconds(wanted / h.rate)})`;
    return;
  }
  if (h.frames_read === spectrumFramesRead) return;
  spectrumFramesRead = h.frames_read;
  const started = performance.now();
  const kind = $('spectrum-window').value;
  const averaging = Number($('averaging').value);
  const bins = n / 2 + 1;
  const transforms = [];
  const powers = [];
  for (let c = 0; c < h.channels; c++) {
    const { transform, power } = transformOf(data.subarray(c * n, (c + 1) * n), n, kind);
    transforms.push(transform);
    powers.push(power);
  }
  spectra.push(powers);
  while (spectra.length > averaging) spectra.shift();
  const log = $('frequency-axis').value === 'log';
  const first = log ? 1 : 0;
  const xs = new Float64Array(bins - first);
  for (let k = first; k < bins; k++) xs[k - first] = k * h.rate / n;
  const series = [xs];
  const held = [];
  peak = null;
  let peakPower = null;
  if (!hold || hold.length !== h.channels || hold[0].length !== bins) hold = [];
  for (let c = 0; c < h.channels; c++) {
    const mean = new Float64Array(bins);
    for (const s of spectra) for (let k = 0; k < bins; k++) mean[k] += s[c][k] / spectra.length;
    const { db: dbfs, alike } = levelsOf(mean, n, kind);
    const db = inReference(dbfs, c);
    if (!hold[c]) hold[c] = Float64Array.from(db);
    else for (let k = 0; k < bins; k++) hold[c][k] = Math.max(hold[c][k], db[k]);
    series.push(db.subarray(first));
    held.push(hold[c].subarray(first));
    if (!channelShown(c)) continue;
    const found = spectrumPeak(transforms[c], alike, n, h.rate, kind);
    found.channel = c;
    const rank = (p) => (p.kind === 'no peak' ? -Infinity : p.db);
    if (!peak || rank(found) > rank(peak)) { peak = found; peakPower = mean; }
  }
  spectrum.setData([...series, ...held]);
  window.panelStats.fftMs = performance.now() - started;
  showPeak(h, n, peakPower, kind);
}

function showPeak(h, n, power, kind) {
  const binHz = h.rate / n;
  const where = peak ? `channel ${peak.channel + 1}, bin ${binHz.toFixed(2)} Hz` : `bin ${binHz.toFixed(2)} Hz`;
  $('thd').textContent = '';
  if (!peak || peak.kind === 'no peak') {
    $('peak').textContent = `no peak (${where})`;
    $('peak').dataset.kind = 'no peak';
    window.panelStats.peakHz = null;
    return;
  }
  $('peak').dataset.kind = peak.kind;
  if (peak.kind === 'below one bin') {
    $('peak').textContent = `below one bin: slower than ${binHz.toFixed(2)} Hz (${where})`;
    window.panelStats.peakHz = null;
    return;
  }
  const { label, offset } = spectrumReference(peak.channel);
  const db = peak.db + offset;
  $('peak').textContent = `peak ${peak.hz.toFixed(1)} Hz at ${(Math.abs(db) < 0.005 ? 0 : db).toFixed(2)} ${label} (${where})`;
  $('peak').dataset.hz = peak.hz;
  $('peak').dataset.db = db;
  $('peak').dataset.reference = label;
  window.panelStats.peakHz = peak.hz;
  const thd = harmonicDistortion(power, peak.bin, kind);
  if (thd) {
    $('thd').textContent = `THD ${(20 * Math.log10(Math.max(thd.ratio, 1e-15))).toFixed(1)} dB`
      + ` (${(100 * thd.ratio).toPrecision(3)} %, harmonics 2 to ${thd.last})`;
    $('thd').dataset.ratio = thd.ratio;
  }
}

// ---- frames

// Each frame drawn asks for the next: a page slower than the frames gets
// fewer of them, never a queue.
function frame(buffer) {
  const length = new DataView(buffer).getUint32(0, true);
  const h = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  try {
    drawFrame(h, buffer, length);
  } finally {
    send({ do: 'shown', frame: h.frame });
  }
}

function drawFrame(h, buffer, length) {
  const samples = new Int16Array(buffer, 4 + length);
  // Frames per second count the frames with new samples only.
  const stats = window.panelStats;
  stats.received++;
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
  if (frozen) return;
  if (single) {
    if (!h.triggered || h.trigger_frame <= single.after) return;
    single = null;
    frozen = true;
    showRunState('single shot taken: Run or Single for another');
  }
  if (!waveform || waveform.channels !== h.channels) makePlots(h.channels);
  const envelopeSize = 2 * h.columns * h.channels;
  shown = { header: h, envelope: samples.slice(0, envelopeSize) };
  showLevels(h.levels);
  showWaveform(h, samples.subarray(0, envelopeSize));
  showSpectrum(h, samples.subarray(envelopeSize));
}

function showRunState(text) {
  $('run-state').textContent = text || (frozen ? 'paused' : (single ? 'single shot: waiting for a trigger' : ''));
  $('pause').textContent = frozen || single ? 'Run' : 'Pause';
}

// ---- exports

// Both plots, one above the other, as a PNG's data address.
function viewPng() {
  const plots = [waveform, spectrum].filter(Boolean).map((u) => u.ctx.canvas);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(...plots.map((p) => p.width));
  canvas.height = plots.reduce((sum, p) => sum + p.height, 0);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  let y = 0;
  for (const p of plots) { ctx.drawImage(p, 0, y); y += p.height; }
  return canvas.toDataURL('image/png');
}

// The columns on the screen: each column's time from the window's start,
// and each channel's minimum and maximum in its unit (equal where a column
// holds one frame).
function shownCsv() {
  if (!shown) return '';
  const h = shown.header;
  let text = `# ${h.rate} frames/s of each channel, window from frame ${h.window_start}, `
    + `${h.window_frames} frames in ${h.columns} columns\ntime_s`;
  for (let c = 0; c < h.channels; c++) {
    const unit = unitOf(c).unit;
    text += `,ch${c + 1}_min_${unit},ch${c + 1}_max_${unit}`;
  }
  text += '\n';
  for (let i = 0; i < h.columns; i++) {
    text += String(Math.floor(i * h.window_frames / h.columns) / h.rate);
    for (let c = 0; c < h.channels; c++) {
      text += ',' + inUnits(c, shown.envelope[2 * c * h.columns + i]) + ',' + inUnits(c, shown.envelope[(2 * c + 1) * h.columns + i]);
    }
    text += '\n';
  }
  return text;
}

function download(name, address) {
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// ---- controls

$('start').onclick = () => {
  ask({
    do: 'start', card: Number($('card').value), mode: Number($('mode').value), rate: Number($('rate').value),
    option: Number($('option').value), channels: Number($('channels').value),
  });
};
$('stop').onclick = () => ask({ do: 'stop' });
$('record').onclick = () => {
  ask({
    do: 'record', name: $('name').value, format: $('format').value, seconds: Number($('seconds').value),
    split: Number($('split').value), keep: Number($('keep').value),
  });
};
$('stop-recording').onclick = () => ask({ do: 'stop-recording' });
for (const id of ['window', 'trigger', 'edge', 'pretrigger', 'fft']) $(id).onchange = sendView;
$('level').onchange = levelChanged;
$('trigger-channel').onchange = () => { showTriggerLevel(); sendView(); };
$('format').onchange = () => {
  const name = $('name').value.replace(/\.(wav|csv|raw)$/i, '');
  $('name').value = name + '.' + $('format').value;
};
$('pause').onclick = () => {
  frozen = !(frozen || single);
  single = null;
  showRunState();
};
$('single').onclick = () => {
  frozen = false;
  single = { after: lastFramesRead === null ? 0 : lastFramesRead };
  if (!$('trigger').checked) {
    $('trigger').checked = true;
    sendView();
  }
  showRunState();
};
// Each unit's scale fits the channels shown in it.
$('autoscale').onclick = () => {
  if (!waveform || !waveform.data) return;
  const ranges = {};
  for (const { key, perCount, channels } of waveformScales(waveform.channels).values()) {
    let low = Infinity, high = -Infinity;
    for (const c of channels) {
      if (!channelShown(c)) continue;
      for (const i of [2 * c + 1, 2 * c + 2]) for (const v of waveform.data[i]) { low = Math.min(low, v); high = Math.max(high, v); }
    }
    if (!(high >= low)) continue;
    const pad = Math.max((high - low) * 0.05, perCount);
    ranges[key] = [low - pad, high + pad];
  }
  waveformRange = ranges;
  redraw();
};
$('full-scale').onclick = () => {
  waveformRange = null;
  zoom.waveform = null;
  zoom.spectrum = null;
  redraw();
};
$('clear-cursors').onclick = () => {
  cursors.waveform = [];
  cursors.spectrum = [];
  showCursors();
  redraw();
};
$('peak-hold').onchange = () => { hold = null; applyShown(); };
$('spectrum-window').onchange = () => { spectra = []; hold = null; };
$('averaging').onchange = () => { spectra = []; };
$('frequency-axis').onchange = () => {
  zoom.spectrum = null;
  if (waveform) makePlots(waveform.channels);
};
$('export-png').onclick = () => download('corvane-panel.png', viewPng());
$('export-csv').onclick = () => {
  const text = shownCsv();
  if (text) download('corvane-panel.csv', URL.createObjectURL(new Blob([text], { type: 'text/csv' })));
};
window.onresize = () => { if (waveform) makePlots(waveform.channels); sendView(); };
$('card').onfocus = () => send({ do: 'cards' });
showRunState();
connect();
