// kvhost's pages: live values from the event stream, commands with the session's CSRF token,
// and the trend chart. Loaded from /assets/site.js only (no inline script).
'use strict';
(function () {
  const tokenMeta = document.querySelector('meta[name="csrf-token"]');
  const csrf = tokenMeta ? tokenMeta.content : '';
  const quoted = (text) => '"' + CSS.escape(text) + '"';

  // One unit's event: every element of that unit that shows one of its values, its status,
  // its alarms and its last cycle.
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
      const last = root.querySelector('[data-last-cycle]');
      if (last) last.textContent = event.last_cycle;
      const list = root.querySelector('[data-alarms]');
      if (list) {
        list.replaceChildren(...event.alarms.map((alarm) => {
          const item = document.createElement('li');
          item.dataset.alarm = alarm.key;
          item.textContent = alarm.label;
          return item;
        }));
      }
      const raised = new Set(event.alarms.map((alarm) => alarm.key));
      for (const row of root.querySelectorAll('tr[data-alarm-point]')) {
        const on = raised.has(row.dataset.row);
        row.classList.toggle('raised', on);
        const mark = row.querySelector('.mark');
        if (mark) mark.textContent = on ? '报警 raised' : '';
      }
    }
  }

  const live = document.querySelector('[data-live]');
  const streamPath = document.body.dataset.stream;
  if (streamPath) {
    const source = new EventSource(streamPath);
    source.addEventListener('tile', (message) => apply(JSON.parse(message.data)));
    source.addEventListener('unit', (message) => apply(JSON.parse(message.data)));
    source.addEventListener('open', () => {
      live.textContent = '实时 live';
      live.className = 'live on';
    });
    source.addEventListener('error', () => {
      live.textContent = '重连 reconnecting';
      live.className = 'live off';
    });
  } else if (live) {
    live.remove();
  }

  // Commands: the answer is the unit's outcome, or why the command was refused.
  const unitPage = document.querySelector('article[data-unit]');
  const outcome = document.querySelector('[data-outcome]');
  async function send(command, value) {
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
      const result = await answer.json();
      outcome.textContent = result.outcome || result.error || answer.statusText;
      outcome.dataset.state = result.outcome ? 'answered' : 'refused';
    } catch (error) {
      outcome.textContent = String(error);
      outcome.dataset.state = 'failed';
    }
  }
  for (const button of document.querySelectorAll('button[data-command]')) {
    button.addEventListener('click', () => send(button.dataset.command));
  }
  for (const form of document.querySelectorAll('form[data-command]')) {
    form.addEventListener('submit', (submitted) => {
      submitted.preventDefault();
      send(form.dataset.command, form.elements.value.value);
    });
  }

  // Trends: the chosen points, thinned by kvhost to the chart's width.
  const trendForm = document.querySelector('form[data-trend]');
  const note = document.querySelector('[data-trend-note]');
  const colours = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#e377c2',
    '#17becf'];
  let chart = null;
  async function draw() {
    const canvas = document.getElementById('chart');
    const points = [...trendForm.querySelectorAll('input[name=points]:checked')]
      .map((input) => input.value).join(',');
    const query = new URLSearchParams({
      unit: trendForm.elements.unit.value,
      from: trendForm.elements.from.value,
      points,
      width: String(Math.max(100, Math.round(canvas.parentElement.clientWidth))),
    });
    const answer = await fetch('/api/trend?' + query, {credentials: 'same-origin'});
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
    const scales = {
      x: {type: 'linear', ticks: {callback: (value) => new Date(value).toLocaleString()}},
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
      options: {animation: false, parsing: false, normalized: true, scales},
    });
    note.textContent = data.records + ' records';
  }
  if (trendForm) {
    trendForm.addEventListener('submit', (submitted) => {
      submitted.preventDefault();
      draw();
    });
    if (window.Chart) draw();
  }
})();
