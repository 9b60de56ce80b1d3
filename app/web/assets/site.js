// kvhost's pages: live values from the event stream, and said so the moment they are not;
// commands confirmed first and sent with the session's CSRF token; the trend chart. Every time
// shown is the controller's, in 24 hours. Loaded from /assets/site.js only (no inline script).
'use strict';
(function () {
  const body = document.body;
  const tokenMeta = document.querySelector('meta[name="csrf-token"]');
  const csrf = tokenMeta ? tokenMeta.content : '';
  const quoted = (text) => '"' + CSS.escape(text) + '"';

  // The controller's clock: its zone by name where the browser knows it, else its offset.
  const zone = body.dataset.timeZone || '';
  const offset = Number(body.dataset.utcOffset || 0);
  const parts = {year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit',
    minute: '2-digit', second: '2-digit', hourCycle: 'h23'};
  let format = null;
  let shift = 0;
  try {
    format = new Intl.DateTimeFormat('en-GB', Object.assign({timeZone: zone || 'x'}, parts));
  } catch (error) {
    format = new Intl.DateTimeFormat('en-GB', Object.assign({timeZone: 'UTC'}, parts));
    shift = offset * 60000;
  }
  // "2026-12-18 14:02:07" for milliseconds since the epoch; `length` cuts it.
  function clock(ms, from, to) {
    const got = {};
    for (const part of format.formatToParts(ms + shift)) got[part.type] = part.value;
    const text = got.year + '-' + got.month + '-' + got.day + ' ' + got.hour + ':' + got.minute +
      ':' + got.second;
    return text.slice(from || 0, to || text.length);
  }

  // Where this page is, to come back to after a login.
  function place() {
    return location.pathname + location.search + location.hash;
  }
  function toLogin() {
    location.assign('/login?next=' + encodeURIComponent(place()));
  }

  // Lists of alarms: "滤网堵塞 filter clogged 自 since 2026-12-18 14:00:01".
  function alarmItem(alarm, unit) {
    const item = document.createElement('li');
    item.dataset.alarm = alarm.key;
    if (unit) {
      item.dataset.alarmUnit = unit;
      const link = document.createElement('a');
      link.href = '/unit/' + encodeURIComponent(unit);
      link.textContent = unit;
      item.append(link, ' ');
    }
    const since = document.createElement('span');
    since.className = 'since';
    since.textContent = '自 since ' + alarm.since;
    item.append(alarm.label + ' ' + alarm.gloss + ' ', since);
    return item;
  }
  function cells(row, texts) {
    for (const text of texts) {
      const cell = document.createElement('td');
      if (text instanceof Node) cell.append(text); else cell.textContent = text;
      row.append(cell);
    }
    return row;
  }
  const unitOrder = [...document.querySelectorAll('.tile[data-unit]')].map((t) => t.dataset.unit);

  // The items of `unit` in `list` (by `attribute`) replaced by `items`, in the units' order.
  function replaceItems(list, attribute, unit, items) {
    for (const old of list.querySelectorAll('[' + attribute + '=' + quoted(unit) + ']')) {
      old.remove();
    }
    const rank = unitOrder.indexOf(unit);
    const after = [...list.children].find((child) => {
      const other = unitOrder.indexOf(child.getAttribute(attribute));
      return rank >= 0 && other > rank;
    });
    for (const item of items) list.insertBefore(item, after || null);
  }

  // The site's summary, and the alarms page's tables.
  const siteAlarms = document.querySelector('[data-site-alarms]');
  const alarmCount = document.querySelector('[data-alarm-count]');
  const raisedNow = document.querySelector('[data-raised-now]');
  const noneRaised = document.querySelector('[data-none-raised]');
  const changes = document.querySelector('[data-changes]');
  const known = new Map();  // unit: the keys of its raised alarms, as last shown
  if (raisedNow) {
    for (const row of raisedNow.querySelectorAll('tr[data-unit]')) {
      if (!known.has(row.dataset.unit)) known.set(row.dataset.unit, new Set());
      known.get(row.dataset.unit).add(row.dataset.alarm);
    }
  }
  function link(unit) {
    const anchor = document.createElement('a');
    anchor.href = '/unit/' + encodeURIComponent(unit);
    anchor.textContent = unit;
    return anchor;
  }
  function applyAlarms(event) {
    if (siteAlarms) {
      replaceItems(siteAlarms, 'data-alarm-unit', event.unit,
        event.alarms.map((alarm) => alarmItem(alarm, event.unit)));
      alarmCount.textContent = String(siteAlarms.children.length);
    }
    if (raisedNow) {
      replaceItems(raisedNow, 'data-unit', event.unit, event.alarms.map((alarm) => {
        const row = document.createElement('tr');
        row.dataset.unit = event.unit;
        row.dataset.alarm = alarm.key;
        return cells(row, [link(event.unit), alarm.label, alarm.gloss, alarm.since]);
      }));
      noneRaised.hidden = raisedNow.children.length > 0;
    }
    if (changes) {
      const before = known.get(event.unit) || new Set();
      const now = new Set(event.alarms.map((alarm) => alarm.key));
      const rows = [];
      for (const alarm of event.alarms) {
        if (!before.has(alarm.key)) rows.push([alarm.since, alarm, '报警 raised']);
      }
      for (const key of before) {
        if (now.has(key)) continue;
        const shown = raisedNow && raisedNow.querySelector('tr[data-alarm=' + quoted(key) + ']');
        const label = shown ? shown.children[1].textContent : key;
        const gloss = shown ? shown.children[2].textContent : '';
        rows.push([event.last_cycle, {key, label, gloss}, '恢复 cleared']);
      }
      for (const [time, alarm, word] of rows) {
        const row = document.createElement('tr');
        row.dataset.unit = event.unit;
        row.dataset.change = alarm.key;
        changes.prepend(cells(row, [time, event.unit, alarm.label, alarm.gloss, word]));
      }
      known.set(event.unit, now);
    }
  }

  // One unit's event: every element of that unit that shows one of its values, its status,
  // its alarms and its last cycle; an offline unit's values are shown as last seen.
  function apply(event) {
    for (const root of document.querySelectorAll('[data-unit=' + quoted(event.unit) + ']')) {
      for (const [key, text] of Object.entries(event.values)) {
        for (const element of root.querySelectorAll('[data-point=' + quoted(key) + ']')) {
          if (element.textContent !== text) element.textContent = text;
        }
      }
      for (const [key, word] of Object.entries(event.english)) {
        for (const element of root.querySelectorAll('[data-english=' + quoted(key) + ']')) {
          if (element.textContent !== word) element.textContent = word;
        }
      }
      const status = root.querySelector('[data-status]');
      if (status) {
        status.textContent = event.status;
        status.className = 'status ' + event.status;
      }
      for (const word of ['online', 'offline', 'waiting']) {
        if (root.matches('.tile, article')) root.classList.toggle(word, word === event.status);
      }
      const seen = root.querySelector('[data-seen]');
      if (seen) {
        seen.hidden = event.status !== 'offline';
        seen.querySelector('[data-seen-at]').textContent = event.last_cycle;
      }
      const last = root.querySelector('[data-last-cycle]');
      if (last) last.textContent = event.last_cycle;
      const list = root.querySelector('[data-alarms]');
      if (list) list.replaceChildren(...event.alarms.map((alarm) => alarmItem(alarm)));
      const raised = new Set(event.alarms.map((alarm) => alarm.key));
      for (const row of root.querySelectorAll('tr[data-alarm-point]')) {
        const on = raised.has(row.dataset.row);
        row.classList.toggle('raised', on);
        const mark = row.querySelector('.mark');
        if (mark) mark.textContent = on ? '报警 raised' : '';
      }
    }
    applyAlarms(event);
  }

  // The stream: live while it speaks (an event, or a beat at least every 15 s); the moment
  // it fails, the page says since when its values are not live, and no unit's status stands.
  const live = document.querySelector('[data-live]');
  const banner = document.querySelector('[data-connection]');
  const streamPath = body.dataset.stream;
  const kSilence = 40000;
  let source = null;
  let heard = 0;
  let wait = 1000;
  function fresh() {
    heard = Date.now();
    wait = 1000;
    if (!body.classList.contains('stale') && live.classList.contains('on')) return;
    body.classList.remove('stale');
    banner.hidden = true;
    live.textContent = '实时 live';
    live.className = 'live on';
  }
  function lost() {
    if (body.classList.contains('stale')) return;
    body.classList.add('stale');
    const at = clock(Date.now(), 11);
    banner.textContent = '连接中断 Connection lost at ' + at +
      ': the values below are as last seen then, not live.';
    banner.hidden = false;
    live.textContent = '未连接 not live';
    live.className = 'live off';
    for (const status of document.querySelectorAll('[data-status]')) {
      status.textContent = 'unknown';
      status.className = 'status unknown';
    }
  }
  // Whether the session is still there: a gone one goes to the login, which comes back here.
  async function stillLoggedIn() {
    try {
      const answer = await fetch('/api/session', {credentials: 'same-origin', cache: 'no-store'});
      if (answer.status === 401) {
        toLogin();
        return false;
      }
    } catch (error) {
      // The server is not there (a restart): tried again later.
    }
    return true;
  }
  function connect() {
    source = new EventSource(streamPath);
    source.addEventListener('open', fresh);
    source.addEventListener('beat', fresh);
    for (const name of ['tile', 'unit']) {
      source.addEventListener(name, (message) => {
        fresh();
        apply(JSON.parse(message.data));
      });
    }
    source.addEventListener('error', reconnect);
  }
  async function reconnect() {
    lost();
    if (source) source.close();
    source = null;
    if (!(await stillLoggedIn())) return;
    setTimeout(connect, wait);
    wait = Math.min(wait * 2, 10000);
  }
  if (streamPath) {
    connect();
    setInterval(() => {
      if (source && Date.now() - heard > kSilence) reconnect();
    }, 5000);
  } else if (live) {
    live.remove();
  }

  // Commands: Off and every set point are confirmed first, naming the unit and the value; the
  // value goes as typed. The answer is the unit's outcome, or why the command was refused.
  const unitPage = document.querySelector('article[data-unit]');
  const outcome = document.querySelector('[data-outcome]');
  const outcomeOf = document.querySelector('[data-outcome-of]');
  const dialog = document.querySelector('dialog[data-confirm]');
  function confirmed(question) {
    if (!question) return Promise.resolve(true);
    dialog.querySelector('[data-confirm-text]').textContent = question;
    dialog.returnValue = '';
    return new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), {once: true});
      dialog.showModal();
    });
  }
  async function send(command, value, what) {
    outcomeOf.textContent = what + ':';
    outcome.textContent = '…';
    outcome.dataset.state = 'waiting';
    const form = new URLSearchParams({unit: unitPage.dataset.unit, command});
    if (value !== undefined) form.set('value', value);
    try {
      const answer = await fetch('/api/command', {
        method: 'POST',
        credentials: 'same-origin',
        headers: {'X-CSRF-Token': csrf},
        body: form,
      });
      if (answer.status === 401) return toLogin();
      const result = await answer.json();
      outcome.textContent = result.outcome || result.error || answer.statusText;
      outcome.dataset.state = result.outcome === 'confirmed' ? 'answered' : 'refused';
    } catch (error) {
      outcome.textContent = '未发送 not sent: ' + String(error);
      outcome.dataset.state = 'failed';
    }
  }
  for (const button of document.querySelectorAll('button[data-command]')) {
    button.addEventListener('click', async () => {
      const command = button.dataset.command;
      if (await confirmed(button.dataset.confirmQuestion)) {
        send(command, undefined, unitPage.dataset.unit + ' ' + command);
      }
    });
  }
  for (const form of document.querySelectorAll('form[data-command]')) {
    form.addEventListener('submit', async (submitted) => {
      submitted.preventDefault();
      const value = form.elements.value.value.trim();
      const what = unitPage.dataset.unit + ' ' + form.dataset.label + ' → ' + value + ' ' +
        form.dataset.measure;
      if (await confirmed(what + '?')) send(form.dataset.command, value, what);
    });
  }

  // The unit's sections: the one the address names is opened, and an opened one is named in
  // the address, so that a reload or a login comes back to it.
  function openNamed() {
    const named = location.hash && document.getElementById(location.hash.slice(1));
    if (named && named.tagName === 'DETAILS') {
      named.open = true;
      named.scrollIntoView();
    }
  }
  for (const section of document.querySelectorAll('details[id]')) {
    section.addEventListener('toggle', () => {
      if (section.open) history.replaceState(null, '', '#' + section.id);
    });
  }
  window.addEventListener('hashchange', openNamed);
  openNamed();

  // Trends: the chosen points, thinned by kvhost to the chart's width; the choice is kept in
  // the address.
  const trendForm = document.querySelector('form[data-trend]');
  const note = document.querySelector('[data-trend-note]');
  const colours = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
    '#17becf'];
  let chart = null;
  function chosen() {
    return [...trendForm.querySelectorAll('input[name=points]:checked')]
      .map((input) => input.value).join(',');
  }
  function restoreChoice() {
    const asked = new URLSearchParams(location.search);
    if (asked.has('unit')) trendForm.elements.unit.value = asked.get('unit');
    if (asked.has('from')) trendForm.elements.from.value = asked.get('from');
    if (asked.has('points')) {
      const points = new Set(asked.get('points').split(','));
      for (const input of trendForm.querySelectorAll('input[name=points]')) {
        input.checked = points.has(input.value);
      }
    }
  }
  async function draw() {
    const canvas = document.getElementById('chart');
    const choice = new URLSearchParams({
      unit: trendForm.elements.unit.value,
      from: trendForm.elements.from.value,
      points: chosen(),
    });
    history.replaceState(null, '', '?' + choice);
    choice.set('width', String(Math.max(100, Math.round(canvas.parentElement.clientWidth))));
    const answer = await fetch('/api/trend?' + choice, {credentials: 'same-origin'});
    if (answer.status === 401) return toLogin();
    const data = await answer.json();
    if (!answer.ok) {
      note.textContent = data.error;
      return;
    }
    const axes = [];
    const datasets = data.series.map((series, index) => {
      if (!axes.includes(series.unit)) axes.push(series.unit);
      return {
        label: series.label + (series.unit ? ' (' + series.unit + ')' : ''),
        data: series.samples.map(([time, value]) => ({x: time * 1000, y: value})),
        borderColor: colours[index % colours.length],
        backgroundColor: colours[index % colours.length],
        yAxisID: axes.indexOf(series.unit) === 0 ? 'y' : 'y1',
        pointRadius: 0,
        borderWidth: 1.5,
      };
    });
    // Within a day the time of day; over longer the date too.
    const long = trendForm.elements.from.value.endsWith('d');
    const scales = {
      x: {type: 'linear', ticks: {maxRotation: 0, autoSkipPadding: 12,
        callback: (value) => (long ? clock(value, 5, 16) : clock(value, 11, 16))}},
      y: {position: 'left', title: {display: true, text: axes[0] || ''}},
    };
    if (axes.length > 1) {
      scales.y1 = {position: 'right', grid: {drawOnChartArea: false},
        title: {display: true, text: axes.slice(1).join(', ')}};
    }
    if (chart) chart.destroy();
    chart = new Chart(canvas, {
      type: 'line',
      data: {datasets},
      options: {
        animation: false, parsing: false, normalized: true, responsive: true,
        maintainAspectRatio: false, scales,
        plugins: {
          legend: {position: 'bottom', labels: {boxWidth: 12}},
          tooltip: {callbacks: {title: (items) => clock(items[0].parsed.x)}},
        },
      },
    });
    note.textContent = data.records + ' records';
  }
  if (trendForm) {
    restoreChoice();
    trendForm.addEventListener('submit', (submitted) => {
      submitted.preventDefault();
      draw();
    });
    if (window.Chart) draw();
  }
})();
