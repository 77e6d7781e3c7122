'use strict';
// The page's unattended monitoring: recording on a trigger, each event
// into a file of its own with the samples from before its trigger, and the
// list of the events captured. Uses panel.js's ask(), unitOf() and $().

// The trigger's level is asked in the trigger channel's unit, as shown.
function captureRequest() {
  return {
    do: 'capture',
    channel: Number($('capture-channel').value) - 1,
    trigger: $('capture-kind').value,
    level: Number($('capture-level').value),
    window: Number($('capture-window').value),
    pre: Number($('capture-pre').value),
    post: Number($('capture-post').value),
    holdoff: Number($('capture-holdoff').value),
    name: $('capture-name').value,
    format: $('capture-format').value,
    log: $('capture-log').value,
  };
}

// The level stays the same number of counts when the trigger channel's unit
// changes (a setup applied, the card stopped, another channel): it is shown
// anew in the new unit.
let captureLevelPerCount = 1;

function showCaptureUnit() {
  const { unit, perCount } = unitOf(Number($('capture-channel').value) - 1);
  const level = $('capture-level');
  if (perCount !== captureLevelPerCount && level.value.trim() !== '' && Number.isFinite(Number(level.value))) {
    level.value = trimmedNumber(Number(level.value) / captureLevelPerCount * perCount);
  }
  captureLevelPerCount = perCount;
  $('capture-unit').textContent = unit;
  $('capture-window-label').hidden = $('capture-kind').value !== 'rms';
}

// A peak in the channel's unit, and in counts beside it when those differ.
function peakText(channel, counts) {
  const { unit, perCount } = unitOf(channel);
  return perCount === 1 ? `${counts} counts` : `${inUnits(channel, counts).toPrecision(4)} ${unit} (${counts} counts)`;
}

// A link that downloads a file the panel wrote, by its name in the
// panel's folder; the token, where the panel asks for one, goes along.
function fileLink(name) {
  const link = document.createElement('a');
  const token = sessionStorage.getItem('token');
  link.href = 'files/' + name.split('/').map(encodeURIComponent).join('/')
    + (token ? '?token=' + encodeURIComponent(token) : '');
  link.download = name.slice(name.lastIndexOf('/') + 1);
  link.textContent = name;
  return link;
}

function eventRow(body, e) {
  const row = body.insertRow();
  row.dataset.number = e.number;
  row.dataset.triggerFrame = e.trigger_frame;
  row.dataset.firstFrame = e.first_frame;
  row.dataset.frames = e.frames;
  row.dataset.channel = e.channel;
  row.dataset.peak = e.peak;
  row.dataset.complete = e.complete;
  row.dataset.file = e.file;
  const cells = [e.number, e.time, e.trigger_frame, e.channel + 1, peakText(e.channel, e.peak)];
  for (const text of cells) row.insertCell().textContent = text;
  const file = row.insertCell();
  file.appendChild(fileLink(e.file));
  if (!e.complete) file.append(' (cut short: the capture began or ended within it)');
}

// The newest events first; the panel lists the latest of them.
function showEvents(c) {
  const body = $('events').tBodies[0];
  const shownNewest = body.rows.length ? Number(body.rows[0].dataset.number) : 0;
  const newest = c.listed.length ? c.listed[c.listed.length - 1].number : 0;
  if (newest !== shownNewest || body.rows.length !== c.listed.length) {
    body.innerHTML = '';
    for (let i = c.listed.length - 1; i >= 0; i--) eventRow(body, c.listed[i]);
  }
  $('events-count').textContent = c.events === 0 ? ''
    : `${c.events} captured` + (c.events > c.listed.length ? `, the latest ${c.listed.length} listed` : '');
}

// Called by panel.js with every status.
function showMonitor(s) {
  const r = s.recording;
  const file = $('recording-file');
  file.innerHTML = '';
  // A recording split into files says how far it has come, and links its
  // newest complete file.
  if (r.active && r.latest) file.textContent = `${r.files} ${r.files === 1 ? 'file' : 'files'} complete; ${r.latest}; `;
  if (r.file && (!r.active || r.latest)) file.appendChild(fileLink(r.file));
  file.dataset.files = r.files;
  const c = s.capture;
  const state = $('capture-state');
  state.textContent = c.active ? `armed, events into ${c.name} in ${s.folder}`
    : (c.outcome.length ? c.outcome.join('; ') : 'not armed');
  if (c.log) {
    state.append(c.active ? ', logged in ' : '; the log: ');
    state.appendChild(fileLink(c.log));
  }
  $('capture-state').dataset.active = c.active;
  $('capture-state').dataset.firstFrame = c.first_frame;
  $('capture').disabled = !s.running || c.active;
  $('stop-capture').disabled = !c.active;
  $('capture-channel').max = s.running ? s.channels : 16;
  showEvents(c);
  showCaptureUnit();
}

$('capture').onclick = () => ask(captureRequest());
$('stop-capture').onclick = () => ask({ do: 'stop-capture' });
$('capture-kind').onchange = showCaptureUnit;
$('capture-channel').onchange = showCaptureUnit;
$('capture-format').onchange = () => {
  const name = $('capture-name').value.replace(/\.(wav|csv|raw)$/i, '');
  $('capture-name').value = name + '.' + $('capture-format').value;
};
showCaptureUnit();
