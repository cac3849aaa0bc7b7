'use strict';
// The overview: one tile per client of today, kept up by the server's event
// stream; bars from -60 to 0 dB in their type's colour (the server window's
// meters and the viewer's curves: the server sends it), with a peak hold and
// the profile's ceiling.
(() => {
  const BOTTOM = -60, TOP = 0, HOLD_MS = 2000;
  const SHOWN = ['PEAK', 'QPPM', 'LOUDNESS'];
  const tiles = new Map();
  const conn = document.getElementById('conn');
  let lostAt = null, backTimer = null;

  const frac = v => Math.max(0, Math.min(1, (v - BOTTOM) / (TOP - BOTTOM)));

  function makeTile(name) {
    const t = { root: ldf.el('section', 'tile'), bars: {}, hold: {} };
    t.root.dataset.client = name;
    const head = ldf.el('div');
    const h2 = ldf.el('h2');
    t.link = ldf.el('a', null, name);
    h2.appendChild(t.link);
    t.state = ldf.el('span', 'state');
    t.alarms = ldf.el('span', 'alarm-names');
    head.append(h2, t.state, t.alarms);
    t.root.appendChild(head);
    // What the meter measures and what its input lost (meters that speak LDF/3).
    t.input = ldf.el('div', 'input');
    t.input.hidden = true;
    t.root.appendChild(t.input);
    for (const type of SHOWN) {
      const row = ldf.el('div', 'bar');
      row.dataset.type = type;
      const label = ldf.el('span', 'label', type);
      const over = ldf.el('span', 'over', 'OVER');
      over.hidden = true;
      label.appendChild(over);
      const track = ldf.el('div', 'track');
      const fill = ldf.el('div', 'fill'), hold = ldf.el('div', 'hold'), ceil = ldf.el('div', 'ceiling');
      track.append(fill, hold, ceil);
      const value = ldf.el('span', 'value', '---');
      value.dataset.type = type;
      row.append(label, track, value);
      t.root.appendChild(row);
      t.bars[type] = { row, fill, hold, ceil, value, over };
      t.hold[type] = { level: -Infinity, at: 0 };
    }
    const figs = ldf.el('div', 'figures');
    t.figs = {};
    for (const [key, label] of [['momentary', 'Momentary'], ['short_term', 'Short-term'], ['integrated', 'Integrated today']]) {
      const d = ldf.el('div');
      d.appendChild(ldf.el('span', null, label));
      t.figs[key] = ldf.el('b', null, '---');
      t.figs[key].dataset.figure = key;
      d.appendChild(t.figs[key]);
      figs.appendChild(d);
    }
    t.root.appendChild(figs);
    t.verdict = ldf.el('div', 'verdict');
    t.reasons = ldf.el('ul', 'reasons');
    t.root.append(t.verdict, t.reasons);
    return t;
  }

  function faultsText(f) {
    if (f.total === 0) return 'no input faults';
    const lost = f.lost_seconds < 1 ? Math.round(f.lost_seconds * 1000) + ' ms' : f.lost_seconds.toFixed(1) + ' s';
    let text = f.total + (f.total === 1 ? ' fault, ' : ' faults, ') + lost + ' lost';
    if (f.last) text += '; last: ' + f.last.kind + ' at ' + f.last.time;
    return text;
  }

  function showInput(t, c) {
    const parts = [];
    if (c.input) parts.push(c.input);
    if (c.faults) parts.push(faultsText(c.faults));
    t.input.hidden = parts.length === 0;
    t.input.textContent = parts.join(' \u2014 ');
    t.input.classList.toggle('faulty', !!(c.faults && c.faults.last_minute > 0));
  }

  function render(data) {
    document.getElementById('clock').textContent = 'Server time ' + data.time;
    document.getElementById('profile').textContent = data.profile ? 'Profile: ' + data.profile.name : 'No profile';
    document.getElementById('daylink').href = '/day?date=' + encodeURIComponent(data.date);
    document.getElementById('reportlink').href = '/report?date=' + encodeURIComponent(data.date);
    const banner = document.getElementById('alarms');
    const active = data.alarms || [];
    banner.hidden = active.length === 0;
    const list = ldf.el('ul');
    for (const a of active)
      list.appendChild(ldf.el('li', null, 'ALARM since ' + a.since + ': ' + a.text));
    banner.replaceChildren(ldf.el('span', null, active.length === 1 ? '1 active alarm' : active.length + ' active alarms'), list);
    const box = document.getElementById('tiles');
    const now = performance.now();
    const names = new Set();
    for (const c of data.clients) {
      names.add(c.name);
      let t = tiles.get(c.name);
      if (!t) {
        t = makeTile(c.name);
        tiles.set(c.name, t);
        box.appendChild(t.root);
      }
      t.link.href = '/day?client=' + encodeURIComponent(c.name) + '&date=' + encodeURIComponent(data.date);
      const own = c.alarms || [];
      t.root.classList.toggle('alarm', own.length > 0);
      t.alarms.textContent = own.length ? 'ALARM: ' + own.join(', ') : '';
      t.state.className = 'state ' + c.state;
      t.state.textContent = c.state === 'disconnected' ? (c.since ? 'disconnected since ' + c.since : 'disconnected')
                          : c.state === 'stale' ? 'stale: no record for over 3 s' : 'recording';
      showInput(t, c);
      for (const type of SHOWN) {
        const bar = t.bars[type];
        const lv = c.levels.find(l => l.type === type);
        bar.row.hidden = !lv && c.state !== 'disconnected' && c.levels.length > 0;
        const level = lv ? lv.level : null;
        const unit = lv ? lv.unit : (type === 'LOUDNESS' ? 'LUFS' : type === 'PEAK' ? 'dBTP' : 'dBFS');
        bar.value.textContent = ldf.level(level, unit);
        bar.fill.style.width = (level === null ? 0 : frac(level) * 100) + '%';
        if (lv) bar.fill.style.backgroundColor = lv.colour;
        const h = t.hold[type];
        if (level !== null && (level >= h.level || now - h.at > HOLD_MS)) { h.level = level; h.at = now; }
        if (level === null) h.level = -Infinity;
        bar.hold.style.left = (h.level === -Infinity ? 0 : frac(h.level) * 100) + '%';
        bar.hold.hidden = h.level === -Infinity;
        const ceiling = type === 'LOUDNESS' ? null : data.ceiling;
        bar.ceil.hidden = ceiling === null;
        if (ceiling !== null) bar.ceil.style.left = frac(ceiling) * 100 + '%';
        bar.over.hidden = !(ceiling !== null && h.level > ceiling);
      }
      t.figs.momentary.textContent = ldf.level(c.momentary, 'LUFS');
      t.figs.short_term.textContent = ldf.level(c.short_term, 'LUFS');
      t.figs.integrated.textContent = ldf.level(c.integrated, 'LUFS');
      t.verdict.hidden = !c.verdict;
      t.verdict.className = 'verdict ' + (c.verdict ? ldf.verdictClass(c.verdict) : '');
      t.verdict.textContent = c.verdict ? 'Today so far: ' + c.verdict : '';
      t.reasons.replaceChildren(...c.reasons.map(r => ldf.el('li', null, r)));
    }
    for (const [name, t] of tiles)
      if (!names.has(name)) { t.root.remove(); tiles.delete(name); }
    document.getElementById('empty').hidden = tiles.size > 0;
  }

  function connect() {
    const source = new EventSource('/events');
    source.addEventListener('clients', e => render(JSON.parse(e.data)));
    source.onopen = () => {
      if (lostAt === null) return;
      lostAt = null;
      conn.className = 'conn back';
      conn.textContent = 'Connection to the server is back.';
      conn.hidden = false;
      clearTimeout(backTimer);
      backTimer = setTimeout(() => { if (lostAt === null) conn.hidden = true; }, 5000);
    };
    source.onerror = () => {
      if (lostAt === null) lostAt = new Date();
      clearTimeout(backTimer);
      conn.className = 'conn lost';
      conn.textContent = 'Connection to the server lost at ' + lostAt.toLocaleTimeString() +
                         '; the values shown are old. Trying again...';
      conn.hidden = false;
      // A refused stream (the server restarting, too many streams) is not retried by the browser.
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    };
  }
  connect();
})();
