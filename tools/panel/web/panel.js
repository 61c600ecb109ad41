'use strict';
// The panel's page: every request carries the token the address came with; every graph is drawn
// here as SVG from the numbers the tool computed.

const token = new URLSearchParams(location.search).get('token') || '';
const SETTING_NAMES = ['TarvokEnabled', 'Tarvok3dEnabled', 'TarvokAutoVolumeEnabled', '3DSoundTarget',
  'DisableSpeakerModeMonitoring', 'SpeakerMode', 'BypassRequest'];
const SWITCHES_ON_BY_DEFAULT = ['TarvokEnabled', 'Tarvok3dEnabled', 'TarvokAutoVolumeEnabled'];
const COLOURS = ['#1f6fb2', '#d2562a', '#2a9d4b', '#8e44ad', '#b8860b', '#17a2b8', '#c2185b', '#555555'];
const DASHES = ['', '6 3', '2 2', '8 3 2 3'];

function $(id) { return document.getElementById(id); }
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) {
    if (name === 'text') node.textContent = value; else node.setAttribute(name, value);
  }
  for (const child of children) node.append(child);
  return node;
}
function svg(tag, attributes) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  return node;
}
function withToken(path) { return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token); }
function fixed(value, digits) { return value === null || value === undefined ? 'not measured' : Number(value).toFixed(digits); }

function showError(message) {
  const banner = $('error');
  banner.textContent = message || '';
  banner.hidden = !message;
}

// GET or POST (with a FormData) to the panel; the answer's JSON, or an Error with its message.
// `quiet`: a poll, which shows no busy pointer.
async function call(path, form, quiet) {
  const options = { headers: { 'X-Panel-Token': token } };
  if (form) { options.method = 'POST'; options.body = form; }
  if (!quiet) document.body.classList.add('busy');
  try {
    const response = await fetch(path, options);
    const text = await response.text();
    let answer = null;
    try { answer = JSON.parse(text); } catch (error) { answer = { error: text.trim() }; }
    if (!response.ok) throw new Error(answer.error || ('the panel answered ' + response.status));
    showError('');
    return answer;
  } finally {
    document.body.classList.remove('busy');
  }
}

function reportFailure(error) { showError(error.message); }

// ---- graphs ------------------------------------------------------------------------------------

function niceStep(span, count) {
  const raw = span / Math.max(1, count);
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const factor of [1, 2, 2.5, 5, 10]) if (factor * power >= raw) return factor * power;
  return 10 * power;
}
function frequencyText(hz) { return hz >= 1000 ? (hz / 1000) + 'k' : String(hz); }

