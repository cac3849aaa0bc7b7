'use strict';
// The day view: the server reduces each curve to one span per pixel column;
// the page draws them on a canvas with the viewer's colours on black, time
// 00:00-24:00, levels -70 to +3 dB. Dragging selects a range (figures from
// the server) or zooms; the wheel zooms about the pointer.
(() => {
  const DAY = 86400000, LOW = -70, HIGH = 3, PAD = { l: 44, r: 8, t: 8, b: 22 };
  const q = ldf.query();
  const state = { client: q.get('client') || '', date: q.get('date') || '', from: 0, to: DAY, curves: null,
                  range: null, drag: null, mode: 'range', today: false, lastMs: null, follow: false };
  const canvas = document.getElementById('canvas');
  const plot = document.getElementById('plot');

  const plotW = () => canvas.width - PAD.l - PAD.r;
  const plotH = () => canvas.height - PAD.t - PAD.b;
  const xOf = ms => PAD.l + (ms - state.from) / (state.to - state.from) * plotW();
  const msOf = x => state.from + (x - PAD.l) / plotW() * (state.to - state.from);
  const yOf = db => PAD.t + (HIGH - Math.max(LOW, Math.min(HIGH, db))) / (HIGH - LOW) * plotH();
  const clampMs = ms => Math.max(0, Math.min(DAY, ms));

  function draw() {
    const t0 = performance.now();
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.font = '11px sans-serif';
    ctx.lineWidth = 1;
    // Grid and axes, in the viewer's greens.
    ctx.strokeStyle = '#008000';
    ctx.fillStyle = '#ffffe8';
    ctx.beginPath();
    for (let db = 0; db >= LOW; db -= 10) {
      const y = Math.round(yOf(db)) + 0.5;
      ctx.moveTo(PAD.l, y); ctx.lineTo(canvas.width - PAD.r, y);
      ctx.fillText(String(db), 4, y + 4);
    }
    const span = state.to - state.from;
    const steps = [60e3, 300e3, 900e3, 1800e3, 3600e3, 7200e3, 10800e3];
    const step = steps.find(s => span / s <= plotW() / 70) || 10800e3;
    let lastLabel = -Infinity;
    for (let t = Math.ceil(state.from / step) * step; t <= state.to; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      ctx.moveTo(x, PAD.t); ctx.lineTo(x, PAD.t + plotH());
      const at = Math.min(x - 14, canvas.width - 34);
      if (at - lastLabel < 36) continue;
      ctx.fillText(t === DAY ? '24:00' : ldf.timeText(t).slice(0, 5), at, canvas.height - 6);
      lastLabel = at;
    }
    ctx.stroke();
    if (state.range) {
      const a = xOf(state.range[0]), b = xOf(state.range[1]);
      ctx.fillStyle = 'rgba(255,255,255,0.18)';
      ctx.fillRect(Math.min(a, b), PAD.t, Math.max(1, Math.abs(b - a)), plotH());
    }
    if (state.curves) {
      const c = state.curves;
      const colW = plotW() / c.width;
      // The momentary sub-values under the channels, as the viewer draws its files over each other.
      const order = c.curves.slice().sort((a, b) => (b.name === 'LOUDNESS momentary') - (a.name === 'LOUDNESS momentary'));
      for (const curve of order) {
        ctx.strokeStyle = curve.colour;
        ctx.globalAlpha = curve.name === 'LOUDNESS momentary' ? 0.45 : 1;
        ctx.beginPath();
        let prev = null;
        for (let i = 0; i < c.width; i++) {
          const lo = curve.low[i], hi = curve.high[i];
          if (lo === null) { prev = null; continue; }
          const x = Math.round(PAD.l + (i + 0.5) * colW) + 0.5;
          const yl = yOf(lo), yh = yOf(hi);
          if (prev !== null) { ctx.moveTo(prev[0], prev[1]); ctx.lineTo(x, (yl + yh) / 2); }
          ctx.moveTo(x, yl + 0.5); ctx.lineTo(x, yh - 0.5);
          prev = [x, (yl + yh) / 2];
        }
        ctx.stroke();
      }
      ctx.globalAlpha = 1;
    }
    const ms = performance.now() - t0;
    window.ldfLastDrawMs = ms;
    document.getElementById('drawn').textContent =
      (state.curves ? state.curves.curves.length + ' curves, ' : '') + 'drawn in ' + ms.toFixed(1) + ' ms';
  }

  function resize() {
    const r = plot.getBoundingClientRect();
    canvas.width = Math.max(200, Math.round(r.width));
    canvas.height = Math.max(150, Math.round(r.height));
  }

  async function loadCurves() {
    if (!state.client) return;
    const url = '/api/curves?client=' + encodeURIComponent(state.client) + '&date=' + state.date +
                '&from=' + Math.round(state.from) + '&to=' + Math.round(state.to) + '&width=' + Math.max(1, Math.round(plotW()));
    try {
      state.curves = await ldf.json(url);
      document.getElementById('status').textContent = state.today ? 'Today: follows the recording' : '';
    } catch (e) {
      state.curves = null;
      document.getElementById('status').textContent = e.message;
    }
    draw();
  }

  async function loadStats() {
    const table = document.getElementById('stats');
    const verdict = document.getElementById('verdict');
    const reasons = document.getElementById('reasons');
    if (!state.range) { table.replaceChildren(); verdict.textContent = ''; reasons.replaceChildren(); return; }
    const a = Math.min(...state.range), b = Math.max(...state.range);
    const profile = document.getElementById('profile').value;
    const url = '/api/stats?client=' + encodeURIComponent(state.client) + '&date=' + state.date +
                '&from=' + ldf.timeText(a) + '&to=' + ldf.timeText(b) + '&profile=' + encodeURIComponent(profile);
    let s;
    try { s = await ldf.json(url); } catch (e) { document.getElementById('range-hint').textContent = e.message; return; }
    document.getElementById('range-hint').textContent = 'Figures of the selected range (as ldftool stats --json):';
    const units = { tp_max: 'dBTP', qppm_max: 'dBFS', ungated: 'LUFS', integrated: 'LUFS', lra: 'LU',
                    max_momentary: 'LUFS', max_short_term: 'LUFS', overs_seconds: 's',
                    seconds_above_tolerance: 's', seconds_below_tolerance: 's' };
    const rows = [];
    for (const [k, v] of Object.entries(s)) {
      if (k === 'profile' || k === 'reasons' || k === 'verdict') continue;
      const tr = ldf.el('tr');
      tr.dataset.key = k;
      const shown = v === null ? '---' : typeof v === 'number' ? (k === 'overs' ? String(v) : v.toFixed(1)) + (units[k] ? ' ' + units[k] : '') : String(v);
      tr.append(ldf.el('td', null, k), ldf.el('td', null, shown));
      tr.lastChild.dataset.value = v === null ? 'null' : String(v);
      rows.push(tr);
    }
    table.replaceChildren(...rows);
    verdict.className = 'verdict ' + (s.verdict ? ldf.verdictClass(s.verdict) : '');
    verdict.textContent = s.verdict ? 'Verdict: ' + s.verdict : '';
    reasons.replaceChildren(...(s.reasons || []).map(r => ldf.el('li', null, r)));
    const exp = document.getElementById('exports');
    const base = '/api/export?client=' + encodeURIComponent(state.client) + '&date=' + state.date +
                 '&from=' + ldf.timeText(a) + '&to=' + ldf.timeText(b);
    const csv = ldf.el('a', null, 'Range as CSV'); csv.href = base + '&format=csv';
    const json = ldf.el('a', null, 'Range as JSON'); json.href = base + '&format=json&profile=' + encodeURIComponent(profile);
    exp.replaceChildren(csv, json);
  }

  async function loadDay() {
    document.getElementById('title').textContent = state.client ? state.client + ' \u2013 ' + state.date : 'Day ' + state.date;
    document.getElementById('reportlink').href = '/report?date=' + state.date;
    const files = document.getElementById('files');
    try {
      const day = await ldf.json('/api/day?client=' + encodeURIComponent(state.client) + '&date=' + state.date);
      state.today = day.today;
      state.lastMs = day.last_ms;
      files.replaceChildren(...day.files.map(f => {
        const a = ldf.el('a', null, f.name);
        a.href = '/api/file?client=' + encodeURIComponent(state.client) + '&date=' + state.date + '&name=' + encodeURIComponent(f.name);
        return a;
      }));
      const report = ldf.el('a', null, 'Day report'); report.href = '/report?date=' + state.date;
      files.appendChild(report);
    } catch (e) {
      files.replaceChildren(ldf.el('span', 'empty', state.client ? e.message : 'Choose a client.'));
    }
    await loadCurves();
  }

  async function loadLists() {
    const all = await ldf.json('/api/days');
    if (!state.date) state.date = all.today;
    const clients = new Set();
    for (const d of all.days) d.clients.forEach(c => clients.add(c));
    const onDay = (all.days.find(d => d.date === state.date) || { clients: [] }).clients;
    if (!state.client && onDay.length) state.client = onDay[0];
    const sel = document.getElementById('client');
    sel.replaceChildren(...[...clients].sort().map(c => { const o = ldf.el('option', null, c); o.value = c; return o; }));
    sel.value = state.client;
    document.getElementById('date').value = state.date;
    const days = document.getElementById('days');
    days.replaceChildren(...all.days.filter(d => d.clients.includes(state.client)).map(d => {
      if (d.date === state.date) return ldf.el('b', null, d.date);
      const a = ldf.el('a', null, d.date);
      a.href = '/day?client=' + encodeURIComponent(state.client) + '&date=' + d.date;
      return a;
    }));
    const prof = document.getElementById('profile');
    const overview = await ldf.json('/api/clients');
    const keys = ['none', 'ebu-r128', 'ebu-r128-live', 'ebu-r128-s1', 'atsc-a85', 'streaming-14', 'streaming-16'];
    prof.replaceChildren(...keys.map(k => { const o = ldf.el('option', null, k); o.value = k; return o; }));
    prof.value = overview.profile ? overview.profile.key : 'none';
  }

  function go(client, date) {
    window.location.search = '?client=' + encodeURIComponent(client) + '&date=' + encodeURIComponent(date);
  }

  function setMode(m) {
    state.mode = m;
    document.getElementById('mode-range').classList.toggle('on', m === 'range');
    document.getElementById('mode-zoom').classList.toggle('on', m === 'zoom');
  }

  function zoomTo(a, b) {
    a = clampMs(a); b = clampMs(b);
    if (b - a < 10000) { const mid = (a + b) / 2; a = clampMs(mid - 5000); b = clampMs(a + 10000); }
    state.from = a; state.to = b;
    loadCurves();
  }

  canvas.addEventListener('pointerdown', e => {
    canvas.setPointerCapture(e.pointerId);
    state.drag = [clampMs(msOf(e.offsetX)), clampMs(msOf(e.offsetX))];
    if (state.mode === 'range') state.range = state.drag;
    draw();
  });
  canvas.addEventListener('pointermove', e => {
    if (!state.drag) return;
    state.drag[1] = clampMs(msOf(e.offsetX));
    if (state.mode === 'range') state.range = state.drag;
    draw();
  });
  canvas.addEventListener('pointerup', e => {
    if (!state.drag) return;
    const [a, b] = [Math.min(...state.drag), Math.max(...state.drag)];
    state.drag = null;
    if (Math.abs(xOf(b) - xOf(a)) < 3) { if (state.mode === 'range') { state.range = null; loadStats(); } draw(); return; }
    if (state.mode === 'zoom') zoomTo(a, b);
    else {
      state.range = [a, b];
      // A range up to the newest record follows it, as in the viewer.
      state.follow = state.today && state.lastMs !== null && b >= state.lastMs - 1000;
      if (state.follow) state.range[1] = Math.max(b, state.lastMs);
      loadStats(); draw();
    }
  });
  canvas.addEventListener('wheel', e => {
    e.preventDefault();
    const at = msOf(e.offsetX), f = e.deltaY < 0 ? 0.7 : 1 / 0.7;
    zoomTo(at - (at - state.from) * f, at + (state.to - at) * f);
  }, { passive: false });
  document.getElementById('mode-range').onclick = () => setMode('range');
  document.getElementById('mode-zoom').onclick = () => setMode('zoom');
  document.getElementById('zoom-out').onclick = () => zoomTo(0, DAY);
  document.getElementById('client').onchange = e => go(e.target.value, state.date);
  document.getElementById('date').onchange = e => { if (e.target.value) go(state.client, e.target.value); };
  document.getElementById('profile').onchange = () => loadStats();
  window.addEventListener('resize', () => { resize(); loadCurves(); });

  (async () => {
    resize();
    draw();
    try { await loadLists(); } catch (e) { document.getElementById('status').textContent = e.message; }
    await loadDay();
    // Today's day follows the data while the files grow, as the viewer does.
    setInterval(async () => {
      if (!state.today || state.drag) return;
      try {
        const day = await ldf.json('/api/day?client=' + encodeURIComponent(state.client) + '&date=' + state.date);
        state.lastMs = day.last_ms;
      } catch (e) { return; }
      if (state.range && state.follow && state.lastMs !== null) state.range[1] = Math.max(state.range[1], state.lastMs);
      loadCurves();
      if (state.range) loadStats();
    }, 2000);
  })();
})();
