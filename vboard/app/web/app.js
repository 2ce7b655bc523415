// The page: one WebSocket to the board, the board drawing, the display and
// the logic analyser. Everything shown comes from the server's frames.
import { canvasSize, drawDisplay, screenText } from "/lcd.js";
import { Analyser } from "/analyser.js";

const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";
// The controller's blink: 409.6 ms a phase at 250 kHz, so 379 ms at the 270 kHz it runs at.
const BLINK_PHASE = 0.4096 * 250 / 270;

const state = { time: 0, running: true, speed: 1, keys: [0, 0, 0, 0], leds: [], ledChanges: [], display: null,
                keyPins: [], ledPins: [] };
let socket = null;
const held = new Set();  // keys this tab holds down

function send(text) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
}

function svg(tag, attrs, parent) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function buildLeds(pins) {
  const g = $("leds");
  g.replaceChildren();
  pins.forEach((pin, i) => {
    const led = svg("g", { id: "led-" + pin, class: "led", role: "img", "aria-label": pin + " LED: not driven" }, g);
    const x = 60 + i * 66;
    svg("circle", { cx: x, cy: 70, r: 22, class: "led-glow", fill: "#ff3b30", opacity: 0 }, led);
    svg("circle", { cx: x, cy: 70, r: 13, class: "led-body", fill: "#4a1410" }, led);
    const t = svg("text", { x, y: 112, class: "label" }, led);
    t.textContent = pin;
  });
}

function buildKeys(pins) {
  const g = $("keys");
  g.replaceChildren();
  pins.forEach((pin, i) => {
    const key = svg("g", { id: "key-" + pin, class: "button", role: "button", tabindex: 0,
                           "aria-label": "key " + pin + " (" + (i + 1) + ")", "aria-pressed": "false" }, g);
    const x = 180 + i * 86;
    svg("rect", { x, y: 196, width: 64, height: 56, rx: 8 }, key);
    svg("circle", { cx: x + 32, cy: 224, r: 16 }, key);
    const t = svg("text", { x: x + 32, y: 270, class: "label" }, key);
    t.textContent = pin + " [" + (i + 1) + "]";
    key.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      if (e.shiftKey) {
        send("latch " + pin + (state.keys[i] === 2 ? " off" : " on"));
        return;
      }
      key.setPointerCapture(e.pointerId);
      press(pin);
    });
    const up = () => release(pin);
    key.addEventListener("pointerup", up);
    key.addEventListener("pointercancel", up);
    key.addEventListener("lostpointercapture", up);
  });
}

function press(pin) {
  if (held.has(pin)) return;
  held.add(pin);
  send("key " + pin + " down");
}
function release(pin) {
  if (!held.has(pin)) return;
  held.delete(pin);
  send("key " + pin + " up");
}

function showLeds() {
  state.ledPins.forEach((pin, i) => {
    const led = $("led-" + pin);
    if (!led) return;
    const b = state.leds[i] ?? -1;
    const share = b < 0 ? 0 : b / 1000;
    const [glow, body] = led.querySelectorAll("circle");
    glow.setAttribute("opacity", (share * 0.7).toFixed(3));
    const r = Math.round(74 + share * 181), gr = Math.round(20 + share * 90), bl = Math.round(16 + share * 60);
    body.setAttribute("fill", "rgb(" + r + "," + gr + "," + bl + ")");
    led.dataset.brightness = b < 0 ? "" : share.toFixed(3);
    led.dataset.changed = state.ledChanges[i] || "";
    led.setAttribute("aria-label", pin + " LED: " + (b < 0 ? "not driven" : Math.round(share * 100) + "% lit"));
  });
}

function showKeys() {
  state.keyPins.forEach((pin, i) => {
    const key = $("key-" + pin);
    if (!key) return;
    const k = state.keys[i];
    key.classList.toggle("down", k === 1);
    key.classList.toggle("latched", k === 2);
    key.setAttribute("aria-pressed", k ? "true" : "false");
  });
}