// One graph: axes, a grid, the curves, and the legend below the plot so it never covers them.
function drawGraph(graph) {
  const width = 640, height = 300, left = 52, right = 14, top = 10, bottom = 38;
  const finite = (v) => v !== null && Number.isFinite(v);
  const xs = graph.x;
  let yMin = Infinity, yMax = -Infinity;
  for (const curve of graph.curves) for (const y of curve.y) if (finite(y)) { yMin = Math.min(yMin, y); yMax = Math.max(yMax, y); }
  if (!Number.isFinite(yMin)) { yMin = -1; yMax = 1; }
  if (graph.logX) {  // dB curves: keep a deep notch from squeezing the rest
    yMin = Math.max(yMin, yMax - 60);
  }
  if (yMax - yMin < 1e-9) { yMin -= 1; yMax += 1; }
  const yStep = niceStep(yMax - yMin, 6);
  yMin = Math.floor(yMin / yStep) * yStep; yMax = Math.ceil(yMax / yStep) * yStep;
  const xFirst = xs[0], xLast = xs[xs.length - 1];
  const xOf = graph.logX
    ? (x) => left + (Math.log(x / xFirst) / Math.log(xLast / xFirst)) * (width - left - right)
    : (x) => left + ((x - xFirst) / ((xLast - xFirst) || 1)) * (width - left - right);
  const yOf = (y) => top + (yMax - y) / (yMax - yMin) * (height - top - bottom);

  const figure = el('figure', { class: 'graph' });
  figure.append(el('h3', { text: graph.title }));
  const plot = svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': graph.title });
  const clipId = 'clip' + Math.random().toString(36).slice(2);
  const clip = svg('clipPath', { id: clipId });
  clip.append(svg('rect', { x: left, y: top, width: width - left - right, height: height - top - bottom }));
  plot.append(clip);
  for (let y = yMin; y <= yMax + yStep / 2; y += yStep) {
    plot.append(svg('line', { class: 'grid', x1: left, x2: width - right, y1: yOf(y), y2: yOf(y) }));
    const label = svg('text', { x: left - 6, y: yOf(y) + 4, 'text-anchor': 'end' });
    label.textContent = Math.abs(y) < 1e-9 ? '0' : +y.toFixed(2);
    plot.append(label);
  }
  let xTicks = [];
  if (graph.logX) {
    for (let decade = 1; decade <= 100000; decade *= 10) for (const m of [1, 2, 5]) xTicks.push(m * decade);
  } else {
    const step = niceStep(xLast - xFirst, 8);
    for (let x = Math.ceil(xFirst / step) * step; x <= xLast; x += step) xTicks.push(+x.toFixed(6));
  }
  xTicks = xTicks.filter((x) => x >= xFirst * 0.999 && x <= xLast * 1.001);
  for (const x of xTicks) {
    plot.append(svg('line', { class: 'grid', x1: xOf(x), x2: xOf(x), y1: top, y2: height - bottom }));
    const label = svg('text', { x: xOf(x), y: height - bottom + 14, 'text-anchor': 'middle' });
    label.textContent = graph.logX ? frequencyText(x) : String(x);
    plot.append(label);
  }
  // Shaded ranges (e.g. where a design leaves the response uncorrected) lie under the curves.
  const spans = graph.spans || [];
  for (const [from, to] of spans) {
    const x1 = xOf(Math.max(from, xFirst)), x2 = xOf(Math.min(to, xLast));
    if (x2 > x1) plot.append(svg('rect', { class: 'span', x: x1, y: top, width: x2 - x1, height: height - top - bottom }));
  }
  plot.append(svg('rect', { class: 'axis', x: left, y: top, width: width - left - right, height: height - top - bottom, fill: 'none' }));
  const xLabel = svg('text', { x: (left + width - right) / 2, y: height - 6, 'text-anchor': 'middle' });
  xLabel.textContent = graph.xLabel;
  const yLabel = svg('text', { x: 12, y: (top + height - bottom) / 2, 'text-anchor': 'middle', transform: `rotate(-90 12 ${(top + height - bottom) / 2})` });
  yLabel.textContent = graph.yLabel;
  plot.append(xLabel, yLabel);

  const legend = el('ul', { class: 'legend' });
  graph.curves.forEach((curve, index) => {
    // Colour and dash both change from curve to curve, so that curves lying on each other still show.
    const colour = COLOURS[index % COLOURS.length], dash = DASHES[index % DASHES.length];
    let d = '', pen = false, points = 0;
    curve.y.forEach((y, i) => {
      if (!finite(y) || !(xs[i] > 0 || !graph.logX)) { pen = false; return; }
      d += (pen ? 'L' : 'M') + xOf(xs[i]).toFixed(1) + ' ' + yOf(Math.max(y, yMin - 1000)).toFixed(1);
      pen = true; points += 1;
    });
    const path = svg('path', { class: 'curve', d, fill: 'none', stroke: colour, 'stroke-width': 1.6, 'clip-path': `url(#${clipId})`,
      'data-name': curve.name, 'data-points': points });
    if (dash) path.setAttribute('stroke-dasharray', dash);
    plot.append(path);
    const swatch = svg('svg', { viewBox: '0 0 26 10' });
    const line = svg('line', { x1: 0, x2: 26, y1: 5, y2: 5, stroke: colour, 'stroke-width': 2 });
    if (dash) line.setAttribute('stroke-dasharray', dash);
    swatch.append(line);
    legend.append(el('li', { class: 'curve-key' }, swatch, curve.name));
  });
  if (spans.length) {
    const swatch = svg('svg', { viewBox: '0 0 26 10' });
    swatch.append(svg('rect', { class: 'span', x: 0, y: 0, width: 26, height: 10 }));
    legend.append(el('li', { class: 'span-key' }, swatch, graph.spanLabel));
  }
  figure.append(plot, legend);
  return figure;
}

