// The logic analyser: the board's pins as waveforms over a window of virtual
// time, asked of the server a window at a time (already cut to the canvas's
// columns), with zoom, pan, a cursor and two markers.
const MIN_SPAN = 10e-9, MAX_SPAN = 30 * 60;
const LABEL_W = 56, AXIS_H = 24;

export function formatDuration(d) {
  const a = Math.abs(d);
  if (a < 1e-6) return (d * 1e9).toFixed(1) + " ns";
  if (a < 1e-3) return (d * 1e6).toFixed(3) + " \u00b5s";
  if (a < 1) return (d * 1e3).toFixed(4) + " ms";
  if (a < 120) return d.toFixed(6) + " s";
  return (d / 60).toFixed(4) + " min";
}

function formatFrequency(f) {
  if (f >= 1e6) return (f / 1e6).toFixed(4) + " MHz";
  if (f >= 1e3) return (f / 1e3).toFixed(4) + " kHz";
  return f.toPrecision(5) + " Hz";
}

function niceStep(span, most) {
  const raw = span / most;
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
  return 10 * p;
}

export class Analyser {
  constructor(canvas, send) {
    this.canvas = canvas;
    this.send = send;
    this.pins = [];
    this.span = 4;        // seconds shown
    this.end = 0;         // the window's right edge
    this.now = 0;
    this.follow = true;
    this.view = null;     // the latest reply
    this.pending = false;
    this.nextId = 1;
    this.cursor = null;
    this.markers = { a: null, b: null };
    this.drag = null;
    this.followBox = document.getElementById("follow");
    this.followBox.addEventListener("change", () => { this.follow = this.followBox.checked; this.request(); });
    document.getElementById("zoom-in").addEventListener("click", () => this.zoom(0.5, 1));
    document.getElementById("zoom-out").addEventListener("click", () => this.zoom(2, 1));
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      this.zoom(e.deltaY > 0 ? 1.25 : 0.8, this.fraction(e.offsetX));
    }, { passive: false });
    canvas.addEventListener("pointerdown", (e) => {
      this.drag = { x: e.offsetX, end: this.end, moved: false };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener("pointermove", (e) => {
      this.cursor = this.timeAt(e.offsetX);
      if (this.drag && Math.abs(e.offsetX - this.drag.x) > 3) {
        this.drag.moved = true;
        this.setFollow(false);
        this.end = this.drag.end - (e.offsetX - this.drag.x) / this.plotWidth() * this.span;
        this.request();
      }
      this.draw();
    });
    canvas.addEventListener("pointerup", (e) => {
      if (this.drag && !this.drag.moved) {
        const t = this.snap(this.timeAt(e.offsetX), e.offsetX, e.offsetY);
        this.markers[e.shiftKey ? "b" : "a"] = t;
        this.showMarkers();
      }
      this.drag = null;
      this.draw();
    });
    canvas.addEventListener("pointerleave", () => { this.cursor = null; this.draw(); });
    new ResizeObserver(() => this.resize()).observe(canvas);
    this.resize();
  }

  setPins(pins) {
    this.pins = pins;
    this.view = null;
    this.markers = { a: null, b: null };
    this.showMarkers();
    this.setFollow(true);
    this.draw();
  }

  setFollow(on) {
    this.follow = on;
    this.followBox.checked = on;
  }

  resize() {
    const r = this.canvas.getBoundingClientRect();
    this.canvas.width = Math.max(200, Math.floor(r.width));
    this.canvas.height = Math.max(120, Math.floor(r.height));
    this.draw();
  }

  plotWidth() { return this.canvas.width - LABEL_W; }
  start() { return this.end - this.span; }
  fraction(x) { return Math.min(1, Math.max(0, (x - LABEL_W) / this.plotWidth())); }
  timeAt(x) { return this.start() + this.fraction(x) * this.span; }
  xAt(t) { return LABEL_W + (t - this.start()) / this.span * this.plotWidth(); }

  zoom(factor, at) {
    const span = Math.min(MAX_SPAN, Math.max(MIN_SPAN, this.span * factor));
    if (!this.follow) {
      const pivot = this.start() + at * this.span;
      this.end = pivot + (1 - at) * span;
    }
    this.span = span;
    this.request();
    this.draw();
  }

  onTime(now) {
    this.now = now;
    if (this.follow) this.end = Math.max(now, this.span);
    this.request();
    this.draw();
  }

  request() {
    if (this.pending || !this.pins.length) return;
    const from = Math.max(0, this.start()), to = Math.max(from + MIN_SPAN, this.end);
    const columns = Math.max(1, Math.min(8192, Math.round(this.plotWidth() * (to - from) / this.span)));
    this.pending = true;
    this.send("view " + this.nextId++ + " " + Math.floor(from * 1e9) + "ns " + Math.ceil(to * 1e9) + "ns " + columns);
  }

  onView(m) {
    this.pending = false;
    this.view = m;
    this.draw();
  }

  rowGeometry() {
    const n = Math.max(1, this.pins.length);
    const h = (this.canvas.height - AXIS_H) / n;
    return { n, h };
  }

  // The run boundary of the row under the pointer within 6 px of `t`, else `t`.
  snap(t, x, y) {
    if (!this.view) return t;
    const { h } = this.rowGeometry();
    const row = Math.floor((y - AXIS_H) / h);
    const pin = this.view.pins[row];
    if (!pin) return t;
    let best = t, bestPx = 6;
    for (const [time, value] of pin.runs) {
      if (time <= this.view.from) continue;
      const px = Math.abs(this.xAt(time) - x);
      if (px < bestPx && value !== 3) { best = time; bestPx = px; }
    }
    return best;
  }

  showMarkers() {
    const { a, b } = this.markers;
    document.getElementById("marker-a").textContent = a == null ? "-" : a.toFixed(9) + " s";
    document.getElementById("marker-b").textContent = b == null ? "-" : b.toFixed(9) + " s";
    const ok = a != null && b != null && a !== b;
    document.getElementById("interval").textContent = ok ? formatDuration(b - a) : "-";
    document.getElementById("frequency").textContent = ok ? formatFrequency(1 / Math.abs(b - a)) : "-";
  }

  draw() {
    const c = this.canvas, g = c.getContext("2d");
    g.fillStyle = "#101418";
    g.fillRect(0, 0, c.width, c.height);
    document.getElementById("span").textContent = formatDuration(this.span);
    document.getElementById("cursor").textContent = this.cursor == null ? "-" : this.cursor.toFixed(9) + " s";
    // Time axis.
    const step = niceStep(this.span, Math.max(2, this.plotWidth() / 110));
    g.font = "11px monospace";
    g.textBaseline = "middle";
    for (let t = Math.ceil(this.start() / step) * step; t <= this.end; t += step) {
      const x = this.xAt(t);
      g.strokeStyle = "#263238";
      g.beginPath(); g.moveTo(x, AXIS_H); g.lineTo(x, c.height); g.stroke();
      g.fillStyle = "#90a4ae";
      g.fillText(formatDuration(t).replace(/\.?0+ /, " "), x + 2, AXIS_H / 2);
    }
    const { h } = this.rowGeometry();
    const view = this.view;
    this.pins.forEach((name, row) => {
      const top = AXIS_H + row * h, hi = top + h * 0.2, lo = top + h * 0.8, mid = top + h * 0.5;
      g.fillStyle = "#cfd8dc";
      g.fillText(name, 4, mid);
      g.strokeStyle = "#1c252b";
      g.beginPath(); g.moveTo(LABEL_W, top + h); g.lineTo(c.width, top + h); g.stroke();
      const pin = view && view.pins.find((p) => p.pin === name);
      if (!pin) return;
      const last = Math.min(view.to, view.now);
      g.strokeStyle = name.startsWith("PB") ? "#69f0ae" : name.startsWith("PA") ? "#ffd54f" : "#4fc3f7";
      g.lineWidth = 1.5;
      let prevY = null;
      pin.runs.forEach(([t, v], k) => {
        const t1 = k + 1 < pin.runs.length ? pin.runs[k + 1][0] : last;
        const x0 = Math.max(LABEL_W, this.xAt(t)), x1 = Math.min(c.width, this.xAt(t1));
        if (x1 < LABEL_W || x0 > c.width) { prevY = v === 1 ? hi : v === 0 ? lo : mid; return; }
        if (v === 3) {
          g.fillStyle = g.strokeStyle;
          g.globalAlpha = 0.45;
          g.fillRect(x0, hi, Math.max(1, x1 - x0), lo - hi);
          g.globalAlpha = 1;
          prevY = null;
          return;
        }
        const y = v === 1 ? hi : v === 0 ? lo : mid;
        g.beginPath();
        if (prevY != null && prevY !== y) { g.moveTo(x0, prevY); g.lineTo(x0, y); }
        g.setLineDash(v === 2 ? [3, 3] : []);
        g.moveTo(x0, y); g.lineTo(Math.max(x0 + 0.5, x1), y);
        g.stroke();
        g.setLineDash([]);
        prevY = y;
      });
      g.lineWidth = 1;
    });
    for (const [key, color] of [["a", "#ff5252"], ["b", "#40c4ff"]]) {
      const t = this.markers[key];
      if (t == null) continue;
      const x = this.xAt(t);
      g.strokeStyle = color;
      g.beginPath(); g.moveTo(x, AXIS_H); g.lineTo(x, c.height); g.stroke();
      g.fillStyle = color;
      g.fillText(key.toUpperCase(), x + 3, AXIS_H + 8);
    }
    if (this.cursor != null) {
      const x = this.xAt(this.cursor);
      g.strokeStyle = "#ffffff88";
      g.beginPath(); g.moveTo(x, AXIS_H); g.lineTo(x, c.height); g.stroke();
    }
  }
}