function showDisplay() {
  const canvas = $("lcd");
  const d = state.display;
  const blinkOn = Math.floor(state.time / BLINK_PHASE) % 2 === 0;
  drawDisplay(canvas, d, blinkOn);
  let label;
  if (!d || !d.present) label = "display: none on this board";
  else if (!d.on) label = "display: dark";
  else label = "display: " + screenText(d).join(" / ");
  canvas.setAttribute("aria-label", label);
}

function addReports(lines) {
  const list = $("reports");
  for (const line of lines) {
    const li = document.createElement("li");
    li.textContent = line;
    list.appendChild(li);
  }
  while (list.children.length > 50) list.removeChild(list.firstChild);
}

let analyser = null;

function onFrame(m) {
  state.time = m.time;
  state.running = m.running;
  state.speed = m.speed;
  $("time").textContent = m.time.toFixed(3);
  $("time").dataset.seconds = String(m.time);
  $("ratio").textContent = m.ratio == null ? "-" : (m.ratio >= 100 ? m.ratio.toFixed(0) : m.ratio.toPrecision(3)) + "x";
  $("run").textContent = m.running ? "pause" : "run";
  $("speed").value = m.speed === 0 ? "max" : String(m.speed);
  if (m.program !== undefined) {
    const select = $("program");
    select.replaceChildren(...m.programs.map((p) => new Option(p, p, false, p === m.program)));
    document.title = "vboard: " + m.program;
    // Counts the boards this page has shown (a restart with a program is one more).
    document.body.dataset.boards = String(Number(document.body.dataset.boards || 0) + 1);
    state.ledPins = m.leds_pins;
    state.keyPins = m.key_pins;
    buildLeds(m.leds_pins);
    buildKeys(m.key_pins);
    held.clear();
    $("reports").replaceChildren();
    analyser.setPins(m.analyserPins);
  }
  if (m.leds) state.leds = m.leds;
  if (m.ledChanges) state.ledChanges = m.ledChanges;
  if (m.keys) state.keys = m.keys;
  if (m.display) state.display = m.display;
  if (m.reports) addReports(m.reports);
  if (m.stuck) addReports(["the program is stuck (reported above)"]);
  if (m.recordingFull) addReports(["the recordings reached their size limit; later changes are not in the downloads"]);
  showLeds();
  showKeys();
  showDisplay();
  analyser.onTime(m.time);
}

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
  socket.onopen = () => { $("connection").textContent = "connected"; };
  socket.onclose = () => {
    $("connection").textContent = "disconnected; retrying";
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    const m = JSON.parse(event.data);
    if (m.t === "frame") onFrame(m);
    else if (m.t === "view") analyser.onView(m);
    else if (m.t === "error") $("connection").textContent = "error: " + m.message;
  };
}

function init() {
  const [w, h] = canvasSize();
  $("lcd").width = w;
  $("lcd").height = h;
  analyser = new Analyser($("waves"), send);
  $("run").addEventListener("click", () => send(state.running ? "pause" : "run"));
  $("speed").addEventListener("change", (e) => send("speed " + e.target.value));
  $("program").addEventListener("change", (e) => send("program " + e.target.value));
  $("reset").addEventListener("click", () => send("reset"));
  window.addEventListener("keydown", (e) => {
    if (e.repeat || e.target.tagName === "SELECT" || e.target.tagName === "INPUT") return;
    const i = "1234".indexOf(e.key);
    if (i >= 0 && state.keyPins[i]) press(state.keyPins[i]);
  });
  window.addEventListener("keyup", (e) => {
    const i = "1234".indexOf(e.key);
    if (i >= 0 && state.keyPins[i]) release(state.keyPins[i]);
  });
  window.addEventListener("blur", () => { for (const pin of [...held]) release(pin); });
  showDisplay();
  connect();
}

init();