function drawGraphs(graphs) {
  const box = el('div', { class: 'graphs' });
  for (const graph of graphs) box.append(drawGraph(graph));
  return box;
}

// ---- status ------------------------------------------------------------------------------------

function showMachine(answer) {
  $('machine').textContent = 'machine: ' + answer.machine;
  $('readonly').textContent = answer.readOnly ? 'Read-only: ' + answer.readOnly : '';
  $('readonly').hidden = !answer.readOnly;
  for (const control of document.querySelectorAll('.writes')) control.disabled = !!answer.readOnly;
}

async function loadStatus() {
  const status = await call('/api/status');
  showMachine(status);
  document.body.dataset.machine = status.machine;
  const module = $('status-module');
  module.replaceChildren(
    el('dt', { text: 'file' }), el('dd', { class: 'mono', text: status.module.path || 'not registered' }),
    el('dt', { text: 'version' }), el('dd', { text: status.module.version || 'unknown' }),
    el('dt', { text: 'tool' }), el('dd', { text: status.toolVersion }));
  $('status-preset').textContent = status.preset || 'none installed: the effect runs without filters';
  const endpoints = $('status-endpoints').tBodies[0];
  endpoints.replaceChildren();
  for (const endpoint of status.endpoints) {
    endpoints.append(el('tr', { 'data-guid': endpoint.guid },
      el('td', { class: 'mono', text: endpoint.guid }),
      el('td', { text: endpoint.active ? 'active' : 'not active' }),
      el('td', { class: endpoint.carries ? 'yes carries' : '',
        text: endpoint.carries ? 'carries it: ' + endpoint.slot : endpoint.slot ? 'named in ' + endpoint.slot : 'no' }),
      el('td', { text: endpoint.speakerMode === null ? 'not set' : String(endpoint.speakerMode) }),
      el('td', { text: endpoint.bypassRequest === null ? 'not set' : String(endpoint.bypassRequest) })));
  }
  if (status.endpoints.length === 0) endpoints.append(el('tr', {}, el('td', { colspan: 5, text: 'no render endpoints' })));
  $('status-stream').textContent = status.streamEndpoint ? '(stereo streams on ' + status.streamEndpoint + ')' : '';
  const rates = $('status-rates').tBodies[0];
  rates.replaceChildren();
  for (const rate of status.rates) {
    const warnings = el('ul', { class: 'warnings' });
    for (const warning of rate.warnings) warnings.append(el('li', { class: 'warning', text: warning }));
    rates.append(el('tr', { 'data-rate': rate.rate }, el('td', { text: rate.rate + ' Hz' }), el('td', { class: 'stages', text: rate.stages }),
      el('td', {}, rate.warnings.length ? warnings : 'none')));
  }
  if (status.rates.length === 0) {
    rates.append(el('tr', {}, el('td', { colspan: 3, text: 'no endpoint carries the effect: nothing runs' })));
  }
}

// ---- settings ----------------------------------------------------------------------------------

function showSettings(answer) {
  showMachine(answer);
  $('settings-endpoint').textContent = answer.endpoint ? '(endpoint ' + answer.endpoint + ')' : answer.noEndpoint;
  const present = new Set();
  for (const setting of answer.settings) {
    present.add(setting.name);
    const control = $('setting-' + setting.name);
    control.closest('label').hidden = false;
    control.dataset.value = setting.value === null ? '' : String(setting.value);
    if (control.type === 'checkbox') {
      control.checked = setting.value === null ? SWITCHES_ON_BY_DEFAULT.includes(setting.name) : setting.value !== 0;
    } else {
      const value = setting.value === null ? '' : String(setting.value);
      // A value the list does not offer (the effect then reads it as none of them) is shown as it is.
      if (![...control.options].some((option) => option.value === value)) {
        control.append(el('option', { value, text: value + ' (as set)' }));
      }
      control.value = value;
    }
    control.title = setting.value === null ? 'not set: ' + setting.absent : setting.name + '=' + setting.value;
  }
  for (const name of SETTING_NAMES) if (!present.has(name)) $('setting-' + name).closest('label').hidden = true;
  $('settings-form').dataset.loaded = '1';
}

async function loadSettings() { showSettings(await call('/api/settings')); }

async function changeSetting(name, value) {
  const form = new FormData();
  form.append(name, value);
  const answer = await call('/api/settings', form);
  showSettings(answer);
  const now = answer.settings.find((s) => s.name === name);
  const taken = $('settings-taken');
  taken.textContent = `${name}=${now.value} written to ${answer.machine}: the effect takes it from there`;
  taken.className = 'note taken';
  taken.dataset.setting = name + '=' + now.value;
}

// ---- presets -----------------------------------------------------------------------------------

let presetEndpoint = '';

function presetView(view, target) {
  const box = el('div', { class: 'card preset', 'data-id': view.id });
  box.append(el('h2', { text: view.name + ' ', }, el('small', { text: view.where + ', ' + view.bytes + ' bytes' })));
  const actions = el('div', { class: 'actions' });
  const install = el('button', { class: 'writes', id: 'preset-install', text: 'Install as the Default preset' });
  install.addEventListener('click', () => {
    const form = new FormData();
    form.append('id', view.id);
    call('/api/preset/install', form).then((answer) => {
      const done = el('span', { class: 'taken', id: 'preset-installed-note', text: 'Installed: ' + answer.installed });
      actions.querySelector('#preset-installed-note')?.remove();
      actions.append(done);
    }).catch(reportFailure);
  });
  actions.append(install,
    el('a', { class: 'button secondary', href: withToken('/api/preset/download?id=' + view.id), download: view.name, text: 'Download ' + view.name }));
  if (view.registryFile) {
    actions.append(el('a', { class: 'button secondary export', href: withToken('/api/preset/export?id=' + view.id), download: 'preset-install.reg', text: 'Registry file for Windows' }));
  }
  box.append(actions);
  box.append(drawGraphs(view.graphs));
  const filters = el('p', { class: 'note' }, 'Filters as WAV files: ');
  for (const filter of view.filters) {
    filters.append(el('a', { href: withToken(`/api/preset/filter?id=${view.id}&channel=${filter.channel}&rate=${filter.rate}`),
      download: `channel${filter.channel}-${filter.rate}.wav`, text: `channel ${filter.channel} ${filter.rate} Hz` }), ' ');
  }
  box.append(filters);
  const details = el('details', {}, el('summary', { text: 'What the effect will use, per channel and rate' }), el('pre', { class: 'preset-text', text: view.text }));
  box.append(details);
  target.replaceChildren(box);
  for (const control of box.querySelectorAll('.writes')) control.disabled = !!$('readonly').textContent;
}

const FILTER_RATES = [22050, 32000, 44100, 48000, 88200, 96000, 176400];

function addFileRow(files, channel) {
  const rate = el('select', {});
  for (const r of FILTER_RATES) rate.append(el('option', r === 48000 ? { value: r, selected: '' } : { value: r }, String(r)));
  const file = el('input', { type: 'file', accept: '.wav,.flac,audio/*', 'data-channel': channel });
  files.append(el('div', { class: 'row' }, el('label', {}, 'Rate (Hz)', rate), el('label', {}, 'Filter file', file)));
}

function addChannelRow() {
  const channels = $('build-channels');
  const channel = channels.children.length;
  const files = el('div', { class: 'files' });
  const more = el('button', { type: 'button', class: 'secondary', text: 'Another rate' });
  more.addEventListener('click', () => addFileRow(files, channel));
  const row = el('div', { class: 'channel-row', 'data-channel': channel },
    el('div', { class: 'row' }, el('strong', { text: 'Channel ' + channel }),
      el('label', {}, 'Gain (dB)', el('input', { type: 'number', name: 'gain_' + channel, value: '0', min: '-12', max: '12', step: '0.5' })),
      el('label', { class: 'switch' }, el('input', { type: 'checkbox', name: 'bypass_' + channel, value: '1' }), 'Bypass'), more),
    files);
  addFileRow(files, channel);
  channels.append(row);
}

async function buildPreset(event) {
  event.preventDefault();
  const form = new FormData();
  const source = $('build-form');
  for (const input of source.querySelectorAll('input[name], select[name]')) {
    if (input.type === 'checkbox') { if (input.checked) form.append(input.name, input.value); } else form.append(input.name, input.value);
  }
  let order = 0;  // the files' order on the page, which is the order the preset stores them in
  for (const row of source.querySelectorAll('.channel-row')) {
    const channel = row.dataset.channel;
    form.append('channel_' + channel, '1');
    for (const fileRow of row.querySelectorAll('.files .row')) {
      const file = fileRow.querySelector('input[type=file]').files[0];
      const position = String(order++).padStart(3, '0');
      if (file) form.append(`ir_${position}_${channel}_${fileRow.querySelector('select').value}`, file, file.name);
    }
  }
  presetView(await call('/api/preset/build', form), $('preset-view'));
}

// ---- measure and design ------------------------------------------------------------------------

function sweepQuery() {
  return new URLSearchParams(new FormData($('sweep-form'))).toString();
}

async function extractImpulse(event) {
  event.preventDefault();
  const form = new FormData($('impulse-form'));
  for (const [name, value] of new FormData($('sweep-form'))) if (name !== 'channels') form.append(name, value);
  const sweep = form.get('sweep');
  if (sweep && !sweep.name) form.delete('sweep');
  const result = await call('/api/impulse', form);
  const table = el('table', { id: 'impulse-table' }, el('thead', {}, el('tr', {}, el('th', { text: 'Channel' }), el('th', { text: 'Peak (ms)' }),
    el('th', { text: 'Signal-to-noise (dB)' }), el('th', { text: 'Harmonics 2, 3, 4, 5 (dB against the linear peak)' }))));
  const body = el('tbody', {});
  result.channels.forEach((channel, index) => body.append(el('tr', {}, el('td', { text: String(index) }),
    el('td', { text: fixed(channel.peakMs, 2) }), el('td', { class: 'snr', text: fixed(channel.snrDb, 1) }),
    el('td', { text: channel.harmonicsDb.map((db) => fixed(db, 1)).join(', ') }))));
  table.append(body);
  const card = el('div', { class: 'card', id: 'impulse-result', 'data-id': result.id },
    el('h2', { text: `Impulse responses: ${result.channels.length} channel(s), ${result.taps} taps at ${result.rate} Hz` }),
    el('p', { class: 'note', text: `Sweep found from ${result.sweepFromHz.toFixed(0)} to ${result.sweepToHz.toFixed(0)} Hz; kept from ${result.startMs.toFixed(2)} ms.` }),
    table, drawGraphs(result.graphs),
    el('p', {}, el('a', { class: 'button secondary', href: withToken('/api/impulse/download?id=' + result.id), download: result.name, text: 'Download ' + result.name })));
  $('impulse-view').replaceChildren(card);
  $('design-card').hidden = false;
  $('design-card').dataset.response = result.id;
}

async function design(event) {
  event.preventDefault();
  const form = new FormData($('design-form'));
  const target = form.get('target_file');
  if (target && !target.name) form.delete('target_file');
  form.append('id', $('design-card').dataset.response);
  const result = await call('/api/design', form);
  const lines = el('ul', { id: 'design-report' });
  result.channels.forEach((channel, index) => {
    let text = `channel ${index}: level ${channel.levelDb.toFixed(1)} dB, ` +
      (channel.gainDb > -0.05 ? 'the reference level' : `cut by ${(-channel.gainDb).toFixed(1)} dB to match the quieter`) +
      `, arrives ${channel.arrivalMs.toFixed(2)} ms after the earliest`;
    text += channel.shortfalls.length
      ? '; not corrected: ' + channel.shortfalls.map((s) => `${s.fromHz.toFixed(0)}-${s.toHz.toFixed(0)} Hz (needed +${s.neededDb.toFixed(1)} dB)`).join(', ')
      : '; corrected everywhere in the range';
    lines.append(el('li', { text }));
  });
  lines.append(el('li', { text: `filters: peak gain ${result.peakGainDb.toFixed(1)} dB` + (result.loweredDb > 0 ? `, all lowered by ${result.loweredDb.toFixed(1)} dB` : '') }));
  const view = el('div', { id: 'design-preset' });
  $('design-view').replaceChildren(lines, drawGraphs(result.graphs), view);
  const preset = await call('/api/preset/view?id=' + result.presetId);
  presetView(preset, view);
}

// ---- live --------------------------------------------------------------------------------------

const LIVE_EVERY_MS = 250;
let livePolling = false;

function decibels(linear) { return linear > 0 ? 20 * Math.log10(linear) : -Infinity; }
function dbText(db) { return Number.isFinite(db) ? db.toFixed(1) + ' dB' : 'silent'; }
function percent(share) { return (100 * share).toFixed(1) + ' %'; }

// A level as a bar from -60 to 0 dB and its figure.
function meter(linear, kind) {
  const db = decibels(linear);
  const fill = Number.isFinite(db) ? Math.min(100, Math.max(0, (db + 60) / 60 * 100)) : 0;
  const filled = el('span', { class: 'fill' + (db > -1 ? ' hot' : '') });
  filled.style.width = fill.toFixed(1) + '%';  // through the style object: the page allows no inline style
  const bar = el('span', { class: 'bar' }, filled);
  return el('td', { class: 'level ' + kind, 'data-db': Number.isFinite(db) ? db.toFixed(2) : '-inf' }, bar, el('span', { text: dbText(db) }));
}

function pairs(list, entries) {
  list.replaceChildren(...entries.flatMap(([term, value, id]) => [el('dt', { text: term }), el('dd', id ? { id, text: value } : { text: value })]));
}

function showLive(live) {
  $('live-client').textContent = '(JACK client ' + live.client + ')';
  pairs($('live-stream'), [
    ['format', `${live.rate} Hz, period ${live.period} frames, ${live.channels} channels`],
    ['latency', `${live.latencyFrames} frames (${(1000 * live.latencyFrames / live.rate).toFixed(2)} ms)`],
    ['stages', live.stages, 'live-stages'],
    ['running', `${live.seconds.toFixed(0)} s, ${live.processedPeriods} periods through the effect`]]);
  const last = live.window;
  pairs($('live-load'), [
    ['last update', last.periods ? `${percent(last.loadMean)} mean, ${percent(last.loadMax)} at most` : 'no period through the effect', 'live-load-now'],
    ['since the start', `${percent(live.loadMean)} mean, ${percent(live.loadWorst)} at worst`]]);
  $('live-load-now').dataset.mean = last.loadMean;
  pairs($('live-xruns'), [
    ['reported by the server', String(live.serverXruns), 'live-server-xruns'],
    ['periods the effect missed', String(live.missedPeriods)],
    ['answered with silence', String(live.silentPeriods) + ' (relocking, or a period longer than locked)'],
    ['refused by the effect', String(live.refusedPeriods)]]);
  const change = $('live-change');
  change.textContent = live.lastChange.what ? `${live.lastChange.what}, taken at ${live.lastChange.at}` : 'none since live started';
  change.dataset.what = live.lastChange.what;
  change.className = live.lastChange.what ? 'taken' : 'note';
  $('live-window').textContent = `(the last ${(1000 * last.seconds).toFixed(0)} ms)`;
  const rows = $('live-levels').tBodies[0];
  rows.replaceChildren(...last.in.map((input, c) => el('tr', { 'data-channel': c }, el('td', { text: String(c) }),
    meter(input.peak, 'in-peak'), meter(input.rms, 'in-rms'), meter(last.out[c].peak, 'out-peak'), meter(last.out[c].rms, 'out-rms'))));
  $('page-live').dataset.updates = Number($('page-live').dataset.updates || 0) + 1;
}

async function pollLive() {
  if (livePolling) return;
  livePolling = true;
  try {
    while (!$('page-live').hidden) {
      const live = await call('/api/live', null, true);
      if (!live.live) { showError('this panel was not started by tarvok live --panel: there is nothing live to show'); break; }
      showLive(live);
      await new Promise((done) => setTimeout(done, LIVE_EVERY_MS));
    }
  } catch (error) {
    showError('live has stopped, or the panel cannot be reached: ' + error.message);
  } finally {
    livePolling = false;
  }
}

// ---- pages -------------------------------------------------------------------------------------

// The design form starts with `design`'s own defaults.
async function loadMeasure() {
  const defaults = await call('/api/design/defaults');
  const form = $('design-form');
  for (const [name, value] of Object.entries(defaults)) if (form.elements[name].value === '') form.elements[name].value = value;
  form.dataset.loaded = '1';
}

const LOADERS = { status: loadStatus, settings: loadSettings, presets: async () => {}, measure: loadMeasure, live: async () => { pollLive(); } };

function showPage(name) {
  for (const button of document.querySelectorAll('#tabs button')) button.classList.toggle('active', button.dataset.page === name);
  for (const page of document.querySelectorAll('.page')) page.hidden = page.id !== 'page-' + name;
  history.replaceState(null, '', '?token=' + encodeURIComponent(token) + '#' + name);
  LOADERS[name]().catch(reportFailure);
}

document.addEventListener('DOMContentLoaded', () => {
  for (const button of document.querySelectorAll('#tabs button')) button.addEventListener('click', () => showPage(button.dataset.page));
  $('status-refresh').addEventListener('click', () => loadStatus().catch(reportFailure));
  for (const name of SETTING_NAMES) {
    const control = $('setting-' + name);
    control.classList.add('writes');
    control.addEventListener('change', () => {
      if (control.type !== 'checkbox' && control.value === '') { loadSettings().catch(reportFailure); return; }
      changeSetting(name, control.type === 'checkbox' ? (control.checked ? '1' : '0') : control.value).catch(reportFailure);
    });
  }
  $('preset-installed').addEventListener('click', () => call('/api/preset/installed').then((view) => presetView(view, $('preset-view'))).catch(reportFailure));
  $('preset-file').addEventListener('change', () => {
    const file = $('preset-file').files[0];
    if (!file) return;
    const form = new FormData();
    form.append('preset', file, file.name);
    call('/api/preset/upload', form).then((view) => presetView(view, $('preset-view'))).catch(reportFailure);
  });
  addChannelRow();
  addChannelRow();
  $('build-add-channel').addEventListener('click', addChannelRow);
  $('build-form').addEventListener('submit', (event) => buildPreset(event).catch(reportFailure));
  const sweepLink = () => { $('sweep-download').href = withToken('/api/sweep?' + sweepQuery()); };
  $('sweep-form').addEventListener('input', sweepLink);
  sweepLink();
  $('impulse-form').addEventListener('submit', (event) => extractImpulse(event).catch(reportFailure));
  $('design-form').addEventListener('submit', (event) => design(event).catch(reportFailure));
  window.addEventListener('hashchange', () => { if (location.hash.slice(1) in LOADERS) showPage(location.hash.slice(1)); });
  showPage(location.hash.slice(1) in LOADERS ? location.hash.slice(1) : 'status');
  // The machine's name and whether it may be changed, whichever page comes first.
  call('/api/settings').then(showMachine).catch(reportFailure);
  // The Live page, when tarvok live started the panel.
  call('/api/live', null, true).then((live) => { $('tab-live').hidden = !live.live; }).catch(reportFailure);
});
